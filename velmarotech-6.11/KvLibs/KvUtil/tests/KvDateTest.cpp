/*
 * Checks how KvDate reads, writes, shifts and compares dates in the SIP form. The parameterised
 * fixture repeats the main test under several local time zones, since the results must be in GMT
 * whatever the process's zone is. The other tests cover year forms, error messages, missing day
 * names, distances from the present and the name tables.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "KvDate.h"
#include "KvTestSupport.h"

namespace {

// The same moment in seconds since 1970, used to check getDelta apart from the date's fields.
constexpr long kRfcExampleSeconds = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

std::string written(const KvDate& date) {
  char buffer[64];
  return date.getKvDate(buffer);
}

// Runs the test body under another local time zone.
class KvDateZoneTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    const char* saved = std::getenv("TZ");
    m_bHadZone = saved != nullptr;
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    if (m_bHadZone) m_SavedZone = saved;
    setenv("TZ", GetParam(), 1);
    // Makes the C library take up the changed TZ; TearDown does the same after restoring it.
    tzset();
  }
  void TearDown() override {
    // A variable that was unset is removed again, as an empty TZ is not the same as none.
    if (m_bHadZone) {
      setenv("TZ", m_SavedZone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  bool m_bHadZone = false;
  std::string m_SavedZone;
};

}  // namespace

TEST_P(KvDateZoneTest, WritesAndReadsTheSipDateInUtc) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "06 Nov 1994 08:49:37 GMT"}) {
    const KvDate date(text);
    EXPECT_EQ(date.getDate(), 6) << text;
    // Months count from 0, so November is 10; years count from 1900.
    EXPECT_EQ(date.getMonth(), 10);
    EXPECT_EQ(date.getYear(), 94);
    EXPECT_EQ(date.getHour(), 8);
    EXPECT_EQ(date.getMinute(), 49);
    EXPECT_EQ(date.getSecond(), 37);
    EXPECT_EQ(written(date), text);
    const long now = static_cast<long>(std::time(nullptr));
    // The delta is relative to the present, so adding the present gives the date itself; the
    // tolerance of 1 allows for the clock ticking between the two readings.
    EXPECT_NEAR(date.getDelta() + now, kRfcExampleSeconds, 1) << text;
    EXPECT_TRUE(date.after());
  }
  KvDate moved("Sun, 06 Nov 1994 08:49:37 GMT");
  // 08:49:37 plus 16:11:23 is 25:01:00, so the day, its name and the hour all have to carry.
  moved.addSeconds(16 * 3600 + 11 * 60 + 23);  // to the next day's midnight
  EXPECT_EQ(written(moved), "Mon, 07 Nov 1994 01:01:00 GMT");
  moved.subtractSeconds(61);
  EXPECT_EQ(written(moved), "Mon, 07 Nov 1994 00:59:59 GMT");
}

// One zone at UTC, one behind it and one ahead by a half-hour offset.
INSTANTIATE_TEST_SUITE_P(Zones, KvDateZoneTest, ::testing::Values("UTC", "America/New_York", "Asia/Kolkata"));

TEST(KvDateTest, YearsAndErrors) {
  const struct {
    const char* text;
    const char* outcome;  // the year since 1900, or the message thrown
  } cases[] = {
      {"06 Nov 2008 08:49:37 GMT", "108"},
      {"06 Nov 08 08:49:37 GMT", "108"},
      {"06 Nov 94 08:49:37 GMT", "94"},
      {"06 Nov 1994 08:49:37 UTC", "Invalid Time Zone in Date"},
      {"06 Nov 1994 08:49:37 gmt", "Invalid Time Zone in Date"},
      {"06 Nov 1994 08:49:37", "Invalid Time Zone in Date"},
      {"06 nov 1994 08:49:37 GMT", "Invalid Month in KvDate"},
      {"-1 Nov 1994 08:49:37 GMT", "Invalid Integer Day of Month in KvDate"},
      {"06 Nov", "Invalid Year in KvDate"},
      {"06 Nov 1994", "Invalid Hour Integer in KvDate"},
      {"06 Nov 1994 08", "Invalid Minute Integer in KvDate"},
      {"06 Nov 1994 08:49", "Invalid Second Integer in Date"},
      {"", "KvDate cannot be constructed from NULL string"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      // Parsing happens in the constructor, so one string can hold either the year or the message
      // of the exception.
      outcome = std::to_string(KvDate(c.text).getYear());
    } catch (KvHandle<KvException>& exception) {
      outcome = exception->getExceptionMessage();
    }
    EXPECT_EQ(outcome, c.outcome) << c.text;
  }
  // A null pointer gives the same message as the empty text in the table.
  EXPECT_EQ(kvThrown([] { KvDate(static_cast<const char*>(nullptr)); }),
            "KvDate cannot be constructed from NULL string");
}

TEST(KvDateTest, WithoutDayNameNothingIsWrittenForIt) {
  KvDate date("Sun, 06 Nov 1994 08:49:37 GMT");
  date.setWeekDay(-1);
  EXPECT_EQ(written(date), "06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(date.getDayOfWeek(), nullptr);
  date.setZone("A-very-long-zone");
  // The zone is cut to its first 11 characters.
  EXPECT_STREQ(date.getZone(), "A-very-long");
}

TEST(KvDateTest, NowAndAMinuteAhead) {
  const KvDate ahead(60);
  const long delta = ahead.getDelta();
  // 59 is right as well when a second passes between construction and the reading.
  EXPECT_TRUE(delta == 60 || delta == 59) << delta;
  EXPECT_TRUE(ahead.before());
  EXPECT_FALSE(ahead.after());
  EXPECT_FALSE(ahead.equals());
  const KvDate now;
  EXPECT_LE(now.getDelta(), 0);
  EXPECT_GE(now.getDelta(), -1);
  EXPECT_STREQ(now.getZone(), "GMT");
}

TEST(KvDateTest, NameTables) {
  EXPECT_STREQ(KvDate::getDay(0), "Sun");
  // An index out of range gives null and an unknown name gives -1; names must match in case.
  EXPECT_EQ(KvDate::getDay(7), nullptr);
  EXPECT_EQ(KvDate::getDay("Sat"), 6);
  EXPECT_EQ(KvDate::getDay("sat"), -1);
  EXPECT_STREQ(KvDate::getMonth(11), "Dec");
  EXPECT_EQ(KvDate::getMonth(-1), nullptr);
  EXPECT_EQ(KvDate::getMonth("Feb"), 1);
  KvDate date;
  date.setMonthOfYear("Mar");
  EXPECT_STREQ(date.getMonthOfYear(), "Mar");
}
