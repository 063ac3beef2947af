/*
 * Tests the appender that turns log events into an alarm state, first alone and then inside an
 * OAMManager. Most tests push hand-made events straight into an appender through logTo and compare
 * the state or the message of the kept event. The last test goes the long way: eight threads log
 * through a real logger while the test's own thread keeps asking the manager for the last alarm
 * and resetting it.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <log4cplus/spi/loggingevent.h>

#include "AlarmStateAppender.h"
#include "OAMManager.h"
#include "OAMTestSupport.h"
#include "SoapOAMCommand.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// Calls the appender directly, so no logger's level or additivity decides what arrives; the
// logger's name is only a text in the event, which the quiet-logger tests vary.
void logTo(AlarmStateAppender& appender, LogLevel level, const std::string& message,
           const char* logger = "quorvel.test") {
  appender.doAppend(log4cplus::spi::InternalLoggingEvent(logger, level, message, __FILE__, __LINE__));
}

// The appender gives an empty pointer while no alarm is kept; the placeholder text makes that
// comparable with the messages in the table.
std::string lastAlarm(const AlarmStateAppender& appender) {
  const auto event = appender.getAlarmEvent();
  return event ? event->getMessage() : "<none>";
}

// In "warn error warn" w1 gives YELLOW, e lifts it to ORANGE and replaces the kept event, and w2
// changes neither. A second event of the same level does not replace the first. The last row uses
// WARN + 1: a level just above WARN must not count as one, so the appender has to compare for
// equality and not by range.
TEST(AlarmStateAppender, RisesOnlyByExactLevelsAndKeepsTheEventThatRaisedIt) {
  const struct {
    const char* what;
    std::vector<std::pair<LogLevel, const char*>> events;
    AlarmStateAppender::AlarmState state;
    const char* lastAlarm;
  } cases[] = {
      {"fresh", {}, AlarmStateAppender::GREEN, "<none>"},
      {"warn", {{WARN, "w"}}, AlarmStateAppender::YELLOW, "w"},
      {"warn error warn", {{WARN, "w1"}, {ERROR, "e"}, {WARN, "w2"}}, AlarmStateAppender::ORANGE, "e"},
      {"error then warn", {{ERROR, "e"}, {WARN, "w"}}, AlarmStateAppender::ORANGE, "e"},
      {"second warn", {{WARN, "w1"}, {WARN, "w2"}}, AlarmStateAppender::YELLOW, "w1"},
      {"fatal from green", {{FATAL, "f"}}, AlarmStateAppender::RED, "f"},
      {"info", {{INFO, "i"}}, AlarmStateAppender::GREEN, "<none>"},
      {"between the levels", {{static_cast<LogLevel>(WARN + 1), "x"}}, AlarmStateAppender::GREEN, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AlarmStateAppender appender;
    for (const auto& [level, message] : c.events) logTo(appender, level, message);
    EXPECT_EQ(c.state, appender.getAlarmState());
    EXPECT_EQ(c.lastAlarm, lastAlarm(appender));
  }
}

// RED would hide a later WARN, so YELLOW with the new message shows that the reset cleared both
// the state and the kept event.
TEST(AlarmStateAppender, ResetGivesGreenAndALaterWarnRaisesYellowAgain) {
  AlarmStateAppender appender;
  logTo(appender, FATAL, "f");
  appender.resetAlarmState();
  EXPECT_EQ(AlarmStateAppender::GREEN, appender.getAlarmState());
  EXPECT_EQ("<none>", lastAlarm(appender));
  logTo(appender, WARN, "again");
  EXPECT_EQ(AlarmStateAppender::YELLOW, appender.getAlarmState());
  EXPECT_EQ("again", lastAlarm(appender));
}

// The quiet loggers are the appender's installer's: a line on one of them,
// or below one, raises nothing; a name that only begins alike still does.
TEST(AlarmStateAppender, TheQuietLoggersItIsGivenRaiseNothing) {
  // Quietness goes down the name tree and not up: "quorvel.sip" and "quorvel" stand above a listed
  // logger and still raise ORANGE.
  const std::vector<std::string> quiet{"quorvel.sip.message", "quorvel.test.peer"};
  const struct {
    const char* logger;
    AlarmStateAppender::AlarmState given;  // with the list
    AlarmStateAppender::AlarmState none;   // without one
  } cases[] = {
      {"quorvel.sip.message.malformed", AlarmStateAppender::GREEN, AlarmStateAppender::ORANGE},
      {"quorvel.sip.message", AlarmStateAppender::GREEN, AlarmStateAppender::ORANGE},
      {"quorvel.test.peer.sip.InviteWithoutContact", AlarmStateAppender::GREEN, AlarmStateAppender::ORANGE},
      {"quorvel.test.peer", AlarmStateAppender::GREEN, AlarmStateAppender::ORANGE},
      {"quorvel.sip.messages", AlarmStateAppender::ORANGE, AlarmStateAppender::ORANGE},
      {"quorvel.test.peers", AlarmStateAppender::ORANGE, AlarmStateAppender::ORANGE},
      {"quorvel.sip", AlarmStateAppender::ORANGE, AlarmStateAppender::ORANGE},
      {"quorvel", AlarmStateAppender::ORANGE, AlarmStateAppender::ORANGE},
  };
  for (const auto& c : cases) {
    // The same two events go to both appenders: ORANGE without the list shows that the events do
    // count, so GREEN with it comes from the list alone.
    AlarmStateAppender given(quiet);
    AlarmStateAppender none;
    for (AlarmStateAppender* appender : {&given, &none}) {
      logTo(*appender, WARN, "w", c.logger);
      logTo(*appender, ERROR, "e", c.logger);
    }
    EXPECT_EQ(c.given, given.getAlarmState()) << c.logger;
    EXPECT_EQ(c.none, none.getAlarmState()) << c.logger;
  }
}

// The manager installs its appender with the peers' loggers quiet: what a
// peer sent, or did, is the peer's fault and not the gateway's.
TEST(AlarmStateAppender, TheManagersAppenderHearsNoPeersFault) {
  OAMManager manager("Quiet loggers manager");
  for (const char* logger : {"quorvel.sip.message.malformed", "quorvel.peer.sip.InviteWithoutContact",
                             "quorvel.peer.gw.routing.NoRuleMatches"}) {
    logTo(manager.getAlarmStateAppender(), ERROR, "e", logger);
    EXPECT_EQ(AlarmStateAppender::GREEN, manager.getAlarmStateAppender().getAlarmState()) << logger;
  }
  // A logger outside the quiet ones still counts, so the GREEN above is not that of an appender
  // that hears nothing.
  logTo(manager.getAlarmStateAppender(), WARN, "w", "quorvel.kv.KvSipDialog");
  EXPECT_EQ(AlarmStateAppender::YELLOW, manager.getAlarmStateAppender().getAlarmState());
}

TEST(AlarmStateAppender, StateNames) {
  EXPECT_STREQ("GREEN", AlarmStateAppender::alarmStateString(AlarmStateAppender::GREEN));
  EXPECT_STREQ("YELLOW", AlarmStateAppender::alarmStateString(AlarmStateAppender::YELLOW));
  EXPECT_STREQ("ORANGE", AlarmStateAppender::alarmStateString(AlarmStateAppender::ORANGE));
  EXPECT_STREQ("RED", AlarmStateAppender::alarmStateString(AlarmStateAppender::RED));
  EXPECT_STREQ("???", AlarmStateAppender::alarmStateString(static_cast<AlarmStateAppender::AlarmState>(7)));
}

// Logging threads raise the state while the manager's thread reads the
// last alarm and resets: run under ThreadSanitizer, it shows any access to
// the state or the event copy outside the lock.
TEST(AlarmStateAppender, LoggingThreadsAndTheManagerDoNotRace) {
  OAMManager manager("Alarm race manager");
  ASSERT_TRUE(manager.start());
  // A logger of its own, so that the lines reach the manager's appender
  // and nothing else.
  Logger logger("quorvel.oam.test.alarmRace");
  logger.setAdditivity(false);
  logger.setLogLevel(WARN);
  logger.addAppender(log4cplus::SharedAppenderPtr(&manager.getAlarmStateAppender()));

  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int thread = 0; thread < 8; ++thread) {
    // The thread number is captured by value because the loop variable changes while the lambda
    // runs; stop and logger are shared by reference and must outlive the join below.
    loggers.emplace_back([&, thread] {
      for (int line = 0; !stop; ++line) {
        if (line % 2 == 0) {
          QUORVEL_WARN(logger, "warning " << thread << "/" << line);
        } else {
          QUORVEL_ERROR(logger, "error " << thread << "/" << line);
        }
      }
    });
  }
  SoapOAMCommand reset("reset-alarm-state");
  // Each round empties the alarm again. Without the reset the first error would hold ORANGE for
  // good, and later lines would change nothing while the manager reads.
  for (int round = 0; round < 200; ++round) {
    ParameterValue value;
    ASSERT_TRUE(manager.getOM("quorvel.om.OAMManager.lastAlarm", value, longTimeout()));
    const std::string text = static_cast<const char*>(value);
    // Empty is right when no line came since the last reset.
    EXPECT_TRUE(text.empty() || text.rfind("warning ", 0) == 0 || text.rfind("error ", 0) == 0) << text;
    SoapOAM::SoapOAM__OAMCommandExecResult result;
    ASSERT_TRUE(manager.executeCommand(reset, result, longTimeout()));
    EXPECT_TRUE(result.m_bExecSuccess);
  }
  stop = true;
  for (std::thread& thread : loggers) thread.join();
  // Only after the join, when no thread logs any more; it drops the logger's reference to the
  // appender before the manager goes.
  logger.removeAllAppenders();
  EXPECT_TRUE(stopAndWait(manager));
}

}  // namespace
