// The outbound call on one channel machine over stand-ins: the checks of
// the invite, the board's progress and failures, glare, the ends of the
// attempt and the second channel of a two-channel transfer.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelBench.h"
#include "PSTNBoardChannel.h"
#include "PSTNLegInfoEvent.h"

namespace Quorvel {
namespace {

using Testing::CallRecord;
using Testing::ChannelBench;
using Testing::channelLogCount;
using Testing::channelLogged;
using Testing::RecordingCallOut;
using Testing::Strings;

constexpr const char* kOutState[] = {"CALLING_PSTN", "PSTN_RINGING"};

// An outbound channel with a call placed, in CALLING_PSTN or, alerted, in
// PSTN_RINGING.
struct OutboundBench : ChannelBench {
  // The channel must be at rest before it is dialled. The alerting event is sent only for
  // "PSTN_RINGING", and it leaves inviteAccepted(1) in the engine's calls; afterAlerting() takes
  // that out again.
  explicit OutboundBench(const std::string& where = "CALLING_PSTN",
                         PSTNChannel::Direction direction = PSTNChannel::OUT)
      : ChannelBench(direction) {
    rest();
    dial(call);
    if (where == "PSTN_RINGING") event(Event::eBOARD_ALERTING);
  }
  // Sends the failure together with its reason, unlike event(eBOARD_CMD_FAILURE), which carries
  // none and is asserted.
  bool fail(ConnectionFailureEnum kind) {
    return channel.processEvent(PSTNBoardChannel::MakeCallFailureEvent("B1C1", ConnectionFailureType(kind)));
  }
  // What the engine hears of a failure in that state.
  static std::string told(const std::string& where, int failure) {
    // An invite can be rejected only until it has been accepted, and alerting accepts it. Failure
    // 21 is therefore inviteRejected(21) in CALLING_PSTN and remoteConnectionFailed(21) in
    // PSTN_RINGING.
    return (where == "CALLING_PSTN" ? "inviteRejected(" : "remoteConnectionFailed(") + std::to_string(failure) + ")";
  }
  // The engine's calls after the alerting, if any.
  Strings afterAlerting() const {
    // Removes a leading inviteAccepted(1), so one expected list serves both states. An
    // inviteAccepted(2) from remote alerting would stay in.
    Strings calls = call.calls;
    if (!calls.empty() && calls.front() == "inviteAccepted(1)") calls.erase(calls.begin());
    return calls;
  }
};

// ---- The invite

TEST(PSTNOutboundInvite, OnlyDialableNumbersReachTheBoard) {
  struct Case {
    std::optional<std::string> number;   // none: the leg has no number
    const char* rejected;                // nullptr: dialled
    LogLevel level;
    const char* line;
  };
  const char* invalid = "Invalid phone number to call. Leg info ";
  // Digits, a leading plus, star, hash, the letters A to D and commas are dialled. A percent sign,
  // an exclamation mark, a W, a second plus, a blank or an ampersand rejects the whole number with
  // 5; nothing is stripped to make it fit. A leg without any number is a routing error, and it
  // gets 3 and an ERROR line instead.
  const std::vector<Case> cases = {
      {std::nullopt, "inviteRejected(3)", ERROR,
       "Out leg parameter pstn.out.phoneNumber not set for pstn outbound_interface . Verify your routing rules."},
      {"%0", "inviteRejected(5)", WARN, invalid},
      {"%01", "inviteRejected(5)", WARN, invalid},   // a dial-string command
      {"555!1", "inviteRejected(5)", WARN, invalid},
      {"12W3", "inviteRejected(5)", WARN, invalid},
      {"+1+2", "inviteRejected(5)", WARN, invalid},
      {"555 1234", "inviteRejected(5)", WARN, invalid},
      {"5551234&", "inviteRejected(5)", WARN, invalid},
      {"", nullptr, INFO, "pstn.out.phoneNumber = "},
      {"+15551234", nullptr, INFO, "pstn.out.phoneNumber = +15551234"},
      {"*72#ABCD", nullptr, INFO, "pstn.out.phoneNumber = *72#ABCD"},
      {"9,,5551234", nullptr, INFO, "pstn.out.phoneNumber = 9,,5551234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number ? "\"" + *c.number + "\"" : std::string("no number"));
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    ASSERT_TRUE(t.dial(t.call, "call-1", c.number ? c.number->c_str() : nullptr));
    EXPECT_TRUE(channelLogged(t.logs, c.level, c.line));
    if (c.rejected != nullptr) {
      EXPECT_EQ(t.call.calls, Strings{c.rejected});
      EXPECT_EQ(t.state(), "IDLE");
      EXPECT_EQ(t.board->requests, (Strings{"initialize", "callStart call-1", "callEnd"}));   // nothing asked
      EXPECT_TRUE(t.call.destroyed);
      // The call was counted when it was bound to the channel, so a rejection has to take it off
      // again.
      EXPECT_EQ(t.netIf.activeCalls(), 0);
    } else {
      // Sending makeCall tells the engine nothing yet; the first word comes with the board's
      // alerting, answer or failure.
      EXPECT_TRUE(t.call.calls.empty());
      EXPECT_EQ(t.state(), "CALLING_PSTN");
      EXPECT_EQ(t.status(), "DIALING");
      EXPECT_EQ(t.board->count("makeCall(" + *c.number + ")"), 1);
    }
    EXPECT_TRUE(t.assertions().empty());
  }
}

TEST(PSTNOutboundInvite, TheCallIsLoggedWithItsChannelNumberAndAni) {
  for (const std::optional<std::string>& ani : {std::optional<std::string>("0123"), std::optional<std::string>()}) {
    SCOPED_TRACE(ani.value_or("no ANI"));
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    // The steps of a dial are done by hand to control the ANI: the call is bound to the channel
    // first, and the invite with its leg follows.
    t.channel.initOutCall(new RecordingCallOut(t.call), "call-1", PSTNStateMachine::ProxyData(&t.netIf.container, 7, true));
    CallLegInfoImpl leg;
    leg.setStringParameter("pstn.out.phoneNumber", "5551234");
    if (ani) leg.setStringParameter("pstn.out.ani", ani->c_str());
    t.channel.processEvent(PSTNLegInfoEvent(Event::eCALLENG_INVITE, leg));
    EXPECT_TRUE(channelLogged(t.logs, INFO, " Using channelName \"B1C1\" for pstn out"));
    EXPECT_TRUE(channelLogged(t.logs, INFO, "pstn.out.phoneNumber = 5551234"));
    EXPECT_TRUE(channelLogged(t.cdr, INFO, "Outgoing Leg DNIS = 5551234"));
    // A leg without an ANI is still recorded, with "unknown-ani" in its place.
    EXPECT_TRUE(channelLogged(t.cdr, INFO, "Outgoing Leg ANI = " + ani.value_or("unknown-ani")));
  }
}

// Covers two ways to fail before the board has a call: it refuses makeCall, or the invite comes as
// a plain event without leg information. The engine hears the same rejection for both, but only
// the plain event is asserted.
TEST(PSTNOutboundInvite, ARefusedMakeCallOrAnInviteWithoutLegRejectsAtOnce) {
  for (bool withLeg : {true, false}) {
    SCOPED_TRACE(withLeg ? "board refuses" : "no leg information");
    ChannelBench t(PSTNChannel::OUT);
    t.board->refuse = {"makeCall"};
    t.rest();
    t.channel.initOutCall(new RecordingCallOut(t.call), "call-1", PSTNStateMachine::ProxyData(&t.netIf.container, 7, true));
    if (withLeg) {
      t.invite("5551234");
    } else {
      t.engineEvent(Event::eCALLENG_INVITE);
    }
    EXPECT_EQ(t.call.calls, Strings{"inviteRejected(3)"});
    EXPECT_EQ(t.state(), "IDLE");
    // No call was ever set up on the board, so there is none to drop. Both forms of the request
    // are added up, so neither may occur.
    EXPECT_EQ(t.board->count("dropCall()") + t.board->count("dropCall(3)"), 0);
    EXPECT_EQ(t.netIf.activeCalls(), 0);
    EXPECT_EQ(t.assertions().size(), withLeg ? 0U : 1U);
    // The channel is back in IDLE at once, and a timer left from the attempt could fire into the
    // next call.
    EXPECT_TRUE(t.netIf.timers.m_timers.empty());
  }
}

// ---- Progress

TEST(PSTNOutboundProgress, AlertingThenAnswerConnectsWithTheBoardsConnectionType) {
  // An answer may come without any alerting before it. The engine then gets remoteConnected as its
  // first call, and the channel goes from CALLING_PSTN straight to CONNECTED.
  for (bool alerted : {true, false}) {
    SCOPED_TRACE(alerted ? "alerted" : "answered at once");
    OutboundBench t;
    if (alerted) {
      EXPECT_TRUE(t.event(Event::eBOARD_ALERTING));
      EXPECT_EQ(t.state(), "PSTN_RINGING");
      EXPECT_EQ(t.status(), "RINGING");
      EXPECT_EQ(t.mediaState(), "IDLE");   // no early media
    }
    EXPECT_TRUE(t.channel.processEvent(PSTNBoardChannel::ConnectionEvent("B1C1", Call::PAMD_CONNECT)));
    EXPECT_EQ(t.state(), "CONNECTED");
    Strings expected = {"remoteConnected"};
    if (alerted) expected.insert(expected.begin(), "inviteAccepted(1)");
    EXPECT_EQ(t.call.calls, expected);
    // PAMD_CONNECT comes from the board's event and must reach the engine unchanged.
    EXPECT_EQ(t.call.connectionType, Call::PAMD_CONNECT);
    EXPECT_TRUE(t.assertions().empty());
  }
}

// Remote alerting is accepted with 2, where plain alerting gives 1, and it is the kind that brings
// up media before the answer. The media callback is requested for the channel and call together.
TEST(PSTNOutboundProgress, RemoteAlertingStartsTheEarlyMediaOnce) {
  OutboundBench t;
  EXPECT_TRUE(t.event(Event::eBOARD_ALERTING_REMOTE));
  EXPECT_EQ(t.call.calls, Strings{"inviteAccepted(2)"});
  EXPECT_EQ(t.state(), "PSTN_RINGING");
  EXPECT_EQ(t.endpointCalls(), Strings{"configure(RXTX_DIRECTION)"});
  EXPECT_EQ(t.netIf.mediaCallbackRequests, Strings{"B1C1 call-1"});
  EXPECT_TRUE(t.mediaUp());
  EXPECT_TRUE(channelLogged(t.logs, DEBUG, "Early media correctly started"));
  // A repeat in PSTN_RINGING is only warned about. The lists compared below show no second
  // acceptance and no second configure.
  t.event(Event::eBOARD_ALERTING_REMOTE);
  EXPECT_TRUE(channelLogged(t.logs, WARN, "unexpected event (eBOARD_ALERTING_REMOTE"));
  EXPECT_EQ(t.state(), "PSTN_RINGING");
  EXPECT_EQ(t.call.calls, Strings{"inviteAccepted(2)"});
  EXPECT_EQ(t.endpointCalls(), (Strings{"configure(RXTX_DIRECTION)", "start(RXTX_DIRECTION)"}));
}

// The incoming call wins the line in both forms of glare. A detected call takes the channel to
// DETECTED_PSTN, where the offer is still to come; an offered one goes straight to
// CALLENG_INVITED.
TEST(PSTNOutboundProgress, GlareHandsTheLineToTheIncomingCall) {
  struct Case {
    bool offered;   // else only detected
    const char* inbound;
  };
  for (const Case& c : {Case{false, "DETECTED_PSTN"}, Case{true, "CALLENG_INVITED"}}) {
    SCOPED_TRACE(c.inbound);
    // BIDIR, since the same channel carries the outbound attempt first and then the incoming call.
    OutboundBench t("CALLING_PSTN", PSTNChannel::BIDIR);
    if (c.offered) {
      t.offer();
    } else {
      t.event(Event::eBOARD_CALL_DETECTED);
    }
    EXPECT_TRUE(channelLogged(
        t.logs, INFO, "Failed to make outbound pstn call : Glare detected (already handling incoming call)"));
    // The outbound call is rejected with 2 and let go, without its own drop being awaited: the
    // line already belongs to the other call.
    EXPECT_EQ(t.call.calls, Strings{"inviteRejected(2)"});
    EXPECT_TRUE(t.call.destroyed);
    EXPECT_EQ(t.netIf.done, Strings{"call-1@B1C1"});
    EXPECT_EQ(t.state(), c.inbound);
    if (!c.offered) t.offer();   // the detected call goes on as from WAITING_FOR_PSTN_CALL
    EXPECT_EQ(t.state(), "CALLENG_INVITED");
    EXPECT_EQ(t.netIf.inbound.calls, Strings{"invite B1C1 unknown-ani unknown-dnis"});
    // One call, not two: the failed attempt has been taken off the count and the incoming call
    // added.
    EXPECT_EQ(t.netIf.activeCalls(), 1);
    EXPECT_TRUE(t.assertions().empty());
  }
}

// A late report of the board, as when a call is released while its early
// media is on the way: no fault, so no warning.
TEST(PSTNOutboundProgress, ABoardMediaStartWithoutACallOrDuringTheReleaseStartsNothing) {
  for (bool releasing : {false, true}) {
    SCOPED_TRACE(releasing ? "during the release" : "no call");
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    if (releasing) {
      t.dial(t.call);
      t.engineEvent(Event::eCALLENG_HANGUP);
      // Without a confirmation from the board the channel stays in DROP_PSTN, which is the moment
      // this case needs.
      ASSERT_EQ(t.state(), "DROP_PSTN");
    }
    // The event counts as handled, although it starts nothing and is only noted at DEBUG level.
    EXPECT_TRUE(t.event(Event::eMEDIA_START_CMD));
    EXPECT_TRUE(channelLogged(t.logs, DEBUG, "ignoring eMEDIA_START_CMD"));
    EXPECT_EQ(t.logs.messages(WARN), Strings{});
    EXPECT_TRUE(t.netIf.mediaCallbackRequests.empty());
    // No media proxy may be bound here, as no later end of a call would be there to release it.
    EXPECT_FALSE(t.channel.getMediaProxyData().proxyActive());
    EXPECT_EQ(t.mediaState(), "IDLE");
    EXPECT_TRUE(t.call.calls.empty());   // no early media announced
    EXPECT_TRUE(t.assertions().empty());
  }
}

// ---- Failures

TEST(PSTNOutboundFailure, EachBoardFailureIsLoggedAndReachesTheEngineAsItCame) {
  struct Case {
    ConnectionFailureEnum kind;
    LogLevel level;
    const char* text;
  };
  const std::string on = "Failed to make outbound pstn call on channel B1C1 : ";
  const std::string plain = "Failed to make outbound pstn call : ";
  const std::string unexpected = "unexpected makeCall failure : ";
  const std::vector<Case> cases = {
      {UNDEF_CONN_FAILURE, WARN, "unexpected makeCall failure : UNDEF_CONN_FAILURE"},
      {BUSY_CONN_FAILURE, INFO, "Failed to make outbound pstn call : Remote party is busy"},
      {NO_RESOURCE_CONN_FAILURE, INFO, "Failed to make outbound pstn call : All trunks are busy"},
      {REJECT_CONN_FAILURE, WARN, "Failed to make outbound pstn call : Call was rejected (no reason given)"},
      {NO_ANSWER_CONN_FAILURE, INFO, "Failed to make outbound pstn call : Timeout waiting for answer"},
      {INVALID_NUMBER_CONN_FAILURE, WARN,
       "Failed to make outbound pstn call on channel B1C1 : INVALID_NUMBER_CONN_FAILURE"},
      {NO_MATCHING_RULE_CONN_FAILURE, WARN, "unexpected makeCall failure : NO_MATCHING_RULE_CONN_FAILURE"},
      {PHYSICAL_LINK_CONN_FAILURE, WARN, "unexpected makeCall failure : PHYSICAL_LINK_CONN_FAILURE"},
      {SERVER_SHUTTING_DOWN_CONN_FAILURE, WARN, "unexpected makeCall failure : SERVER_SHUTTING_DOWN_CONN_FAILURE"},
      {GLARE_CONN_FAILURE, INFO, "Failed to make outbound pstn call : Glare detected (incoming call on the line)"},
      {NO_DIALTONE_CONN_FAILURE, WARN, "Failed to make outbound pstn call on channel B1C1 : NO_DIALTONE_FAILURE"},
      {NO_RINGBACK_CONN_FAILURE, WARN, "Failed to make outbound pstn call on channel B1C1 : NO_RINGBACK_FAILURE"},
      {CALL_PROGRESS_STOPPED_CONN_FAILURE, WARN,
       "Failed to make outbound pstn call on channel B1C1 : CALL_PROGRESS_STOPPED_FAILURE"},
      {PSTN_PROTOCOL_CONN_FAILURE, WARN, "Failed to make outbound pstn call : Protocol Failure"},
      {SIT_NO_CIRCUIT_FOUND_CONN_FAILURE, INFO,
       "Failed to make outbound pstn call: No Circuit Found Special Information Tone (SIT) detected"},
      {SIT_OPERATOR_INTERCEPT_CONN_FAILURE, INFO,
       "Failed to make outbound pstn call: Operator Intercept or Vacant Code Special Information Tones (SIT) detected "
       "(disconnected/changed number, invalid/recently split area code)"},
      {SIT_VACANT_CIRCUIT_CONN_FAILURE, INFO,
       "Failed to make outbound pstn call: Operator Intercept or Vacant Code Special Information Tones (SIT) detected "
       "(disconnected/changed number, invalid/recently split area code)"},
      {SIT_REORDER_CONN_FAILURE, INFO,
       "Failed to make outbound pstn call: Reorder (System Busy)  Special Information Tone (SIT) detected"},
      {SIT_INEFFECTIVE_OTHER_CONN_FAILURE, WARN, "unexpected makeCall failure : SIT_INEFFECTIVE_OTHER_CONN_FAILURE"},
      {SIT_UNKNOWN_CONN_FAILURE, WARN,
       "Failed to make outbound pstn call on channel B1C1 : Special Information Tones (SIT) other than NC/IC/VC/RO "
       "detected (Temporary PSTN network congestion/problem)"},
      {TRANSFER_LEG_A_HUNGUP_CONN_FAILURE, WARN, "unexpected makeCall failure : TRANSFER_LEG_A_HUNGUP_CONN_FAILURE"},
      {UNKNOWN_CONN_FAILURE, WARN, "unexpected makeCall failure : UNKNOWN_CONN_FAILURE"},
      {static_cast<ConnectionFailureEnum>(99), WARN, "unexpected makeCall failure : ???"},
  };
  for (const char* where : kOutState) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(where) + " " + std::to_string(c.kind));
      OutboundBench t(where);
      EXPECT_TRUE(t.fail(c.kind));
      // Counted, not just searched for, so a failure logged twice fails the test.
      EXPECT_EQ(channelLogCount(t.logs, c.level, c.text), 1);
      // The engine gets the board's number untouched. For 99 that is inviteRejected(99) while
      // dialling and remoteConnectionFailed(99) once ringing.
      EXPECT_EQ(t.afterAlerting(), Strings{OutboundBench::told(where, c.kind)});
      EXPECT_EQ(t.state(), "DROP_PSTN");
      EXPECT_EQ(t.board->count("dropCall(3)"), 1);   // REJECT whatever the board said
      // The line is free only when the board confirms the drop; until then the channel stays in
      // DROP_PSTN and takes no new call.
      t.event(Event::eBOARD_CALL_DROPPED);
      EXPECT_EQ(t.state(), "IDLE");
      EXPECT_EQ(t.netIf.activeCalls(), 0);
    }
  }
}

