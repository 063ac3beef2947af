/*
 * Tests of two loggers built on Logger: one that puts ids before its messages and one that
 * remembers its log level. Ids stand in the order they were added, and the call id is one of them,
 * which can be replaced or cleared by itself. A capture attached to the logger's name supplies the
 * text that was really logged. Levels live in the process-wide logger hierarchy, so one set
 * through any object reaches others of that name and descendants without a level of their own.
 */
#include <quorvel/CachedLLLogger>
#include <quorvel/LoggingIdEvent>
#include <quorvel/LoggingIdLogger>

#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

namespace {

// Shared by the capture and the loggers of the fixture's tests, so lines from copies and assigned
// loggers are captured as well.
const char* const s_szName = "quorvel.test.LoggingId";

class LoggingIdLoggerTest : public ::testing::Test {
protected:
  // Clears the capture first, so that only this call counts. Any number of messages but one comes
  // back as text such as "<0 messages>", which makes the comparison fail readably and avoids
  // indexing an empty list.
  std::string say(const LoggingIdLogger& logger, const std::string& text) {
    m_capture.clear();
    QUORVEL_INFO(logger, text);
    const auto messages = m_capture.messages();
    return messages.size() == 1 ? messages[0] : "<" + std::to_string(messages.size()) + " messages>";
  }

  LogCapture m_capture{s_szName, TRACE};
  LoggingIdLogger m_logger{s_szName};
};

}  // namespace

TEST_F(LoggingIdLoggerTest, WithoutIdsTheMessageIsUnchanged) {
  EXPECT_EQ(say(m_logger, "plain text"), "plain text");
  EXPECT_EQ(m_logger.getCallId(), "???");
}

TEST_F(LoggingIdLoggerTest, IdsComeFirstInOrder) {
  m_logger.logCallId("123-4");
  m_logger.addLoggingId("getURL-session-id=7");
  EXPECT_EQ(say(m_logger, "T"), "call-id=123-4 getURL-session-id=7 T");
  EXPECT_EQ(m_logger.getCallId(), "123-4");
}

// After the first three calls the ids are X, call-id=A, Y. The second logCallId overwrites the
// middle one, so B keeps A's place instead of moving to the end.
TEST_F(LoggingIdLoggerTest, CallIdIsReplacedInPlace) {
  m_logger.addLoggingId("X");
  m_logger.logCallId("A");
  m_logger.addLoggingId("Y");
  m_logger.logCallId("B");
  EXPECT_EQ(say(m_logger, "T"), "X call-id=B Y T");
  EXPECT_EQ(m_logger.getCallId(), "B");

  m_logger.clearCallId();
  EXPECT_EQ(say(m_logger, "T"), "X Y T");
  EXPECT_EQ(m_logger.getCallId(), "???");
  m_logger.clearCallId();  // nothing to clear
  // Clearing gave up the old place between X and Y, so a new call id is added at the end like any
  // other id.
  m_logger.logCallId("C");
  EXPECT_EQ(say(m_logger, "T"), "X Y call-id=C T");
}

TEST_F(LoggingIdLoggerTest, ClearedIdsAreReused) {
  m_logger.addLoggingId("one");
  m_logger.logCallId("two");
  m_logger.clearLoggingIds();
  // Clearing all ids must also forget which of them was the call id, or getCallId would still find
  // "two".
  EXPECT_EQ(m_logger.getCallId(), "???");
  m_logger.addLoggingId("Z");
  EXPECT_EQ(say(m_logger, "T"), "Z T");
}

TEST_F(LoggingIdLoggerTest, WarnsPastTenIds) {
  LogCapture warnings("quorvel.infra.LoggingIdLogger", WARN);
  // Ten ids pass quietly; the 11th and 12th bring one warning each and are still counted. The
  // string is a temporary that dies with the statement, so the logger needs its own copy for the
  // later say().
  for (int n = 1; n <= 12; ++n) m_logger.addLoggingId(("id" + std::to_string(n)).c_str());
  EXPECT_EQ(warnings.messages(WARN),
            (std::vector<std::string>{"ObjectWithLoggerImpl::addLoggingId : 11 logging id(s)",
                                      "ObjectWithLoggerImpl::addLoggingId : 12 logging id(s)"}));
  EXPECT_EQ(say(m_logger, "T").substr(0, 8), "id1 id2 ");
}

