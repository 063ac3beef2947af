/*
 * Checks the SIP headers that hold a number of seconds, a date or a word from a fixed set. Lines
 * go through kvSipParseLine with describeValueHeader, and the resulting fields and written lines
 * are compared with a table; further tests call the constructors directly and compare written
 * forms or thrown texts. Expires and Retry-After take either a number or a date, so many rows
 * probe where one reading ends and the other starts. Seconds of a date in Expires are counted from
 * the current time, which is why the tests use a date long past or one made at run time.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvSipDateHeader.h"
#include "KvSipExpiresHeader.h"
#include "KvSipHeaderTestSupport.h"
#include "KvSipMinExpiresHeader.h"
#include "KvSipMinSEHeader.h"
#include "KvSipPriorityHeader.h"
#include "KvSipRetryAfterHeader.h"
#include "KvSipSessionExpiresHeader.h"
#include "KvSipSessionHeader.h"

namespace {

// Reports a header by its first matching class. A class without a branch gives "?", which no row
// expects, so it cannot pass unnoticed.
std::string describeValueHeader(const KvSipHeader& header) {
  if (const auto* expires = dynamic_cast<const KvSipExpiresHeader*>(&header)) {
    // A date is reported by the word alone, because its remaining seconds can depend on when the
    // test runs.
    return expires->isSipDate() ? "date" : std::to_string(expires->getDeltaSeconds());
  }
  if (const auto* minimum = dynamic_cast<const KvSipMinExpiresHeader*>(&header)) {
    return std::to_string(minimum->getDeltaSeconds());
  }
  if (const auto* minimum = dynamic_cast<const KvSipMinSEHeader*>(&header)) {
    return std::to_string(minimum->getDeltaSeconds());
  }
  if (const auto* session = dynamic_cast<const KvSipSessionExpiresHeader*>(&header)) {
    // The refresher is added just when present, so a row without it, such as "1800;foo=1", expects
    // the bare "1800".
    return std::to_string(session->getDeltaSeconds()) +
           (session->isRefresherPresent() ? " refresher=" + kvText(session->getRefresher()) : "");
  }
  if (const auto* retry = dynamic_cast<const KvSipRetryAfterHeader*>(&header)) {
    // A missing comment shows as "<null>" and a missing duration as no text at all, so rows can
    // tell a duration the parser skipped from one it read.
    return std::to_string(retry->getDeltaSeconds()) + " comment=" + kvSipOrNull(retry->getComment()) +
           (retry->hasDuration() ? " duration=" + std::to_string(retry->getDuration()) : "");
  }
  if (const auto* date = dynamic_cast<const KvSipDateHeader*>(&header)) {
    // Months are counted from 0, so 13 Nov has month 10 and gives "13.11".
    return std::to_string(date->getDate().getDate()) + "." + std::to_string(date->getDate().getMonth() + 1);
  }
  // This branch and the next return the stored word, which shows the spelling the class settled on
  // and not that of the input.
  if (const auto* priority = dynamic_cast<const KvSipPriorityHeader*>(&header)) return priority->getPriority();
  if (const auto* session = dynamic_cast<const KvSipSessionHeader*>(&header)) return session->getSession();
  return "?";
}

const char kDecember2011[] = "Thu, 01 Dec 2011 16:00:00 GMT";

}  // namespace

TEST(KvSipValueHeaderTest, ValuesGiveTheirFieldsAndWrittenForms) {
  struct Case {
    std::string line;
    std::string fields;
    std::string written;
  };
  // Sits on the length limit of the Expires number: 63 digits are still clamped to 4294967295, and
  // the row with one digit more is an error.
  const std::string digits63(63, '1');
  // Expires clamps a number that is too large: 4294967296 becomes 4294967295. Letters directly
  // after the digits are dropped, so "3600abc" gives 3600. Retry-After reads a duration that comes
  // first and in lower case; in "120;Duration=60" and "120;foo=1;duration=60" it is lost, and the
  // parameters are not written back. Priority and Session ignore case and write their own
  // spelling, "URGENT" as "urgent" and "qos" as "QoS", but the whole word must match, so
  // "non-urgents" and "securityx" fail.
  const std::vector<Case> cases = {
      {"Expires: 3600\r\n", "26 3600", "Expires: 3600\r\n"},
      {"Expires:  3600abc  \r\n", "26 3600", "Expires: 3600\r\n"},
      {"Expires: " + std::string(kDecember2011) + "\r\n", "26 date", "Expires: " + std::string(kDecember2011) + "\r\n"},
      // A number with more text after a space is read as a date, KvDate's errors and all.
      {"Expires: 1 Dec 2011 16:00:00 GMT\r\n", "26 date", "Expires: 01 Dec 2011 16:00:00 GMT\r\n"},
      {"Expires: 3600 seconds\r\n", "error: Invalid Month in KvDate", ""},
      {"Expires: 2147483648\r\n", "26 2147483648", "Expires: 2147483648\r\n"},
      {"Expires: 4294967296\r\n", "26 4294967295", "Expires: 4294967295\r\n"},
      {"Expires: " + digits63 + "\r\n", "26 4294967295", "Expires: 4294967295\r\n"},
      {"Expires: " + digits63 + "1\r\n", "error: un-expecting end of file when parsing KvSipExpiresHeader", ""},
      {"Expires: \r\n", "error: Invalid Expires header", ""},
      {"Min-Expires: 60\r\n", "31 60", "Min-Expires: 60\r\n"},
      {"Min-Expires: x\r\n", "error: Invalid Min-Expires header", ""},
      {"Min-SE: 90\r\n", "32 90", "Min-SE: 90\r\n"},
      {"Min-SE: x\r\n", "error: Invalid Minimum SE header", ""},
      {"x: 1800;refresher=UAS\r\n", "49 1800 refresher=UAS", "x: 1800;refresher=UAS\r\n"},
      {"Session-Expires: 1800;refresher=proxy\r\n", "error: Invalid Refresher in Session-Expires Header", ""},
      {"Session-Expires: 1800;foo=1\r\n", "49 1800", "Session-Expires: 1800;foo=1\r\n"},
      {"Session-Expires: soon\r\n", "error: unsigned number expected", ""},
      {"Retry-After: 120 (lunch) ;duration=60\r\n", "46 120 comment=lunch duration=60",
       "Retry-After: 120 (lunch); duration=60\r\n"},
      {"Retry-After: 120;Duration=60\r\n", "46 120 comment=<null>", "Retry-After: 120\r\n"},
      {"Retry-After: 120;foo=1;duration=60\r\n", "46 120 comment=<null>", "Retry-After: 120\r\n"},
      {"Retry-After: Sat, 13 Nov 2010 23:29:00 GMT (x)\r\n", "46 0 comment=x",
       "Retry-After: Sat, 13 Nov 2010 23:29:00 GMT (x)\r\n"},
      {"Retry-After: Sat, 13 Foo 2010 23:29:00 GMT\r\n", "error: Invalid Date in Retry-After header", ""},
      {"Retry-After: 5 (never closed\r\n", "error: Missing ')' for comment", ""},
      {"Retry-After: " + std::string(257, 'S') + "\r\n", "error: Invalid Retry-After header", ""},
      {"Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n", "22 13.11", "Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n"},
      {"Date: Sat, 13 Foo 2010 23:29:00 GMT\r\n", "error: Invalid Date in KvSipDateHeader", ""},
      {"Date: \r\n", "error: Invalid Date header", ""},
      {"Priority: URGENT\r\n", "34 urgent", "Priority: urgent\r\n"},
      {"Priority: Non-Urgent, emergency\r\n", "error: Comma in a header that is not a list", ""},
      {"Priority: important\r\n", "error: Invalid Priority header", ""},
      {"Priority: non-urgents\r\n", "error: Invalid Priority header", ""},
      {"Session: qos\r\n", "50 QoS", "Session: QoS\r\n"},
      {"Session: securityx\r\n", "error: Invalid value in Session header", ""},
  };
  for (const Case& c : cases) {
    const KvSipParsedLine parsed = kvSipParseLine(c.line, describeValueHeader);
    EXPECT_EQ(parsed.fields, c.fields) << c.line;
    EXPECT_EQ(parsed.written, c.written) << c.line;
  }
}

TEST(KvSipValueHeaderTest, BuiltHeadersAndTheirWrittenForms) {
  EXPECT_EQ(kvSipWritten(KvSipExpiresHeader(3600U)), "Expires: 3600\r\n");
  EXPECT_EQ(kvSipWritten(KvSipExpiresHeader(kDecember2011)), "Expires: " + std::string(kDecember2011) + "\r\n");
  // A text argument is read as a date straight away, so "soon" fails in the constructor with
  // KvDate's own message.
  EXPECT_EQ(kvThrown([] { KvSipExpiresHeader("soon"); }), "Invalid Month in KvDate");
  // The constructor lets KvDate's message through, whereas the same bad month in a parsed line
  // gives "Invalid Date in KvSipDateHeader".
  EXPECT_EQ(kvThrown([] { KvSipDateHeader("Sat, 13 Foo 2010 23:29:00 GMT"); }), "Invalid Month in KvDate");
  EXPECT_EQ(kvSipWritten(KvSipSessionExpiresHeader(90, KvSipSessionExpiresHeader::uacRefresher)),
            "Session-Expires: 90;refresher=uac\r\n");
  // A duration of 0 counts as none: it is not written and hasDuration is false.
  EXPECT_EQ(kvSipWritten(KvSipRetryAfterHeader(5U, 0U)), "Retry-After: 5\r\n");
  EXPECT_FALSE(KvSipRetryAfterHeader(5U, 0U).hasDuration());
  EXPECT_EQ(kvSipWritten(KvSipRetryAfterHeader(KvDate("Sat, 13 Nov 2010 23:29:00 GMT"), 30)),
            "Retry-After: Sat, 13 Nov 2010 23:29:00 GMT; duration=30\r\n");
  EXPECT_EQ(kvSipWritten(KvSipPriorityHeader()), "Priority: normal\r\n");
  EXPECT_TRUE(KvSipPriorityHeader("EMERGENCY").isEmergency());
  // The cast spells out that the null is a text pointer. It is refused with the same message as an
  // unknown word, while the constructor without an argument gives "normal".
  EXPECT_EQ(kvThrown([] { KvSipPriorityHeader(static_cast<const char*>(nullptr)); }), "Invalid Priority header");
  EXPECT_EQ(kvSipWritten(KvSipSessionHeader(KvSipSessionHeader::SECURITY)), "Session: Security\r\n");
  EXPECT_TRUE(KvSipSessionHeader("media").isMedia());
  EXPECT_EQ(kvThrown([] { KvSipSessionHeader("video"); }), "Invalid value in Session header");
}

// Delta seconds of a date are the time left until then, with 0 as the floor. The result is
// unsigned, so a difference below zero would otherwise turn into a huge number.
TEST(KvSipValueHeaderTest, ExpiresDatesCountFromNowAndNeverBelowZero) {
  EXPECT_EQ(KvSipExpiresHeader(kDecember2011).getDeltaSeconds(), 0UL);
  // A date text like kDecember2011 has 29 characters plus the terminator, so 40 leaves room.
  // getKvDate is given no size, so a longer format would need a larger buffer here.
  char future[40];
  // A KvDate made from 3600 lies that many seconds ahead of now, as the bounds below show.
  KvDate(3600).getKvDate(future);
  const unsigned long delta = KvSipExpiresHeader(future).getDeltaSeconds();
  // The range allows ten seconds between making the date and reading it back. An exact 3600 would
  // fail as soon as the clock ticked over in between.
  EXPECT_GE(delta, 3590UL);
  EXPECT_LE(delta, 3600UL);
}

TEST(KvSipValueHeaderTest, SessionExpiresFromTextAndItsCopies) {
  const KvSipSessionExpiresHeader plain("1800");
  EXPECT_FALSE(plain.isRefresherPresent());
  // Without a refresher the text pointer is null, not empty, so a caller has to test for it before
  // using the text.
  EXPECT_EQ(plain.getRefresher().c_str(), nullptr);
  EXPECT_EQ(kvSipWritten(plain), "Session-Expires: 1800\r\n");

  // Blanks around the semicolon are accepted, and the parameter after the refresher does not
  // become part of it.
  const KvSipSessionExpiresHeader withRefresher("1800 ; refresher=uac;x=1");
  KvHandle<KvSipSessionExpiresHeader> copy(static_cast<KvSipSessionExpiresHeader*>(withRefresher.clone()));
  EXPECT_EQ(kvText(copy->getRefresher()), "uac");
  // The absence of a refresher must survive the copy as well, or the clone would claim one that
  // its source never had.
  KvHandle<KvSipSessionExpiresHeader> plainCopy(static_cast<KvSipSessionExpiresHeader*>(plain.clone()));
  EXPECT_FALSE(plainCopy->isRefresherPresent());
  // The text constructor checks the refresher as the parser does, with the same message that
  // "proxy" gets in the table.
  EXPECT_EQ(kvThrown([] { KvSipSessionExpiresHeader("90;refresher=both"); }),
            "Invalid Refresher in Session-Expires Header");
}