TEST(PSTNOutboundFailure, BoardReportsWithoutTheirDetailAreAsserted) {
  for (const char* where : kOutState) {
    SCOPED_TRACE(where);
    {
      // The answer without its connection type changes nothing.
      OutboundBench t(where);
      // An answer without its type is refused and the attempt goes on, so the real answer can
      // still follow.
      EXPECT_FALSE(t.event(Event::eBOARD_CONNECTED));
      EXPECT_EQ(t.state(), where);
      EXPECT_EQ(t.afterAlerting(), Strings{});
      ASSERT_EQ(t.assertions().size(), 1U);
      EXPECT_NE(t.assertions().front().find("pConnectionEvent != 0"), std::string::npos);
    }
    // A line lost before the answer, or a failure without its reason, still
    // ends the attempt: the engine would wait for the timer otherwise.
    for (Event::EventType type : {Event::eBOARD_CALL_DISCONNECTED, Event::eBOARD_CMD_FAILURE}) {
      SCOPED_TRACE(PSTNEvent::getEventTypeString(type));
      OutboundBench t(where);
      t.event(type);
      // With no reason to pass on, REJECT_CONN_FAILURE stands in for it, both towards the engine
      // and in the drop.
      EXPECT_EQ(t.afterAlerting(), Strings{OutboundBench::told(where, REJECT_CONN_FAILURE)});
      EXPECT_EQ(t.state(), "DROP_PSTN");
      EXPECT_EQ(t.board->count("dropCall(3)"), 1);
      EXPECT_EQ(t.assertions().size(), type == Event::eBOARD_CALL_DISCONNECTED ? 2U : 1U);
    }
  }
}

