// The inbound call on one channel machine over stand-ins: the invitation
// with the line's numbers, the accept and the answer, the auto-accept and
// answering timers, and the ways the call ends before it is connected.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <quorvel/SipConnectionFailureType>

#include "ChannelBench.h"
#include "PSTNLegInfoEvent.h"

namespace Quorvel {
namespace {

using Testing::ChannelBench;
using Testing::channelLogged;
using Testing::LogCapture;
using Testing::Strings;

// Deriving from both bases lets a TEST_F body use the bench's members and helpers directly, as in
// `board->ani` or `offer()`. The table tests use plain TEST and build a ChannelBench inside the
// loop instead, so that each case starts on a new channel with empty logs and counters.
class PSTNInboundCall : public ::testing::Test, public ChannelBench {};

// Lines of that level on the call-detail logger holding the text.
bool cdrLogged(const LogCapture& cdr, LogLevel level, const std::string& text) {
  return channelLogged(cdr, level, text);
}

TEST_F(PSTNInboundCall, AnOfferedCallStartsACallAndInvitesTheEngineWithTheLineNumbers) {
  board->ani = "0123";
  board->dnis = "5551234";
  // The numbers are put on the board before the call is offered, because the invitation and the
  // two call-detail lines are built from what the board reports.
  rest();
  event(Event::eBOARD_CALL_DETECTED);
  EXPECT_EQ(state(), "DETECTED_PSTN");
  EXPECT_TRUE(netIf.started.empty());   // no call before the offer
  // A failed offer stops the test here, as every expectation below is about the call it should
  // have started.
  ASSERT_TRUE(offer());
  EXPECT_EQ(state(), "CALLENG_INVITED");
  EXPECT_EQ(status(), "ANSWERING");
  EXPECT_EQ(netIf.started, Strings{"in-1@B1C1"});
  EXPECT_EQ(channel.getCallId(), "in-1");
  EXPECT_EQ(netIf.inboundRequests, Strings{"B1C1 in-1"});
  EXPECT_TRUE(channel.getCallEngProxyData().proxyActive());
  EXPECT_EQ(netIf.inbound.calls, Strings{"invite B1C1 0123 5551234"});
  EXPECT_TRUE(cdrLogged(cdr, INFO, "Incoming Leg ANI = 0123"));
  EXPECT_TRUE(cdrLogged(cdr, INFO, "Incoming Leg DNIS = 5551234"));
  EXPECT_TRUE(netIf.timers.m_timers.empty());   // no auto-accept configured
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// A number that isn't made of digits is replaced whole, not stripped: "+331" goes out as
// "unknown-ani", never as "331". A replaced number doesn't stop the call, which still reaches
// CALLENG_INVITED.
TEST(PSTNInboundCallNumbers, OnlyDigitsPassAndEverythingElseIsUnknown) {
  struct Case {
    bool dnis;                        // else the ANI
    std::optional<std::string> given;  // none: the board fails
    const char* passed;
    const char* line;                 // DEBUG line, on the call-detail logger when `onCdr`
    bool onCdr;
  };
  // Two failures are told apart by where they are logged. A number the board did return, even an
  // empty one, is reported as invalid on the call-detail logger, while a board that fails to
  // return one is reported on the channel's own logger. The good number "0123" has no line to look
  // for, hence nullptr.
  const std::vector<Case> cases = {
      {false, "0123", "0123", nullptr, false},
      {false, "+331", "unknown-ani", "boardChannel->getANI() returned an invalid ANI : +331", true},
      {false, "12a", "unknown-ani", "boardChannel->getANI() returned an invalid ANI : 12a", true},
      {false, "", "unknown-ani", "boardChannel->getANI() returned an invalid ANI : ", true},
      {false, std::nullopt, "unknown-ani", "boardChannel->getANI() failed", false},
      {true, "0123", "0123", nullptr, false},
      {true, "+331", "unknown-dnis", "boardChannel->getDNIS() returned an invalid DNIS : +331", true},
      {true, "12a", "unknown-dnis", "boardChannel->getDNIS() returned an invalid DNIS : 12a", true},
      {true, "", "unknown-dnis", "boardChannel->getDNIS() returned an invalid DNIS : ", true},
      {true, std::nullopt, "unknown-dnis", "boardChannel->getDNIS() failed", false},
  };
  for (const Case& c : cases) {
    // Quoting the number keeps an empty one ("") distinct from a failed read in the trace.
    SCOPED_TRACE(std::string(c.dnis ? "DNIS " : "ANI ") + (c.given ? "\"" + *c.given + "\"" : "failed"));
    ChannelBench t;
    (c.dnis ? t.board->dnis : t.board->ani) = c.given;
    (c.dnis ? t.board->ani : t.board->dnis) = "42";
    // The number not under test is a good "42", so the expected invitation also shows that one bad
    // number leaves the other as it was and that the two keep their places.
    t.rest();
    t.offer();
    // The ANI comes first. For an ANI of "12a" this gives "invite B1C1 unknown-ani 42", and for
    // the same DNIS "invite B1C1 42 unknown-dnis".
    const std::string expected =
        c.dnis ? std::string("invite B1C1 42 ") + c.passed : std::string("invite B1C1 ") + c.passed + " 42";
    EXPECT_EQ(t.netIf.inbound.calls, Strings{expected});
    EXPECT_TRUE(cdrLogged(t.cdr, INFO, std::string(c.dnis ? "Incoming Leg DNIS = " : "Incoming Leg ANI = ") + c.passed));
    if (c.line != nullptr) {
      const std::vector<std::string> lines = c.onCdr ? t.cdr.messages(DEBUG) : t.logs.messages(DEBUG);
      bool found = false;
      // Matching the end of the line matters for the empty number, whose text stops after " : ". A
      // line that went on with some number would not match it.
      for (const std::string& line : lines) found = found || line.ends_with(c.line);
      EXPECT_TRUE(found) << c.line;
    }
    EXPECT_EQ(t.state(), "CALLENG_INVITED");
  }
}

// Three ways for the call to go untaken, each failing one step later than the one before: no leg
// information to make a call from, a call the engine refuses to start, and a call that started but
// whose invitation fails. All must leave the line able to take another call.
TEST(PSTNInboundCallRefused, ACallNobodyTakesIsDroppedWithRejectAndTheLineServesAgain) {
  enum class Refusal { NO_LEG_INFO, ENGINE_REFUSES_CALL, INVITE_FAILS };
  for (Refusal refusal : {Refusal::NO_LEG_INFO, Refusal::ENGINE_REFUSES_CALL, Refusal::INVITE_FAILS}) {
    SCOPED_TRACE(static_cast<int>(refusal));
    ChannelBench t;
    t.rest();
    // Both switches are set before the offer, since the call is started and invited while the
    // offer is being handled.
    t.netIf.refuseCalls = refusal == Refusal::ENGINE_REFUSES_CALL;
    t.netIf.inbound.answer = refusal != Refusal::INVITE_FAILS;
    if (refusal == Refusal::NO_LEG_INFO) {
      // This event is sent bare, without the leg information, so handling stops before a call is
      // requested of the engine.
      t.event(Event::eBOARD_INCOMING_CALL);
      EXPECT_TRUE(t.netIf.inboundRequests.empty());   // the engine never holds a leg of it
    } else {
      t.offer();
    }
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.board->count("dropCall(3)"), 1);
    // DROP_PSTN lasts until the board confirms the drop. Only this event brings the line back to
    // waiting.
    t.event(Event::eBOARD_CALL_DROPPED);
    EXPECT_EQ(t.state(), "WAITING_FOR_PSTN_CALL");
    EXPECT_EQ(t.netIf.activeCalls(), 0);
    // One waitForCall comes from rest() and the second from the return to waiting. A count of 1
    // would mean a line that shows the waiting state without having asked the board for a call.
    EXPECT_EQ(t.board->count("waitForCall"), 2);
    // The engine's side went with the call.
    EXPECT_EQ(t.netIf.inbound.destroyed, refusal == Refusal::INVITE_FAILS);
  }
}

// The call is connected in two board steps, accept and then answer, and each waits for the board's
// confirmation. The engine may ask for them separately or, by connecting at once, for both
// together.
TEST(PSTNInboundCallAnswer, TheEngineAcceptsOrConnectsAndTheBoardAnswersIntoConnected) {
  struct Case {
    const char* what;
    // The events are allocated in the table and deleted in the loop right after delivery, so the
    // table can be walked only once.
    std::vector<PSTNEvent*> engine;   // sent before the board's accept
    const char* accept;
    const char* accepting;
    const char* accepted;
  };
  // A ring type given by the engine is handed on to the board, so 2 leads to acceptCall(2).
  // Without one, or when the engine connects straight away, the board is asked for acceptCall(1).
  const std::vector<Case> cases = {
      {"accepted ringing 2, then connected",
       {new PSTNRingTypeEvent(Event::eCALLENG_INVITE_ACCEPTED, static_cast<RingType>(2))},
       "acceptCall(2)",
       "ACCEPTING_PSTN_CALLENG_ACCEPTED",
       "CALLENG_ACCEPTED"},
      {"accepted without a ring type", {new PSTNEventImpl(Event::eCALLENG_INVITE_ACCEPTED)}, "acceptCall(1)",
       "ACCEPTING_PSTN_CALLENG_ACCEPTED", "CALLENG_ACCEPTED"},
      {"connected at once", {new PSTNEventImpl(Event::eCALLENG_REMOTE_CONNECTED)}, "acceptCall(1)",
       "ACCEPTING_PSTN_CALLENG_CONNECTED", "CALLENG_CONNECTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelBench t;
    t.rest();
    t.offer();
    for (PSTNEvent* event : c.engine) {
      t.channel.processEvent(*event);
      delete event;
    }
    EXPECT_EQ(t.board->count(c.accept), 1);
    EXPECT_EQ(t.state(), c.accepting);
    t.engineEvent(Event::eCALLENG_MEDIA_STARTED);   // early media, no change
    EXPECT_TRUE(channelLogged(t.logs, DEBUG, "Early media correctly started"));
    t.event(Event::eBOARD_CALL_ACCEPTED);
    EXPECT_EQ(t.state(), c.accepted);
    // An engine that only accepted has not picked up yet, so the board must not be asked to answer
    // before the engine connects. In the connected case the board's accept alone has already
    // triggered the answer.
    if (std::string(c.accepted) == "CALLENG_ACCEPTED") {
      EXPECT_EQ(t.board->count("answerCall"), 0);
      t.engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
    }
    EXPECT_EQ(t.state(), "CALLENG_CONNECTED");
    EXPECT_EQ(t.board->count("answerCall"), 1);
    t.event(Event::eBOARD_CALL_ANSWERED);
    EXPECT_EQ(t.state(), "CONNECTED");
    EXPECT_TRUE(channelLogged(t.logs, DEBUG, "Elapsed time to answer pstn call : "));
    // Summing both ring types shows that the call was accepted exactly once, whichever type was
    // used.
    EXPECT_EQ(t.board->count("acceptCall(1)") + t.board->count("acceptCall(2)"), 1);
    EXPECT_TRUE(t.logs.messages(WARN).empty());
  }
}

TEST(PSTNInboundCallAnswer, ABoardThatRefusesToAcceptOrAnswerEndsTheCall) {
  struct Case {
    const char* refused;
    std::optional<int> acceptTimeoutMs;   // accepted by the timer instead of the engine
  };
  // The accept is refused once when the engine's connection asks for it and once when the
  // auto-accept timer does. The answer is refused only in the engine's case.
  for (const Case& c : {Case{"acceptCall", std::nullopt}, Case{"acceptCall", 1500}, Case{"answerCall", std::nullopt}}) {
    SCOPED_TRACE(std::string(c.refused) + (c.acceptTimeoutMs ? " on the timer" : ""));
    ChannelBench t(PSTNChannel::BIDIR, c.acceptTimeoutMs);
    t.board->refuse = {c.refused};
    t.rest();
    t.offer();
    if (c.acceptTimeoutMs) {
      // Right after the offer the auto-accept timer is the one entry in the map, so the first
      // entry is the one to fire.
      t.netIf.timers.fire(t.netIf.timers.m_timers.begin()->first);
    } else {
      t.engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
      // The answer is asked for only after the board has accepted, so this case needs the
      // confirmation before the refusal can show. A refused accept has ended the call already.
      if (std::string(c.refused) == "answerCall") t.event(Event::eBOARD_CALL_ACCEPTED);
    }
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.netIf.inbound.calls.back(), "remoteHungUp");
    EXPECT_EQ(t.board->count("dropCall()"), 1);
  }
}

TEST_F(PSTNInboundCall, EventsHeldWhileAcceptingAreReplayedOnceTheBoardAccepted) {
  rest();
  offer();
  channel.processEvent(PSTNRingTypeEvent(Event::eCALLENG_INVITE_ACCEPTED, static_cast<RingType>(1)));
  ASSERT_EQ(state(), "ACCEPTING_PSTN_CALLENG_ACCEPTED");
  // The hang-up arrives while the board's accept is still pending. It is queued rather than acted
  // on, so the state stays and the queue grows to 1.
  engineEvent(Event::eCALLENG_HANGUP);
  EXPECT_EQ(state(), "ACCEPTING_PSTN_CALLENG_ACCEPTED");
  EXPECT_EQ(channel.getEventQueueSize(), 1U);
  event(Event::eBOARD_CALL_ACCEPTED);
  // CALLENG_ACCEPTED took the held hang-up.
  EXPECT_EQ(state(), "DROP_PSTN");
  EXPECT_EQ(board->count("dropCall(3)"), 1);
  EXPECT_EQ(channel.getEventQueueSize(), 0U);
  EXPECT_TRUE(channelLogged(logs, DEBUG, "CALLENG_ACCEPTED --> DROP_PSTN"));
}

// The failure the line is released with is the engine's whole, with its
// detail (here the SIP status of a callee that refused), before and after
// the engine accepted: a callee rings before it refuses.
TEST(PSTNInboundCallRejected, TheEnginesFailureTypeReachesTheDrop) {
  struct Case {
    const char* where;
    Event::EventType type;
  };
  // ACCEPTED_PSTN is reached by the auto-accept timer with the engine still undecided, and
  // CALLENG_ACCEPTED by the engine's own acceptance. That is why the bench below has a timeout
  // configured for all the cases.
  for (const Case& c : {Case{"CALLENG_INVITED", Event::eCALLENG_INVITE_REJECTED},
                        Case{"CALLENG_INVITED", Event::eCALLENG_REMOTE_CONN_FAILED},
                        Case{"ACCEPTED_PSTN", Event::eCALLENG_INVITE_REJECTED},
                        Case{"ACCEPTED_PSTN", Event::eCALLENG_REMOTE_CONN_FAILED},
                        Case{"CALLENG_ACCEPTED", Event::eCALLENG_REMOTE_CONN_FAILED}}) {
    SCOPED_TRACE(std::string(c.where) + " " + PSTNEvent::getEventTypeString(c.type));
    ChannelBench t(PSTNChannel::BIDIR, 1500);
    t.rest();
    t.offer();
    if (std::string(c.where) == "ACCEPTED_PSTN") {
      t.netIf.timers.fire(t.netIf.timers.m_timers.begin()->first);
      t.event(Event::eBOARD_CALL_ACCEPTED);
    } else if (std::string(c.where) == "CALLENG_ACCEPTED") {
      t.channel.processEvent(PSTNRingTypeEvent(Event::eCALLENG_INVITE_ACCEPTED, static_cast<RingType>(1)));
      t.event(Event::eBOARD_CALL_ACCEPTED);
    }
    // Checks that the steps above really led to the wanted state. Otherwise a case could pass from
    // a different state than the one it names.
    ASSERT_EQ(t.state(), c.where);
    t.channel.processEvent(
        PSTNConnFailureEvent(c.type, ConnectionFailureType(BUSY_CONN_FAILURE, new Sip::SipConnectionFailureType(480))));
    EXPECT_EQ(t.state(), "DROP_PSTN");
    // The expected text is streamed from the constant, so it follows the value of
    // BUSY_CONN_FAILURE, with the SIP status 480 after it.
    std::ostringstream drop;
    drop << "dropCall(" << BUSY_CONN_FAILURE << " 480)";
    EXPECT_EQ(t.board->count(drop.str()), 1) << t.board->count("dropCall(3)") << " dropped with REJECT";
    EXPECT_EQ(t.netIf.inbound.calls.size(), 1U);   // the invite only: the engine said it
  }
}

// A callee that refuses right after its early media began: the media
// machine's report of the end, or of the failure, of that media may reach
// the line once it was released and waits for calls again. It is the last
// call's, and quiet.
TEST(PSTNInboundCallRejected, LateEarlyMediaReportsOfARefusedCallAreQuiet) {
  for (Event::EventType late : {Event::eCALLENG_MEDIA_STOPPED, Event::eCALLENG_MEDIA_FAILED}) {
    SCOPED_TRACE(PSTNEvent::getEventTypeString(late));
    ChannelBench t(PSTNChannel::BIDIR);
    t.rest();
    t.offer();
    t.engineEvent(Event::eMEDIA_START_CMD);   // the engine's early media
    ASSERT_EQ(t.board->count("signalMedia"), 1);
    // Each late report needs its own history. For a stop, the media has to run first, and its
    // start report is delivered here so that it isn't left pending. For a failure, the
    // configuration of the endpoint fails before the media ever runs.
    if (late == Event::eCALLENG_MEDIA_STOPPED) {
      t.startMedia();
      ASSERT_TRUE(t.deliverReport(Event::eCALLENG_MEDIA_STARTED));
    } else {
      t.event(Event::eMEDIA_START_CMD);
      t.channel.processEvent(PSTNMediaStatusEvent(Event::eMEDIA_CONFIG_STATUS, MediaEndpoint::RXTX_DIRECTION,
                                                  MediaEndpointCallback::EPT_OP_FAILED));
    }
    t.channel.processEvent(
        PSTNConnFailureEvent(Event::eCALLENG_INVITE_REJECTED, ConnectionFailureType(BUSY_CONN_FAILURE)));
    ASSERT_EQ(t.state(), "DROP_PSTN");
    // Only media that ran has a stop to complete. In the failed case the media machine is expected
    // to be IDLE already.
    if (late == Event::eCALLENG_MEDIA_STOPPED) t.mediaStopped();
    ASSERT_EQ(t.mediaState(), "IDLE");
    // The order is the point of the test: the line is released and waiting again before the
    // pending report is delivered.
    t.event(Event::eBOARD_CALL_DROPPED);   // before the report
    ASSERT_EQ(t.state(), "WAITING_FOR_PSTN_CALL");
    ASSERT_TRUE(t.deliverReport(late));
    EXPECT_EQ(t.state(), "WAITING_FOR_PSTN_CALL");
    EXPECT_TRUE(t.netIf.reports.empty());
    EXPECT_EQ(t.logs.messages(WARN), Strings{});
  }
}

// A media report while the media machine still works is no late one.
TEST_F(PSTNInboundCall, AMediaReportWhileTheMediaRunsWithoutACallWarns) {
  rest();
  const PSTNMediaEvent::EndpointPtr endpoint(new Testing::RecordingMediaEndpoint);
  // The media machine is started directly, past the channel's own states, which gives running
  // media on a line that still waits for a call.
  channel.getMediaStateMachine().processEvent(
      PSTNMediaEvent(Event::eMEDIA_START_CMD, endpoint, "call-9", MediaEndpoint::RXTX_DIRECTION));
  ASSERT_EQ(mediaState(), "CONFIGURING");
  engineEvent(Event::eCALLENG_MEDIA_STOPPED);
  EXPECT_TRUE(channelLogged(logs, WARN, "unexpected event (eCALLENG_MEDIA_STOPPED) in state WAITING_FOR_PSTN_CALL"));
  // As the media machine was started by hand, it is also stopped by hand before the test ends.
  channel.getMediaStateMachine().processEvent(PSTNEventImpl(Event::eMEDIA_STOP_SM));
}

TEST(PSTNInboundCallAutoAccept, TheConfiguredTimeOutAcceptsTheCallOnItsOwn) {
  struct Case {
    std::optional<int> value;
    bool timer;
    LogLevel level;
    const char* line;
  };
  // Only a positive value arms the timer. Zero and negative values are logged as errors and then
  // treated like no value at all.
  const std::vector<Case> cases = {
      {1500, true, DEBUG, "Setting auto-accept timeout to: 1500 ms"},
      {0, false, ERROR, "0 : invalid value for quorvel.pstn.acceptTimeoutMs"},
      {-5, false, ERROR, "-5 : invalid value for quorvel.pstn.acceptTimeoutMs"},
      {std::nullopt, false, DEBUG, "Not setting auto-accept timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::to_string(*c.value) : "unset");
    ChannelBench t(PSTNChannel::BIDIR, c.value);
    bool found = false;
    // The line is looked for before rest(), because the setting is reported while the channel is
    // being built.
    for (const std::string& line : t.logs.messages(c.level)) found = found || line == c.line;
    EXPECT_TRUE(found) << c.line;
    t.rest();
    t.offer();
    ASSERT_EQ(t.netIf.timers.m_timers.size(), c.timer ? 1U : 0U);
    if (!c.timer) continue;
    const long id = t.netIf.timers.m_timers.begin()->first;
    // 1500 ms is one second plus 500000 microseconds, the two parts ACE_Time_Value takes.
    EXPECT_EQ(t.netIf.timers.m_delays.at(id), ACE_Time_Value(1, 500000));
    t.netIf.timers.fire(id);
    EXPECT_EQ(t.board->count("acceptCall(1)"), 1);   // no media yet
    EXPECT_EQ(t.state(), "ACCEPTING_PSTN_ACCEPTED_PSTN");
    t.event(Event::eBOARD_CALL_ACCEPTED);
    EXPECT_EQ(t.state(), "ACCEPTED_PSTN");
    // The engine's acceptance comes after the board has already accepted on the timer, and still
    // moves the call on to CALLENG_ACCEPTED.
    t.engineEvent(Event::eCALLENG_INVITE_ACCEPTED);
    EXPECT_EQ(t.state(), "CALLENG_ACCEPTED");
  }
}

// The ring type of an auto-accept depends on the media when the timer fires: 2 with early media
// running, and 1 without, as in the test above.
TEST(PSTNInboundCallAutoAccept, RingsType2OnceEarlyMediaRuns) {
  ChannelBench t(PSTNChannel::BIDIR, 1500);
  t.rest();
  t.offer();
  t.startMedia();
  ASSERT_EQ(t.netIf.timers.m_timers.size(), 1U);
  t.netIf.timers.fire(t.netIf.timers.m_timers.begin()->first);
  EXPECT_EQ(t.board->count("acceptCall(2)"), 1);
  EXPECT_EQ(t.state(), "ACCEPTING_PSTN_ACCEPTED_PSTN");
}

// Each answering state waits 300 s for the engine or the board.
TEST(PSTNInboundCallTimers, AnAnswerThatNeverComesHangsUpAndRejects) {
  struct Case {
    const char* state;
    Event::EventType engine;   // eINVALID: auto-accepted instead
  };
  for (const Case& c : {Case{"ACCEPTED_PSTN", Event::eINVALID}, Case{"CALLENG_ACCEPTED", Event::eCALLENG_INVITE_ACCEPTED},
                        Case{"CALLENG_CONNECTED", Event::eCALLENG_REMOTE_CONNECTED}}) {
    SCOPED_TRACE(c.state);
    ChannelBench t(PSTNChannel::BIDIR, c.engine == Event::eINVALID ? std::optional<int>(1500) : std::nullopt);
    t.rest();
    t.offer();
    if (c.engine == Event::eINVALID) {
      t.netIf.timers.fire(t.netIf.timers.m_timers.begin()->first);
    } else {
      t.engineEvent(c.engine);
    }
    t.event(Event::eBOARD_CALL_ACCEPTED);
    ASSERT_EQ(t.state(), c.state);
    // The timer is fired by hand, so the test doesn't wait the real time.
    t.fireStateTimer();
    EXPECT_TRUE(channelLogged(t.logs, ERROR, std::string("timeout in state ") + c.state));
    EXPECT_EQ(t.netIf.inbound.calls.back(), "remoteHungUp");
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.board->count("dropCall(3)"), 1);
  }
}

// The line hangs up or the board fails before the call is connected.
TEST(PSTNInboundCallEnds, TheBoardEndingTheCallTellsTheEngineInEveryAnsweringState) {
  struct Case {
    const char* state;
    Event::EventType boardEvent;
    bool told;
  };
  const std::vector<Case> cases = {
      {"DETECTED_PSTN", Event::eBOARD_CALL_DISCONNECTED, false},   // no call yet
      {"CALLENG_INVITED", Event::eBOARD_CALL_DISCONNECTED, true},
      {"ACCEPTING_PSTN_CALLENG_ACCEPTED", Event::eBOARD_CALL_DISCONNECTED, true},
      {"ACCEPTING_PSTN_CALLENG_ACCEPTED", Event::eBOARD_CMD_FAILURE, true},
      {"ACCEPTING_PSTN_CALLENG_CONNECTED", Event::eBOARD_CALL_DISCONNECTED, true},
      {"ACCEPTING_PSTN_ACCEPTED_PSTN", Event::eBOARD_CMD_FAILURE, true},
      {"ACCEPTED_PSTN", Event::eBOARD_CMD_FAILURE, true},
      {"CALLENG_ACCEPTED", Event::eBOARD_CALL_DISCONNECTED, true},
      {"CALLENG_CONNECTED", Event::eBOARD_CMD_FAILURE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + PSTNEvent::getEventTypeString(c.boardEvent));
    const std::string state = c.state;
    ChannelBench t(PSTNChannel::BIDIR, 1500);
    t.rest();
    if (state == "DETECTED_PSTN") {
      t.event(Event::eBOARD_CALL_DETECTED);
    } else {
      t.offer();
    }
    // The steps are chosen from parts of the state's name. "ACCEPTING_PSTN_ACCEPTED_PSTN" contains
    // "ACCEPTED_PSTN", so the timer is fired and the case stops there, while "ACCEPTED_PSTN" also
    // gets the board's confirmation below. A state added to the table must fit these patterns.
    if (state.find("CALLENG_ACCEPTED") != std::string::npos) t.engineEvent(Event::eCALLENG_INVITE_ACCEPTED);
    if (state.find("CALLENG_CONNECTED") != std::string::npos) t.engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
    if (state.find("ACCEPTED_PSTN") != std::string::npos) t.netIf.timers.fire(t.netIf.timers.m_timers.begin()->first);
    if (!state.starts_with("ACCEPTING") && state != "DETECTED_PSTN" && state != "CALLENG_INVITED") {
      t.event(Event::eBOARD_CALL_ACCEPTED);
    }
    ASSERT_EQ(t.state(), state);
    t.event(c.boardEvent);
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.board->count("dropCall()"), 1);
    // The check for an empty list comes first because calling back() on an empty vector is
    // undefined, and the DETECTED_PSTN case makes no engine call.
    EXPECT_EQ(!t.netIf.inbound.calls.empty() && t.netIf.inbound.calls.back() == "remoteHungUp", c.told);
    t.event(Event::eBOARD_CALL_DROPPED);
    EXPECT_EQ(t.state(), "WAITING_FOR_PSTN_CALL");
  }
}

// A stop waits in DROP_PSTN for the board's confirmation, while a kill asks for the same drop but
// goes to FINAL without waiting.
TEST(PSTNInboundCallEnds, StopReleasesIntoFinalAndKillEndsAtOnce) {
  struct Case {
    const char* state;
    Event::EventType type;
    const char* after;    // the state right after
    const char* drop;     // asked of the board on the way
  };
  // The drop depends on how far the call got: it is a reject, dropCall(3), up to and including the
  // pending accept, and a plain dropCall() in CALLENG_CONNECTED.
  const std::vector<Case> cases = {
      {"DETECTED_PSTN", Event::eSTOP, "DROP_PSTN", "dropCall(3)"},
      {"DETECTED_PSTN", Event::eKILL, "FINAL", "dropCall(3)"},
      {"CALLENG_INVITED", Event::eSTOP, "DROP_PSTN", "dropCall(3)"},
      {"CALLENG_INVITED", Event::eKILL, "FINAL", "dropCall(3)"},
      {"ACCEPTING_PSTN_CALLENG_CONNECTED", Event::eKILL, "FINAL", "dropCall(3)"},
      {"CALLENG_CONNECTED", Event::eSTOP, "DROP_PSTN", "dropCall()"},
      {"CALLENG_CONNECTED", Event::eKILL, "FINAL", "dropCall()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + PSTNEvent::getEventTypeString(c.type));
    const std::string state = c.state;
    ChannelBench t;
    t.rest();
    if (state == "DETECTED_PSTN") {
      t.event(Event::eBOARD_CALL_DETECTED);
    } else {
      t.offer();
    }
    if (state != "DETECTED_PSTN" && state != "CALLENG_INVITED") t.engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
    if (state == "CALLENG_CONNECTED") t.event(Event::eBOARD_CALL_ACCEPTED);
    ASSERT_EQ(t.state(), state);
    t.engineEvent(c.type);
    EXPECT_EQ(t.state(), c.after);
    EXPECT_EQ(t.board->count(c.drop), 1);
    if (std::string(c.after) == "DROP_PSTN") {
      t.event(Event::eBOARD_CALL_DROPPED);
      // After a stop the same confirmation that elsewhere returns the line to waiting ends in
      // FINAL.
      EXPECT_EQ(t.state(), "FINAL");
    }
  }
}

TEST_F(PSTNInboundCall, OutOfServiceEndsAnInvitedCallAndIsCarriedOutOnceIdle) {
  rest();
  offer();
  // The request ends the call first and is remembered through the drop. Once the board confirms
  // the drop, the channel goes on to GOING_OUT_OF_SERVICE instead of waiting for calls.
  op(Event::ePUT_CHANNEL_OUT_OF_SERVICE);
  EXPECT_EQ(state(), "DROP_PSTN");
  EXPECT_EQ(netIf.inbound.calls.back(), "remoteHungUp");
  EXPECT_EQ(board->count("dropCall(3)"), 1);
  event(Event::eBOARD_CALL_DROPPED);
  EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE");
  event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
  // The completion is checked after the board has confirmed the channel out of service, and must
  // be there exactly once, as a success.
  EXPECT_EQ(completions(), Strings{"B1C1:ok"});
}

}  // namespace
}  // namespace Quorvel