TEST_F(LoggingIdLoggerTest, CopiesAreIndependent) {
  m_logger.addLoggingId("X");
  m_logger.logCallId("A");
  LoggingIdLogger copy(m_logger);
  copy.logCallId("B");
  EXPECT_EQ(say(m_logger, "T"), "X call-id=A T");
  EXPECT_EQ(say(copy, "T"), "X call-id=B T");

  LoggingIdLogger assigned(s_szName);
  assigned.addLoggingId("old");
  // Assignment replaces the ids and does not add to them: "old" must be gone.
  assigned = m_logger;
  EXPECT_EQ(say(assigned, "T"), "X call-id=A T");
  // The reverse case, from a logger without ids: both the texts and the call id must go.
  assigned = LoggingIdLogger(s_szName);
  EXPECT_EQ(say(assigned, "T"), "T");
  EXPECT_EQ(assigned.getCallId(), "???");
  LoggingIdLogger fresh(s_szName);
  fresh = m_logger;
  EXPECT_EQ(fresh.getCallId(), "A");
}

TEST_F(LoggingIdLoggerTest, EventKeepsTheSiteMessageAndIds) {
  const StringVector ids{"a=1", "b=2", "spare"};
  // The end of the range is exclusive, so "spare" is left out and the event carries a=1 and b=2.
  const LoggingIdEvent event(s_szName, WARN, "text", "f.cpp", 3, ids.begin(), ids.begin() + 2);
  EXPECT_EQ(event.getMessage(), "a=1 b=2 text");
  EXPECT_EQ(event.getSiteMessage(), "text");
  EXPECT_EQ(event.getLoggingIds(), StringVector({"a=1", "b=2"}));
  const LoggingIdEvent copy(event);
  EXPECT_EQ(copy.getMessage(), "a=1 b=2 text");
  EXPECT_EQ(copy.getLoggingIds().size(), 2u);
}

// A cached level follows every change at once, made on the logger itself or
// on an ancestor, with no refresh by the holder of the cache.
TEST(CachedLLLogger, ALevelChangeReachesTheCacheAtOnce) {
  LogCapture capture("quorvel.test.Cached", INFO);
  CachedLLLogger logger("quorvel.test.Cached.leaf");
  // Reads the level before it is changed, so the lines below would show a stale INFO if the cache
  // did not follow.
  EXPECT_EQ(logger.getLogLevel(), INFO);
  Logger("quorvel.test.Cached").setLogLevel(WARN);
  QUORVEL_INFO(logger, "hidden");
  // The macro and a direct call to log() are both tried, as each has to respect the new level.
  logger.log(INFO, "hidden too", nullptr, -1);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(logger.getLogLevel(), WARN);

  // No refresh by the owner: the next line sees the level set back.
  Logger("quorvel.test.Cached").setLogLevel(INFO);
  QUORVEL_INFO(logger, "shown");
  logger.log(INFO, "shown too", nullptr, -1);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"shown", "shown too"}));

  CachedLLLogger copy(logger);
  EXPECT_FALSE(copy.isEnabledFor(DEBUG));
  Logger("quorvel.test.Cached.leaf").setLogLevel(DEBUG);
  EXPECT_TRUE(copy.isEnabledFor(DEBUG));
  EXPECT_TRUE(logger.isEnabledFor(DEBUG));
  // Removes the leaf's own level, so that it inherits INFO from quorvel.test.Cached again.
  Logger("quorvel.test.Cached.leaf").setLogLevel(NOT_SET);
  copy = Logger("quorvel.test.Cached");  // forgets the cached level
  EXPECT_FALSE(copy.isEnabledFor(DEBUG));
  EXPECT_EQ(copy.getLogLevel(), INFO);
  EXPECT_EQ(CachedLLLogger().getName(), "quorvel");
}

// A cache fills itself on its first test and reads the level again only
// when a change was counted: a level set behind the count's back (straight
// through log4cplus) stays unseen until the next counted change.
TEST(CachedLLLogger, AnUnfilledCacheReadsTheLevelOnceNotOnEveryTest) {
  const std::string name = "quorvel.test.CachedOnce";
  Logger(name).setLogLevel(INFO);
  // A handle to the same underlying logger, but one whose level changes are not counted.
  log4cplus::Logger uncounted = log4cplus::Logger::getInstance(name);
  // The two ways to get an unfilled cache: a new logger, and one assigned from a plain Logger.
  for (const bool assigned : {false, true}) {
    SCOPED_TRACE(assigned ? "assigned from a plain logger" : "constructed");
    CachedLLLogger logger(name);
    if (assigned) logger = Logger(name);
    EXPECT_FALSE(logger.isEnabledFor(DEBUG));  // the first test fills the cache
    uncounted.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_FALSE(logger.isEnabledFor(DEBUG));
    EXPECT_EQ(logger.getLogLevel(), INFO);
    // The live level is DEBUG already, so this changes no value. Being a counted change, it still
    // makes the cache read again, and only now is DEBUG seen.
    Logger(name).setLogLevel(DEBUG);
    EXPECT_TRUE(logger.isEnabledFor(DEBUG));
    // Back to INFO for the second round, whose first test expects DEBUG to be off.
    Logger(name).setLogLevel(INFO);
  }
  Logger(name).setLogLevel(NOT_SET);
}