// ---- The end of the attempt

TEST(PSTNOutboundEnd, EachEndTellsTheEngineAndReleasesTheLine) {
  struct Case {
    Event::EventType type;
    std::optional<int> told;   // the failure the engine hears, if any
    const char* drop;
    const char* after;         // once the board confirms the drop
  };
  // A hang-up comes from the engine itself, so it is told nothing back, while the other three ends
  // are news to it. Only the media failure puts a code into the drop. A stop or a kill ends in
  // FINAL, where a channel whose call merely ended returns to IDLE.
  const std::vector<Case> cases = {
      {Event::eCALLENG_HANGUP, std::nullopt, "dropCall()", "IDLE"},
      {Event::eSTOP, UNKNOWN_CONN_FAILURE, "dropCall()", "FINAL"},
      {Event::eCALLENG_MEDIA_FAILED, UNKNOWN_CONN_FAILURE, "dropCall(21)", "IDLE"},
      {Event::eKILL, UNKNOWN_CONN_FAILURE, "dropCall()", "FINAL"},
  };
  for (const char* where : kOutState) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(where) + " " + PSTNEvent::getEventTypeString(c.type));
      OutboundBench t(where);
      t.engineEvent(c.type);
      EXPECT_EQ(t.afterAlerting(), c.told ? Strings{OutboundBench::told(where, *c.told)} : Strings{});
      EXPECT_EQ(t.board->count(c.drop), 1);
      // A kill does not wait for the board: the drop is requested and the channel is in FINAL at
      // once. The other ends need the confirmation first.
      if (c.type != Event::eKILL) {
        EXPECT_EQ(t.state(), "DROP_PSTN");
        t.event(Event::eBOARD_CALL_DROPPED);
      }
      EXPECT_EQ(t.state(), c.after);
      EXPECT_EQ(t.netIf.activeCalls(), 0);
      // Whatever ended the call, the channel must let go of its proxy to the engine, or the call
      // could not be destroyed.
      EXPECT_FALSE(t.channel.getCallEngProxyData().proxyActive());
      EXPECT_TRUE(t.call.destroyed);
      EXPECT_TRUE(t.assertions().empty());
      if (std::string(c.after) == "FINAL") EXPECT_EQ(t.netIf.finals, Strings{"B1C1"});
    }
  }
}

