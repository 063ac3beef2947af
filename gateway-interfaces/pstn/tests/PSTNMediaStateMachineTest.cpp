// The media machine of a PSTN channel: one call's media from start to
// close, every way a call's media fails (each with exactly one failure
// report and the machine back in IDLE), and the commands that cross a
// running operation.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "PSTNMediaEvent.h"
#include "PSTNMediaState.h"
#include "RecordingMediaEndpoint.h"
#include "RecordingNetIf.h"
#include "TestBoard.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;
using Strings = std::vector<std::string>;

constexpr auto RX = MediaEndpoint::RX_DIRECTION;
constexpr auto TX = MediaEndpoint::TX_DIRECTION;
constexpr auto RXTX = MediaEndpoint::RXTX_DIRECTION;
constexpr auto OK = MediaEndpointCallback::EPT_OP_OK;
constexpr auto FAILED = MediaEndpointCallback::EPT_OP_FAILED;

// A message at that level that holds the text (after any logging id).
bool logged(const LogCapture& logs, LogLevel level, const std::string& text) {
  for (const std::string& message : logs.messages(level)) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

// A media machine of channel B1C1 over the stand-ins, initialised.
struct MediaMachineBench {
  MediaMachineBench()
      : logs("quorvel.pstn.MediaStateMachine", DEBUG),
        recording(new Testing::RecordingMediaEndpoint(&endpointGone)),
        endpoint(recording),
        machine(&netIf, PSTNMediaStateMachine::BoardChannelPtr(new Testing::TestBoardChannel("B1C1", 1))) {
    EXPECT_TRUE(machine.initialize());
  }

  Testing::RecordingMediaEndpoint& ept() { return *recording; }

  // Sends a command with the bench's endpoint, the id call-1 and both directions. Without the
  // endpoint the event keeps its type and call id but carries an empty pointer.
  bool command(PSTNEvent::EventType type, bool withEndpoint = true) {
    const PSTNMediaEvent event(type, withEndpoint ? endpoint : PSTNMediaEvent::EndpointPtr(), "call-1", RXTX);
    return machine.processEvent(event);
  }
  bool status(PSTNEvent::EventType type, MediaEndpoint::Direction direction,
              MediaEndpointCallback::EptOpStatus result = OK) {
    return machine.processEvent(PSTNMediaStatusEvent(type, direction, result));
  }
  // Ends in STARTSTOP with the start already requested from the endpoint, since the configuration
  // status itself triggers it.
  void configured() {
    command(PSTNEvent::eMEDIA_START_CMD);
    status(PSTNEvent::eMEDIA_CONFIG_STATUS, RXTX);
  }
  // Ends in STARTEDSTOPPED and leaves one eCALLENG_MEDIA_STARTED in netIf.reports, which a test
  // has to clear if it counts only later reports.
  void started() {
    configured();
    status(PSTNEvent::eMEDIA_START_STATUS, TX);
    status(PSTNEvent::eMEDIA_START_STATUS, RX);
  }
  void stopStatuses() {
    status(PSTNEvent::eMEDIA_STOP_STATUS, TX);
    status(PSTNEvent::eMEDIA_STOP_STATUS, RX);
  }
  // The one state timer pending, fired.
  void fireStateTimer() {
    // A failed ASSERT returns from this helper, so begin() is not dereferenced on an empty map and
    // no timer is fired.
    ASSERT_EQ(netIf.timers.m_timers.size(), 1U);
    const long id = netIf.timers.m_timers.begin()->first;
    EXPECT_EQ(netIf.timers.m_delays.at(id), ACE_Time_Value(300, 0));
    netIf.timers.fire(id);
  }
  std::string state() const { return machine.getCurrentStateName(); }
  // Whether the machine's lines carry the call's id (clears the log).
  bool inCall() {
    // Cleared first so that the last DEBUG line is the one isMediaStopped() writes now. The rfind
    // at position 0 is a prefix test: the line must begin with the call id, not merely contain it.
    logs.clear();
    machine.isMediaStopped();
    const Strings lines = logs.messages(DEBUG);
    return !lines.empty() && lines.back().rfind("call-id=call-1 ", 0) == 0;
  }

  LogCapture logs;
  // Declared before the endpoint that gets its address, so it is already false when the endpoint
  // is built and still exists when the endpoint is destroyed.
  bool endpointGone = false;
  Testing::RecordingNetIf netIf;
  Testing::RecordingMediaEndpoint* recording;
  // The bench's own share of the endpoint. A test sets it to null to find out whether the machine
  // still holds another one.
  PSTNMediaEvent::EndpointPtr endpoint;
  // Declared last and so destroyed first, while the netIf it points to still exists.
  PSTNMediaStateMachine machine;
};

class PSTNMediaStateMachineTest : public ::testing::Test, public MediaMachineBench {};

TEST_F(PSTNMediaStateMachineTest, OneCallStartsOnceAndClosesOnce) {
  EXPECT_EQ(state(), "IDLE");
  command(PSTNEvent::eMEDIA_START_CMD);
  EXPECT_EQ(state(), "CONFIGURING");
  EXPECT_TRUE(inCall());
  EXPECT_EQ(netIf.proxyRequests, Strings{"B1C1"});
  status(PSTNEvent::eMEDIA_CONFIG_STATUS, RXTX);
  EXPECT_EQ(state(), "STARTSTOP");
  EXPECT_TRUE(logged(logs, DEBUG, "Starting media operation: START_RX & START_TX"));
  status(PSTNEvent::eMEDIA_START_STATUS, TX);
  // One direction is not enough: the report waits for RX as well.
  EXPECT_TRUE(netIf.reports.empty());
  status(PSTNEvent::eMEDIA_START_STATUS, RX);
  EXPECT_EQ(state(), "STARTEDSTOPPED");
  EXPECT_EQ(netIf.reports, Strings{"eCALLENG_MEDIA_STARTED"});
  // The state timer belongs to the waiting states; none is left running once the media is up.
  EXPECT_TRUE(netIf.timers.m_timers.empty());

  command(PSTNEvent::eMEDIA_CLOSE_CMD);
  EXPECT_EQ(state(), "STARTSTOP");
  stopStatuses();
  EXPECT_EQ(netIf.reports, (Strings{"eCALLENG_MEDIA_STARTED", "eCALLENG_MEDIA_STOPPED"}));
  EXPECT_EQ(state(), "IDLE");
  EXPECT_EQ(ept().calls, (Strings{"configure(RXTX_DIRECTION)", "start(RXTX_DIRECTION)", "stop(RXTX_DIRECTION)"}));
  EXPECT_FALSE(inCall());
  EXPECT_TRUE(netIf.timers.m_timers.empty());
  // With the bench's share gone, only a reference kept by the machine could hold the endpoint
  // alive.
  endpoint = nullptr;
  EXPECT_TRUE(endpointGone);   // the machine let go of it
  // The channel proxy was asked for once, at the start; closing the media does not ask again.
  EXPECT_EQ(netIf.proxyRequests.size(), 1U);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST(PSTNMediaStateMachine, EveryFailureReportsOnceAndEndsInIdle) {
  struct Case {
    const char* what;
    std::function<void(MediaMachineBench&)> before;   // reports of this part are not counted
    std::function<void(MediaMachineBench&)> fail;
    LogLevel level;
    const char* line;   // logged on the way, or empty
  };
  // The cases cover four kinds of failure: a request the endpoint refuses, a status that says
  // FAILED, the state timer running out, and a command that lacks its data. Each "before" brings
  // the machine to the point just ahead of the failure.
  const std::vector<Case> cases = {
      {"no endpoint", [](auto&) {}, [](auto& t) { t.command(PSTNEvent::eMEDIA_START_CMD, false); },
       ERROR, "failed to get media endpoint"},
      {"configure refused", [](auto& t) { t.ept().refuse = "configure"; },
       [](auto& t) { t.command(PSTNEvent::eMEDIA_START_CMD); }, ERROR, "failed to configure media"},
      {"configure failed", [](auto& t) { t.command(PSTNEvent::eMEDIA_START_CMD); },
       [](auto& t) { t.status(PSTNEvent::eMEDIA_CONFIG_STATUS, RX, FAILED); }, DEBUG, ""},
      {"start failed", [](auto& t) { t.configured(); },
       [](auto& t) { t.status(PSTNEvent::eMEDIA_START_STATUS, TX, FAILED); }, DEBUG, ""},
      {"stop failed", [](auto& t) { t.started(), t.command(PSTNEvent::eMEDIA_CLOSE_CMD); },
       [](auto& t) { t.status(PSTNEvent::eMEDIA_STOP_STATUS, RX, FAILED); }, DEBUG, ""},
      {"start refused", [](auto& t) { t.ept().refuse = "start", t.command(PSTNEvent::eMEDIA_START_CMD); },
       [](auto& t) { t.status(PSTNEvent::eMEDIA_CONFIG_STATUS, RXTX); }, DEBUG, ""},
      {"stop refused", [](auto& t) { t.started(), t.ept().refuse = "stop"; },
       [](auto& t) { t.command(PSTNEvent::eMEDIA_STOP_CMD); }, DEBUG, ""},
      {"configuring times out", [](auto& t) { t.command(PSTNEvent::eMEDIA_START_CMD); },
       [](auto& t) { t.fireStateTimer(); }, DEBUG, "Configuring media timeout"},
      {"start times out", [](auto& t) { t.configured(); }, [](auto& t) { t.fireStateTimer(); },
       DEBUG, "StartStop media timeout"},
      {"stop times out", [](auto& t) { t.started(), t.command(PSTNEvent::eMEDIA_CLOSE_CMD); },
       [](auto& t) { t.fireStateTimer(); }, DEBUG, "StartStop media timeout"},
      // A start command without its endpoint and call id: nothing to
      // configure or start, and the channel must still hear an outcome.
      {"plain start command", [](auto&) {},
       [](auto& t) { t.machine.processEvent(PSTNEventImpl(PSTNEvent::eMEDIA_START_CMD)); }, ERROR,
       "Assertion failed (pEvent != 0) "},
      {"plain start command when stopped",
       [](auto& t) { t.started(), t.command(PSTNEvent::eMEDIA_STOP_CMD), t.stopStatuses(); },
       [](auto& t) { t.machine.processEvent(PSTNEventImpl(PSTNEvent::eMEDIA_START_CMD)); }, ERROR,
       "Assertion failed (pEvent != 0 || pStatusEvent != 0) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaMachineBench t;
    c.before(t);
    // Reports of the preparation are dropped here. In "stop failed", for example, started() has
    // already produced eCALLENG_MEDIA_STARTED, and the comparison below expects the failure alone.
    t.netIf.reports.clear();
    t.logs.clear();
    c.fail(t);
    EXPECT_EQ(t.netIf.reports, Strings{"eCALLENG_MEDIA_FAILED"});
    EXPECT_EQ(t.state(), "IDLE");
    if (*c.line != '\0') EXPECT_TRUE(logged(t.logs, c.level, c.line)) << c.line;
    // The call id must be gone from the log lines as well, so that later lines are not attributed
    // to the failed call.
    EXPECT_FALSE(t.inCall());
    EXPECT_TRUE(t.netIf.timers.m_timers.empty());
    t.endpoint = nullptr;
    EXPECT_TRUE(t.endpointGone);
  }
}

// Directions are collected one by one: RX alone leaves the machine in CONFIGURING and TX completes
// it, just as a single RXTX status does in configured(). Start statuses are counted differently,
// so TX is still needed after RXTX.
TEST_F(PSTNMediaStateMachineTest, ConfigurationNeedsBothDirectionsAndAStartNeedsBoth) {
  command(PSTNEvent::eMEDIA_START_CMD);
  status(PSTNEvent::eMEDIA_CONFIG_STATUS, RX);
  EXPECT_EQ(state(), "CONFIGURING");
  status(PSTNEvent::eMEDIA_CONFIG_STATUS, TX);
  EXPECT_EQ(state(), "STARTSTOP");
  // RXTX counts as START_RX only.
  status(PSTNEvent::eMEDIA_START_STATUS, RXTX);
  EXPECT_EQ(state(), "STARTSTOP");
  EXPECT_TRUE(netIf.reports.empty());
  status(PSTNEvent::eMEDIA_START_STATUS, TX);
  EXPECT_EQ(state(), "STARTEDSTOPPED");
  EXPECT_EQ(netIf.reports, Strings{"eCALLENG_MEDIA_STARTED"});
}

// In IDLE a stop or close finds no media, so it makes no endpoint call and no report. While
// starting, a stop status is logged as a warning and the machine goes on waiting for its start
// statuses.
TEST_F(PSTNMediaStateMachineTest, StatusesAndCommandsOutOfTurnChangeNothing) {
  command(PSTNEvent::eMEDIA_STOP_CMD);
  command(PSTNEvent::eMEDIA_CLOSE_CMD);
  EXPECT_EQ(state(), "IDLE");
  EXPECT_TRUE(netIf.reports.empty());
  EXPECT_TRUE(ept().calls.empty());

  configured();
  logs.clear();
  status(PSTNEvent::eMEDIA_STOP_STATUS, RX);
  EXPECT_EQ(state(), "STARTSTOP");
  EXPECT_EQ(logs.messages(WARN), Strings{"call-id=call-1 Unexpected media event: eMEDIA_STOP_STATUS RX_DIRECTION EPT_OP_OK"});
  EXPECT_TRUE(netIf.reports.empty());
}

// The close is still waiting for its stop statuses when the new start arrives. The machine gives
// up that wait, warns, and asks for the configuration again instead of going straight to a start;
// the interrupted close reports nothing.
TEST_F(PSTNMediaStateMachineTest, AStartDuringACloseConfiguresAgain) {
  started();
  command(PSTNEvent::eMEDIA_CLOSE_CMD);
  netIf.reports.clear();
  logs.clear();
  command(PSTNEvent::eMEDIA_START_CMD);
  EXPECT_EQ(state(), "CONFIGURING");
  EXPECT_EQ(logs.messages(WARN),
            Strings{"call-id=call-1 START event received while CLOSING media. this should not be possible. Going in CONFIGURING"});
  EXPECT_TRUE(inCall());
  EXPECT_EQ(ept().calls.back(), "configure(RXTX_DIRECTION)");
  EXPECT_TRUE(netIf.reports.empty());
}

// Unlike a close, a plain stop keeps the configuration, so the next start goes to the endpoint
// without a second configure, even though no stop status has arrived yet.
TEST_F(PSTNMediaStateMachineTest, AStartDuringAPlainStopStartsAgain) {
  started();
  command(PSTNEvent::eMEDIA_STOP_CMD);
  EXPECT_EQ(state(), "STARTSTOP");
  command(PSTNEvent::eMEDIA_START_CMD);
  EXPECT_EQ(state(), "STARTSTOP");
  EXPECT_EQ(ept().calls, (Strings{"configure(RXTX_DIRECTION)", "start(RXTX_DIRECTION)", "stop(RXTX_DIRECTION)",
                                  "start(RXTX_DIRECTION)"}));
  status(PSTNEvent::eMEDIA_START_STATUS, TX);
  status(PSTNEvent::eMEDIA_START_STATUS, RX);
  // Two STARTED reports with no STOPPED between them: the overtaken stop is never reported to the
  // channel.
  EXPECT_EQ(netIf.reports, (Strings{"eCALLENG_MEDIA_STARTED", "eCALLENG_MEDIA_STARTED"}));
}

TEST_F(PSTNMediaStateMachineTest, StoppingTheMachineStopsStartedMediaAndReleasesTheChannelOnce) {
  started();
  EXPECT_TRUE(machine.processEvent(PSTNEventImpl(PSTNEvent::eMEDIA_STOP_SM)));
  EXPECT_EQ(state(), "FINAL");
  EXPECT_EQ(ept().calls.back(), "stop(RXTX_DIRECTION)");
  ASSERT_EQ(netIf.container.released.size(), 1U);
  // Taken after the stop that the machine itself requested, so the comparison below shows that a
  // start or a second eMEDIA_STOP_SM in FINAL reaches the endpoint no more.
  const std::size_t calls = ept().calls.size();
  command(PSTNEvent::eMEDIA_START_CMD);
  machine.processEvent(PSTNEventImpl(PSTNEvent::eMEDIA_STOP_SM));
  EXPECT_EQ(state(), "FINAL");
  EXPECT_EQ(ept().calls.size(), calls);
  EXPECT_EQ(netIf.container.released.size(), 1U);
  EXPECT_TRUE(machine.isMediaStopped());
}

// STARTEDSTOPPED serves both for running media and for media that a plain stop has halted. The
// machine therefore answers "not stopped" there even after it has reported eCALLENG_MEDIA_STOPPED;
// IDLE or FINAL is needed for a yes.
TEST_F(PSTNMediaStateMachineTest, MediaCountsAsStoppedOnlyInIdleAndFinal) {
  // Clears the log on each call, so a line from an earlier state cannot satisfy the checks.
  const auto stopped = [this](bool expected) {
    logs.clear();
    EXPECT_EQ(machine.isMediaStopped(), expected) << state();
    EXPECT_TRUE(logged(logs, DEBUG, expected ? "Media is stopped" : "Media is NOT stopped"));
    EXPECT_TRUE(logged(logs, DEBUG, state()));
  };
  stopped(true);
  command(PSTNEvent::eMEDIA_START_CMD);
  stopped(false);
  status(PSTNEvent::eMEDIA_CONFIG_STATUS, RXTX);
  stopped(false);
  status(PSTNEvent::eMEDIA_START_STATUS, TX);
  status(PSTNEvent::eMEDIA_START_STATUS, RX);
  stopped(false);
  command(PSTNEvent::eMEDIA_STOP_CMD);
  stopStatuses();
  EXPECT_EQ(state(), "STARTEDSTOPPED");
  EXPECT_EQ(netIf.reports.back(), "eCALLENG_MEDIA_STOPPED");
  stopped(false);
  machine.processEvent(PSTNEventImpl(PSTNEvent::eMEDIA_STOP_SM));
  stopped(true);
}

// Without the proxy the machine neither configures the endpoint nor reports a failure, and no
// state timer will move it on. The test ends the wait with eMEDIA_STOP_SM.
TEST_F(PSTNMediaStateMachineTest, WithoutAChannelProxyItWaitsInConfiguringWithoutATimer) {
  netIf.knowsChannel = false;
  command(PSTNEvent::eMEDIA_START_CMD);
  EXPECT_EQ(state(), "CONFIGURING");
  EXPECT_TRUE(logged(logs, ERROR, "failed to get channel proxy from PSTN gateway netif"));
  EXPECT_TRUE(netIf.timers.m_timers.empty());
  EXPECT_TRUE(ept().calls.empty());
  EXPECT_TRUE(netIf.reports.empty());
  machine.processEvent(PSTNEventImpl(PSTNEvent::eMEDIA_STOP_SM));
  EXPECT_EQ(state(), "FINAL");
  // No proxy was obtained, so there is none to give back; a machine stopped with started media
  // releases exactly one.
  EXPECT_TRUE(netIf.container.released.empty());
}

}  // namespace
}  // namespace Quorvel
