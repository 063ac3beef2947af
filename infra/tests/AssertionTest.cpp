/*
 * Checks how failed assertions are reported and what happens to the caller. Assertion builds one
 * ERROR line from the condition, file and line, while the macros add their own place in the
 * source; the cast macro logs the reason and then a failed assertion, and yields a null pointer. A
 * LogCapture on the logger in question collects the lines. Whether a failure ends the process is a
 * static setting that outlasts a single test.
 */
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/Object>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace Quorvel {
// Two siblings below one base: a cast from one to the other has to fail at run time. The Quorvel
// namespace matters because it appears in the expected type name.
struct BaseEvent : Object {};
struct InfoMsgEvent : BaseEvent {};
struct OtherSignalingEvent : BaseEvent {};
}  // namespace Quorvel

TEST(Assertion, TextNamesConditionFileAndLine) {
  LogCapture capture("quorvel.infra.Assertion");
  // A null file leaves out the file part and a negative line the line part; 0 counts as a line
  // number and is written.
  const struct {
    const char* file;
    int line;
    const char* expected;
  } cases[] = {
      {"CallLogger.cpp", 479, "Assertion failed (m_pCallAppender != 0) file=CallLogger.cpp line=479"},
      {nullptr, -1, "Assertion failed (m_pCallAppender != 0)"},
      {nullptr, 0, "Assertion failed (m_pCallAppender != 0) line=0"},
      {"x.cpp", -5, "Assertion failed (m_pCallAppender != 0) file=x.cpp"},
  };
  for (const auto& c : cases) {
    capture.clear();
    Assertion(false, "m_pCallAppender != 0", c.file, c.line);
    EXPECT_EQ(capture.messages(ERROR), std::vector<std::string>{c.expected});
  }
}

TEST(Assertion, TrueConditionWritesNothing) {
  LogCapture capture("quorvel");
  QUORVEL_ASSERT(1 + 1 == 2);
  EXPECT_TRUE(capture.events().empty());
}

TEST(Assertion, MacroReportsOnTheGivenLogger) {
  LogCapture capture("quorvel.test.Owner");
  Logger owner("quorvel.test.Owner");
  // The macro has to stay on the line directly below, because the expected number is computed from
  // this one.
  const int line = __LINE__ + 1;
  QUORVEL_ASSERT_LOG(owner.getName().empty(), owner);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Assertion failed (owner.getName().empty()) file=AssertionTest.cpp line=" +
                                   std::to_string(line));
  EXPECT_EQ(events[0].line, line);
}

TEST(DynCastAssert, RightTypeYieldsThePointerSilently) {
  LogCapture capture("quorvel.infra.DynCastAssert");
  InfoMsgEvent info;
  BaseEvent* base = &info;
  EXPECT_EQ(QUORVEL_DYNCAST_ASSERT(InfoMsgEvent, base), &info);
  EXPECT_TRUE(capture.events().empty());
}

TEST(DynCastAssert, NullPointerWritesTwoErrorLines) {
  LogCapture capture("quorvel.infra.DynCastAssert");
  BaseEvent* none = nullptr;
  // Takes the number of the next line, so nothing may come between the two.
  const int line = __LINE__ + 1;
  const InfoMsgEvent* cast = QUORVEL_DYNCAST_ASSERT(const InfoMsgEvent, none);
  EXPECT_EQ(cast, nullptr);
  const std::string place = " file=AssertionTest.cpp line=" + std::to_string(line);
  EXPECT_EQ(capture.messages(ERROR),
            (std::vector<std::string>{"none == 0" + place,
                                      "Assertion failed (QUORVEL_DYNCAST_ASSERT(const InfoMsgEvent, none) != 0)" + place}));
}

TEST(DynCastAssert, WrongTypeNamesTheRealClass) {
  LogCapture capture("quorvel.infra.DynCastAssert");
  OtherSignalingEvent other;
  const BaseEvent& in_event = other;
  const int line = __LINE__ + 1;
  EXPECT_EQ(QUORVEL_DYNCAST_ASSERT(const InfoMsgEvent, &in_event), nullptr);
  const auto lines = capture.messages(ERROR);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "&in_event is of type (Quorvel::OtherSignalingEvent) file=AssertionTest.cpp line=" +
                          std::to_string(line));
}

TEST(AssertionDeathTest, AbortOnAssertEndsTheProcessAtFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag is set inside the statement, which runs in the child process, so the tests after this
  // one are not affected.
  EXPECT_DEATH(
      {
        Assertion::setAbortOnAssert(true);
        LogCapture capture("quorvel.infra.Assertion");
        Assertion(false, "fatal", nullptr, -1);
      },
      "");
}

TEST(Assertion, WithoutTheFlagTheCallerGoesOn) {
  Assertion::setAbortOnAssert(false);
  LogCapture capture("quorvel.infra.Assertion");
  Assertion(false, "recoverable", nullptr, -1);
  EXPECT_TRUE(capture.contains(ERROR, "Assertion failed (recoverable)"));
}