// The timeout is told as remoteHungUp in both states, not as a rejection or a failed connection,
// so told() does not apply here. The line is then dropped with the reject code.
TEST(PSTNOutboundEnd, NoAnswerForThreeHundredSecondsHangsUpWithReject) {
  for (const char* where : kOutState) {
    SCOPED_TRACE(where);
    OutboundBench t(where);
    t.fireStateTimer();
    EXPECT_TRUE(channelLogged(t.logs, ERROR, std::string("timeout in state ") + where));
    EXPECT_EQ(t.afterAlerting(), Strings{"remoteHungUp"});
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.board->count("dropCall(3)"), 1);
  }
}

// While dialling, the operation is only remembered, which the star in "DIALING*" shows, and it
// takes effect when the call ends. Once ringing, it ends the call itself with failure 21.
TEST(PSTNOutboundEnd, OutOfServiceWaitsWhileDialingAndEndsTheCallOnceRinging) {
  for (const char* where : kOutState) {
    SCOPED_TRACE(where);
    OutboundBench t(where);
    t.op(Event::ePUT_CHANNEL_OUT_OF_SERVICE);
    const bool dialing = std::string(where) == "CALLING_PSTN";
    if (dialing) {
      EXPECT_EQ(t.state(), "CALLING_PSTN");
      EXPECT_EQ(t.status(), "DIALING*");
      EXPECT_TRUE(t.call.calls.empty());
      // Nothing else would end the call while dialling, so the engine hangs up to let the waiting
      // operation proceed.
      t.engineEvent(Event::eCALLENG_HANGUP);
    } else {
      EXPECT_EQ(t.afterAlerting(), Strings{"remoteConnectionFailed(21)"});
    }
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.board->count("dropCall()"), 1);
    t.event(Event::eBOARD_CALL_DROPPED);
    // The remembered operation is picked up here: instead of IDLE, the confirmed drop leads on to
    // GOING_OUT_OF_SERVICE.
    EXPECT_EQ(t.state(), "GOING_OUT_OF_SERVICE");
    t.event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
    EXPECT_EQ(t.state(), "OUT_OF_SERVICE");
    // The operator is answered once, and only after the board has confirmed that the channel is
    // out of service.
    EXPECT_EQ(t.completions(), Strings{"B1C1:ok"});
  }
}

