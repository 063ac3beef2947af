/*
 * Checks small helpers, each by itself: number and date conversion, run mode names, two scope
 * guards, and error and exception classes. Printed forms are compared through str(), which returns
 * what operator<< writes. The guards don't stop an overlap but log it as a failed assertion, so
 * their tests read the captured log lines.
 */
#include <quorvel/ACE_Date_Time_Helpers>
#include <quorvel/Error>
#include <quorvel/Exception>
#include <quorvel/HexValue>
#include <quorvel/RecursivityGuard>
#include <quorvel/RunMode>
#include <quorvel/ScratchMemberGuard>

#include <memory>
#include <sstream>

#include <ace/Date_Time.h>
#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

template <class T>
std::string str(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// Calls itself once under a recursivity guard, as a state machine would
// when an event is given to it from inside its own processing.
struct Reentrant {
  bool m_bRecursivity = false;
  // Starts true, so false afterwards proves that the flag was really read after the inner call.
  bool flagAfterInner = true;
  void run(bool again) {
    RecursivityGuard guard(m_bRecursivity);
    if (again) {
      run(false);
      flagAfterInner = m_bRecursivity;
    }
  }
};

}  // namespace

TEST(HexValue, Table) {
  // A char type prints as a number, with two digits per byte. The unsigned long below gives eight
  // digits as well, even where long has 64 bits.
  EXPECT_EQ(str(HexValue(static_cast<unsigned char>(10))), "0x0A");
  EXPECT_EQ(str(HexValue(static_cast<unsigned short>(31))), "0x001F");
  EXPECT_EQ(str(HexValue(74565u)), "0x00012345");
  EXPECT_EQ(str(HexValue(0ul)), "0x00000000");
  EXPECT_EQ(str(HexValue(static_cast<unsigned char>(255))), "0xFF");
}

TEST(HexValue, RestoresTheStreamFormat) {
  std::ostringstream os;
  // The width has to be set after HexValue, because formatted output resets it. The stars and the
  // decimal 42 show that fill and base are back.
  os << std::setfill('*') << HexValue(255u) << ' ' << std::setw(4) << 42;
  EXPECT_EQ(os.str(), "0x000000FF **42");
}

TEST(IntToDateTime, Table) {
  const struct {
    int date;
    bool ok;  // the padded text always has eight characters, so the match never fails
    long year, month, day;
  } cases[] = {
      {20071231, true, 2007, 12, 31},
      {711231, true, 71, 12, 31},    // "  711231": year from two blanks and 71
      {19990001, true, 1999, 0, 1},  // no calendar check
      {123456789, true, 1234, 56, 78},  // the first eight characters are taken
  };
  for (const auto& c : cases) {
    ACE_Date_Time out(0, 0, 0);
    EXPECT_EQ(ACE_Date_Time_Helpers::intToDate_Time(c.date, out), c.ok) << c.date;
    if (c.ok) {
      EXPECT_EQ(out.year(), c.year) << c.date;
      EXPECT_EQ(out.month(), c.month) << c.date;
      EXPECT_EQ(out.day(), c.day) << c.date;
    }
  }
}

TEST(RunMode, Strings) {
  EXPECT_STREQ(getRunModeString(PRODUCTION), "production");
  EXPECT_STREQ(getRunModeString(DEVELOPMENT), "development");
  EXPECT_STREQ(getRunModeString(UNDEF), "undef");
  EXPECT_STREQ(getRunModeString(static_cast<RunMode>(5)), "RunMode???");
  // Case is ignored but the whole word is needed; other text gives UNDEF.
  EXPECT_EQ(parseRunModeString("PRODUCTION"), PRODUCTION);
  EXPECT_EQ(parseRunModeString("Development"), DEVELOPMENT);
  EXPECT_EQ(parseRunModeString("prod"), UNDEF);
  EXPECT_EQ(parseRunModeString(""), UNDEF);
}

TEST(RecursivityGuard, InnerEntryIsReportedOnceAndClearsTheFlag) {
  LogCapture capture("quorvel.infra.Assertion");
  Reentrant object;
  // The outer call sets the flag, the inner one finds it set, logs one line and still runs to its
  // end.
  object.run(true);
  const auto lines = capture.messages(ERROR);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Assertion failed (m_bRecursivity == false)", 0), 0u);
  EXPECT_FALSE(object.flagAfterInner);   // the inner exit cleared it, outer still running
  EXPECT_FALSE(object.m_bRecursivity);
}

TEST(ScratchMemberGuard, OverlapIsReportedReleaseIsNot) {
  LogCapture capture("quorvel.infra.Assertion");
  bool inUse = false;
  {
    ScratchMemberGuard first(inUse);
    first.release();
    // Claims the flag that release() gave back, so nothing is logged until the third guard finds
    // it taken.
    ScratchMemberGuard second(inUse);
    EXPECT_TRUE(capture.events().empty());
    ScratchMemberGuard third(inUse);
  }
  const auto lines = capture.messages(ERROR);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Assertion failed (m_bScratchMemberInUse == false)", 0), 0u);
  EXPECT_FALSE(inUse);
}

TEST(ErrorStringImpl, WritesItsMessageAndCloneOutlivesTheOriginal) {
  auto original = std::make_unique<ErrorStringImpl>("PSTN ignoring out-of-service request");
  EXPECT_EQ(str(static_cast<const Error&>(*original)), "PSTN ignoring out-of-service request");
  std::unique_ptr<Cloneable> copy(original->clone());
  // Goes before the copy is read, so the copy must hold its own text. The dynamic_cast to a
  // reference below throws if the clone isn't an Error.
  original.reset();
  EXPECT_EQ(str(dynamic_cast<const Error&>(*copy)), "PSTN ignoring out-of-service request");
}

TEST(ExceptionWithMsg, CaughtEitherWay) {
  try {
    throw ExceptionWithMsg("bad option");
  } catch (const Exception& e) {
    EXPECT_EQ(str(e), "bad option");
  }
  // The same type is caught here as std::exception and read through what(), above as Exception and
  // streamed.
  try {
    throw ExceptionWithMsg("bad option");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "bad option");
  }
  const ExceptionWithMsg original("copied");
  const ExceptionWithMsg copy(original);
  EXPECT_STREQ(copy.what(), "copied");
}