// ---- The second channel of a two-channel transfer

TEST(PSTNOutboundTwoChannel, TheSecondChannelTransfersAtItsSupervisionPoint) {
  struct Case {
    PSTN::TransferSupervision supervision;
    bool boardAgrees;
    const char* afterInvite;   // state
    const char* afterAlert;    // state, nullptr when no alerting is sent
    Strings outLeg;            // after inviteProceeding
  };
  // Blind supervision transfers as soon as makeCall has been sent, alert supervision when the far
  // end alerts, and connect supervision is still waiting when this test ends. A refusal reaches
  // the engine in the form that fits the moment: inviteRejected(3) before the alerting,
  // remoteConnectionFailed(3) after it.
  const std::vector<Case> cases = {
      {PSTN::BLIND_SUPERVISION, true, "DROP_PSTN", nullptr, {}},
      {PSTN::BLIND_SUPERVISION, false, "DROP_PSTN", nullptr, {"inviteRejected(3)"}},
      {PSTN::ALERT_SUPERVISION, true, "CALLING_PSTN", "DROP_PSTN", {"inviteAccepted(1)"}},
      {PSTN::ALERT_SUPERVISION, false, "CALLING_PSTN", "DROP_PSTN", {"inviteAccepted(1)", "remoteConnectionFailed(3)"}},
      {PSTN::CONNECT_SUPERVISION, true, "CALLING_PSTN", "PSTN_RINGING", {"inviteAccepted(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PSTN::getTransferSupervision(c.supervision)) + (c.boardAgrees ? "" : " refused"));
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    ASSERT_TRUE(t.bindTransfer(c.supervision));
    if (!c.boardAgrees) t.board->refuse = {"twoChannelTransfer"};
    t.invite("5551234");
    EXPECT_EQ(t.state(), c.afterInvite);
    if (c.afterAlert != nullptr) {
      // Checked ahead of the alerting, so a transfer requested too early is not mistaken for one
      // made on time.
      EXPECT_EQ(t.board->count("twoChannelTransfer(3 B2C1)"), 0);
      t.event(Event::eBOARD_ALERTING);
      EXPECT_EQ(t.state(), c.afterAlert);
    }
    const bool transfers = c.supervision != PSTN::CONNECT_SUPERVISION;
    EXPECT_EQ(t.board->count("twoChannelTransfer(3 B2C1)"), transfers ? 1 : 0);
    // The second call is released whether the board agreed to the transfer or not; only the log
    // line and what the engine hears differ.
    if (transfers) {
      // makeCall first, the transfer after it, then the second call released.
      EXPECT_EQ(t.board->requests.back(), "dropCall()");
      // A missing transfer would put the second search at the end of the list and satisfy this
      // comparison, so the count above is needed with it.
      EXPECT_LT(std::find(t.board->requests.begin(), t.board->requests.end(), "makeCall(5551234)"),
                std::find(t.board->requests.begin(), t.board->requests.end(), "twoChannelTransfer(3 B2C1)"));
      EXPECT_EQ(channelLogCount(t.logs, DEBUG, c.boardAgrees ? "PSTN 2 channel transfer succesful"
                                                             : "PSTN 2 channel transfer failed"),
                1);
      t.event(Event::eBOARD_CALL_DROPPED);
      EXPECT_EQ(t.state(), "IDLE");
      EXPECT_EQ(t.netIf.activeCalls(), 0);
    }
    // Every case starts with inviteProceeding, so the table lists only what comes after it.
    Strings outLeg = {"inviteProceeding"};
    outLeg.insert(outLeg.end(), c.outLeg.begin(), c.outLeg.end());
    EXPECT_EQ(t.call.calls, outLeg);
    EXPECT_TRUE(t.assertions().empty());
  }
}

}  // namespace
}  // namespace Quorvel
