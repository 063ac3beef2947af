// The connected call on one channel machine over stand-ins, with the real
// media machine under it: media start and stop, hang-ups from either side,
// stop and kill, channel operations during the call, one-channel transfers
// and the second channel of a two-channel transfer.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>

#include "ChannelBench.h"
#include "PSTNConnectedState.h"
#include "PSTNLegInfoEvent.h"

namespace Quorvel {
namespace {

using Testing::CallRecord;
using Testing::ChannelBench;
using Testing::channelLogged;
using Testing::RecordingCallOut;
using Testing::Strings;

// Matches by prefix, so a recorded call is found whatever its arguments: "oneChannelTransfer"
// counts "oneChannelTransfer(5551234 0 0 2 300.0)" as well as one with another number.
long countStarting(const Strings& texts, const std::string& prefix) {
  return std::count_if(texts.begin(), texts.end(), [&](const std::string& text) { return text.starts_with(prefix); });
}

// Matches the whole text, arguments included, so a start or stop recorded for another direction is
// not counted.
long countOf(const Strings& texts, const std::string& text) { return std::count(texts.begin(), texts.end(), text); }

// The transfer's leg parameters: name, value.
using LegParams = std::vector<std::pair<const char*, const char*>>;

// Adds the steps of a one-channel transfer to the bench. The order matters: the call needs running
// media first, the request then stops that media, and the board is asked once the stop has been
// reported.
struct TransferBench : ChannelBench {
  // A one-channel transfer request for the call, its out leg recorded in
  // `other`.
  void askTransfer(const LegParams& params = {{"pstn.out.phoneNumber", "5551234"}},
                   PSTN::TransferType type = PSTN::ANALOG_HOOK_FLASH_TRANSFER,
                   PSTN::TransferSupervision supervision = PSTN::BLIND_SUPERVISION) {
    // The leg lives only as long as this method, while the transfer goes on until its outcome, so
    // the number and other parameters must be taken over while processEvent runs.
    CallLegInfoImpl leg;
    for (const auto& [name, value] : params) leg.setStringParameter(name, value);
    // No pointer to the new RecordingCallOut is kept here. Tests read what the out leg heard from
    // `other`, which belongs to the bench and stays readable after the call-out is gone.
    channel.processEvent(PSTN1ChannelXferRequest(leg, new RecordingCallOut(other), type, supervision));
  }
  // The call in 1CHXFER with the board asked.
  void transferring(const LegParams& params = {{"pstn.out.phoneNumber", "5551234"}},
                    PSTN::TransferType type = PSTN::ANALOG_HOOK_FLASH_TRANSFER) {
    // Brings the call to MEDIA_STARTED, the state in which a request goes through
    // STOPPING_MEDIA_1CHXFER instead of straight to the board.
    talk();
    askTransfer(params, type);
    EXPECT_EQ(inner(), "CONNECTED::STOPPING_MEDIA_1CHXFER");
    // The state after the stop is left to the caller to check: a number that can be dialled leads
    // to 1CHXFER, one that cannot leads back to STARTING_MEDIA without the board being asked.
    EXPECT_TRUE(mediaDown());
  }
  // A request the board refuses is counted too, as the bench records it before refusing. Zero
  // therefore means that the channel gave up before it reached the board.
  long transfersAsked() const { return countStarting(board->requests, "oneChannelTransfer"); }
  // The endpoint is configured once, and started at every media start.
  long mediaStarts() const { return countOf(endpointCalls(), "start(RXTX_DIRECTION)"); }
  long configurations() const { return countStarting(endpointCalls(), "configure"); }
};

// For tests that need a single call. The table-driven tests below build a new bench for each case
// instead, so that states, logs and counts start afresh.
class PSTNConnectedCall : public ::testing::Test, public TransferBench {};

TEST_F(PSTNConnectedCall, APlainCallStartsItsMediaOnceAndRunsInMediaStarted) {
  rest();
  offer();
  connect();
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(inner(), "CONNECTED::STARTING_MEDIA");
  // The endpoint is configured on entering STARTING_MEDIA, before any media status arrives. The
  // same count after mediaUp() shows that the rest of the start does not configure it again.
  EXPECT_EQ(configurations(), 1);
  ASSERT_TRUE(mediaUp());
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_EQ(inner(), "CONNECTED::MEDIA_STARTED");
  EXPECT_EQ(configurations(), 1);
  EXPECT_EQ(mediaStarts(), 1);
  // Late board events and a second media-started report change nothing in MEDIA_STARTED and log no
  // warning.
  for (auto ignored : {Event::eBOARD_ALERTING, Event::eBOARD_CONNECTED}) event(ignored);
  engineEvent(Event::eCALLENG_MEDIA_STARTED);
  EXPECT_EQ(inner(), "CONNECTED::MEDIA_STARTED");
  EXPECT_TRUE(logs.messages(WARN).empty());
  EXPECT_TRUE(logs.failedAssertions().empty());
  // Without the asterisk that the status carries when a quiesce is held for after the call.
  EXPECT_EQ(status(), "CONNECTED");
}

// The order under test is: the hang-up stops the media, the stopped media leads to dropCall, and
// the board's confirmation frees the channel for the next call.
TEST(PSTNConnectedHangUp, EitherSideHangingUpClosesTheMediaThenReleasesTheLine) {
  struct Case {
    Event::EventType type;
    bool fromBoard;
    bool told;   // remoteHungUp for the engine
  };
  // The engine is told of a hang-up when it comes from the board, a failed board command included.
  // When the engine hung up itself, telling it would be an echo.
  for (const Case& c : {Case{Event::eCALLENG_HANGUP, false, false}, Case{Event::eBOARD_CALL_DISCONNECTED, true, true},
                        Case{Event::eBOARD_CMD_FAILURE, true, true}}) {
    SCOPED_TRACE(PSTNEvent::getEventTypeString(c.type));
    ChannelBench t;
    t.talk();
    // The inbound leg has already heard its invite by now, so the check compares against this
    // count rather than against zero.
    const std::size_t heard = t.netIf.inbound.calls.size();
    // The two sides reach the channel by different bench methods, so each event has to be sent by
    // the one for its origin.
    c.fromBoard ? t.event(c.type) : t.engineEvent(c.type);
    EXPECT_EQ(t.inner(), "CONNECTED::STOPPING_MEDIA");
    EXPECT_EQ(t.netIf.inbound.calls.size(), heard + (c.told ? 1 : 0));
    EXPECT_EQ(t.board->count("dropCall()"), 0);   // not before the media stopped
    ASSERT_TRUE(t.mediaDown());
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.board->count("dropCall()"), 1);
    t.event(Event::eBOARD_CALL_DROPPED);
    EXPECT_EQ(t.state(), "WAITING_FOR_PSTN_CALL");   // the release's success state
    // The confirmed drop ends the call for the network interface as well: it counts no active call
    // and the engine's callback has been destroyed.
    EXPECT_EQ(t.netIf.activeCalls(), 0);
    EXPECT_TRUE(t.netIf.inbound.destroyed);
  }
}

// A stop must survive the whole release. Unlike a hang-up, which leads back to waiting for a call,
// it has to end in FINAL after the same dropCall and confirmation.
TEST(PSTNConnectedStop, StopStopsTheMediaThenReleasesIntoFinal) {
  for (bool mediaRunning : {true, false}) {
    SCOPED_TRACE(mediaRunning ? "in MEDIA_STARTED" : "in STARTING_MEDIA");
    ChannelBench t;
    t.rest();
    t.offer();
    t.connect();
    if (mediaRunning) t.mediaUp();
    t.engineEvent(Event::eSTOP);
    // With running media the stop has its own inner state. During the start it shares
    // STOPPING_MEDIA with the hang-up, and still ends in FINAL below.
    EXPECT_EQ(t.inner(), mediaRunning ? "CONNECTED::STOPPING_MEDIA_OOS" : "CONNECTED::STOPPING_MEDIA");
    EXPECT_EQ(t.netIf.inbound.calls.back(), "remoteHungUp");
    if (mediaRunning) {
      ASSERT_TRUE(t.mediaDown());
    } else {
      t.mediaStatuses();   // the start the close waits for
      // The start has to finish before the endpoint can be stopped, so the steps are given one by
      // one here: start statuses, stop status, then the media machine's report to the channel.
      t.mediaStopped();
      ASSERT_TRUE(t.deliverReport(Event::eCALLENG_MEDIA_STOPPED));
    }
    EXPECT_EQ(t.state(), "DROP_PSTN");
    t.event(Event::eBOARD_CALL_DROPPED);
    // The stop is not lost on the way: the channel ends.
    EXPECT_EQ(t.state(), "FINAL");
    // The channel reports its end once; a second report would make this list longer.
    EXPECT_EQ(t.netIf.finals, Strings{"B1C1"});
  }
}

// A kill waits neither for the media to stop nor for the board to confirm the drop. Both are asked
// for within the one event, and the channel is in FINAL when it returns.
TEST(PSTNConnectedKill, KillEndsTheCallInOneStepFromEveryInnerState) {
  struct Case {
    const char* inner;
    long told;   // remoteHungUp heard in all
  };
  // The count covers the whole call. It is 0 after the engine's own hang-up, and stays 1 in
  // STOPPING_MEDIA_OOS because the stop has already told the engine and the kill must not tell it
  // twice.
  for (const Case& c : {Case{"CONNECTED::STARTING_MEDIA", 1}, Case{"CONNECTED::MEDIA_STARTED", 1},
                        Case{"CONNECTED::STOPPING_MEDIA", 0}, Case{"CONNECTED::STOPPING_MEDIA_OOS", 1},
                        Case{"CONNECTED::STOPPING_MEDIA_1CHXFER", 1}, Case{"CONNECTED::1CHXFER", 1}}) {
    SCOPED_TRACE(c.inner);
    const std::string inner = c.inner;
    ChannelBench t;
    t.rest();
    t.offer();
    t.connect();
    // All the inner states but STARTING_MEDIA are reached from running media.
    if (inner != "CONNECTED::STARTING_MEDIA") t.mediaUp();
    if (inner == "CONNECTED::STOPPING_MEDIA") t.engineEvent(Event::eCALLENG_HANGUP);
    if (inner == "CONNECTED::STOPPING_MEDIA_OOS") t.engineEvent(Event::eSTOP);
    // Matches both transfer states, STOPPING_MEDIA_1CHXFER and 1CHXFER. The second also needs the
    // media stop reported, which the mediaDown() below does.
    if (inner.find("1CHXFER") != std::string::npos) {
      CallLegInfoImpl leg;
      leg.setStringParameter("pstn.out.phoneNumber", "5551234");
      t.channel.processEvent(PSTN1ChannelXferRequest(leg, new RecordingCallOut(t.other),
                                                     PSTN::ANALOG_HOOK_FLASH_TRANSFER, PSTN::BLIND_SUPERVISION));
    }
    if (inner == "CONNECTED::1CHXFER") t.mediaDown();
    // Makes sure the steps above led to the state named in the case; otherwise the kill would be
    // tried from another one.
    ASSERT_EQ(t.inner(), inner);
    // Some of these states have already asked for a stop, so the kill's own request shows as a
    // rise over this count and not as a fixed number.
    const long stops = countOf(t.endpointCalls(), "stop(RXTX_DIRECTION)");
    t.engineEvent(Event::eKILL);
    EXPECT_EQ(t.state(), "FINAL");
    EXPECT_GT(countOf(t.endpointCalls(), "stop(RXTX_DIRECTION)"), stops);
    EXPECT_EQ(t.board->count("dropCall()"), 1);
    EXPECT_EQ(countOf(t.netIf.inbound.calls, "remoteHungUp"), c.told);
    // The transfer's leg hears too.
    if (inner == "CONNECTED::1CHXFER") EXPECT_EQ(t.other.calls, Strings{"remoteConnectionFailed(21)"});
  }
}

// The operation ends the call at once but is carried out later: the board is asked to take the
// channel out of service after the drop, and the operation completes when the board confirms that.
TEST_F(PSTNConnectedCall, OutOfServiceEndsTheCallAndIsCarriedOutAfterTheRelease) {
  talk();
  op(Event::ePUT_CHANNEL_OUT_OF_SERVICE);
  EXPECT_EQ(inner(), "CONNECTED::STOPPING_MEDIA");
  EXPECT_EQ(netIf.inbound.calls.back(), "remoteHungUp");
  ASSERT_TRUE(mediaDown());
  event(Event::eBOARD_CALL_DROPPED);
  EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE");
  event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
  EXPECT_EQ(completions(), Strings{"B1C1:ok"});
}

// In contrast to out-of-service, a quiesce leaves the talking parties alone. It shows in the
// status as an asterisk and takes effect once the call has been released.
TEST_F(PSTNConnectedCall, QuiesceOnlyWaitsForTheEndOfTheCall) {
  talk();
  op(Event::eQUIESCE_CHANNEL);
  EXPECT_EQ(inner(), "CONNECTED::MEDIA_STARTED");
  EXPECT_EQ(status(), "CONNECTED*");
  // The invite is still all the engine has heard, so it was not told of the quiesce.
  EXPECT_EQ(netIf.inbound.calls, Strings{"invite B1C1 unknown-ani unknown-dnis"});
  engineEvent(Event::eCALLENG_HANGUP);
  ASSERT_TRUE(mediaDown());
  event(Event::eBOARD_CALL_DROPPED);
  EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE");
}

// Of the operations held before the answer, the oldest decides. With a quiesce first and an
// out-of-service behind it the call goes on, although the same out-of-service held alone ends it.
TEST(PSTNConnectedHeldOps, AnOutOfServiceHeldBeforeTheAnswerEndsTheCallWhenItIsTheOldest) {
  struct Case {
    std::vector<Event::EventType> held;
    bool ends;
  };
  for (const Case& c : {Case{{Event::ePUT_CHANNEL_OUT_OF_SERVICE}, true},
                        Case{{Event::eQUIESCE_CHANNEL, Event::ePUT_CHANNEL_OUT_OF_SERVICE}, false},
                        Case{{Event::eQUIESCE_CHANNEL}, false}}) {
    SCOPED_TRACE(c.held.size());
    ChannelBench t;
    t.rest();
    t.offer();
    // The engine answers before the board has accepted the call, which gives a state that holds
    // operations while two board confirmations are still due.
    t.engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
    ASSERT_EQ(t.state(), "ACCEPTING_PSTN_CALLENG_CONNECTED");
    for (auto type : c.held) t.op(type);   // the accepting states only hold them
    t.event(Event::eBOARD_CALL_ACCEPTED);
    t.event(Event::eBOARD_CALL_ANSWERED);
    ASSERT_EQ(t.inner(), "CONNECTED::STARTING_MEDIA");
    ASSERT_TRUE(t.mediaUp());
    // The held operation acts once the media has started: the call passes through STARTING_MEDIA
    // in all three cases and turns to STOPPING_MEDIA only after mediaUp().
    EXPECT_EQ(t.inner(), c.ends ? "CONNECTED::STOPPING_MEDIA" : "CONNECTED::MEDIA_STARTED");
    EXPECT_EQ(t.netIf.inbound.calls.back() == "remoteHungUp", c.ends);
    EXPECT_EQ(t.channel.getNumQuiesceOOSQueued(), c.held.size());   // still held for after the call
  }
}

// ---- One-channel transfers

TEST(PSTNConnectedTransfer, TheBoardsOutcomeEndsOrResumesTheCall) {
  struct Case {
    const char* what;
    std::vector<Event::EventType> during;   // engine or board events before the outcome
    // A plain pointer, because a vector filled from a braced list copies its elements and a
    // unique_ptr cannot be copied. The loop takes ownership, so no two cases may share an event.
    PSTNEvent* outcome;
    Strings outLeg;
    const char* after;   // channel state, or the inner state when CONNECTED
  };
  // A success releases the call, since the far end has left this channel. A failure resumes it,
  // unless a hang-up came in meanwhile: the engine's leads straight to the drop, the line's goes
  // through a media stop first.
  const std::vector<Case> cases = {
      {"success", {}, new PSTNChannelEvent(Event::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS, "B1C1"),
       {"remoteConnected", "remoteHungUp"}, "DROP_PSTN"},
      {"failure", {}, new PSTNBoardChannel::PSTN1ChannelXferFailureEvent("B1C1", ConnectionFailureType(BUSY_CONN_FAILURE)),
       {"remoteConnectionFailed(1)"}, "CONNECTED::STARTING_MEDIA"},
      {"failure without a type", {}, new PSTNChannelEvent(Event::eBOARD_ONE_CHANNEL_TRANSFER_FAILURE, "B1C1"),
       {"remoteConnectionFailed(21)"}, "CONNECTED::STARTING_MEDIA"},
      {"hang-up, then failure", {Event::eCALLENG_HANGUP},
       new PSTNBoardChannel::PSTN1ChannelXferFailureEvent("B1C1", ConnectionFailureType(BUSY_CONN_FAILURE)),
       {"remoteConnectionFailed(1)"}, "DROP_PSTN"},
      {"line hang-up, then success", {Event::eBOARD_CALL_DISCONNECTED},
       new PSTNChannelEvent(Event::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS, "B1C1"), {"remoteConnected", "remoteHungUp"},
       "DROP_PSTN"},
      {"line hang-up, then failure", {Event::eBOARD_CALL_DISCONNECTED},
       new PSTNBoardChannel::PSTN1ChannelXferFailureEvent("B1C1", ConnectionFailureType(BUSY_CONN_FAILURE)),
       {"remoteConnectionFailed(1)"}, "CONNECTED::STOPPING_MEDIA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<PSTNEvent> outcome(c.outcome);
    TransferBench t;
    t.transferring();
    ASSERT_EQ(t.inner(), "CONNECTED::1CHXFER");
    EXPECT_EQ(t.transfersAsked(), 1);
    for (auto type : c.during) {
      // A hang-up during the transfer is only remembered. The board still owes an outcome, and the
      // out leg has to hear it before the call can end.
      type == Event::eCALLENG_HANGUP ? t.engineEvent(type) : t.event(type);
      EXPECT_EQ(t.inner(), "CONNECTED::1CHXFER");   // waits for the outcome
    }
    t.channel.processEvent(*outcome);
    EXPECT_EQ(t.other.calls, c.outLeg);
    // The pending request and the transfer type are both cleared, whatever the outcome, so nothing
    // of this transfer is left on the channel.
    EXPECT_EQ(t.channel.getPending1ChannelXfer(), nullptr);
    EXPECT_EQ(t.channel.getTransferType(), PSTN::UNDEF_TRANSFER);
    const std::string after = c.after;
    if (after.starts_with("CONNECTED::")) {
      EXPECT_EQ(t.inner(), after);
      // This holds for the line hang-up too: the failed transfer first starts the media a second
      // time, and the remembered hang-up then moves the call on to STOPPING_MEDIA.
      EXPECT_EQ(t.mediaStarts(), 2);   // the media starts again
    } else {
      EXPECT_EQ(t.state(), after);
    }
  }
}

// The stop is remembered through two waits, first for the transfer's outcome and then for the
// drop, and takes effect at the end as FINAL.
TEST_F(PSTNConnectedCall, AStopDuringATransferWaitsForItsOutcomeAndThenEndsTheChannel) {
  transferring();
  engineEvent(Event::eSTOP);
  EXPECT_EQ(inner(), "CONNECTED::1CHXFER");
  EXPECT_TRUE(logs.messages(WARN).empty());
  event(Event::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
  EXPECT_EQ(other.calls, (Strings{"remoteConnected", "remoteHungUp"}));
  EXPECT_EQ(state(), "DROP_PSTN");
  event(Event::eBOARD_CALL_DROPPED);
  EXPECT_EQ(state(), "FINAL");
}

// After a refused drop no confirmation is to be expected, so waiting in DROP_PSTN would hang. The
// channel goes to FINAL within the same event.
TEST(PSTNConnectedRelease, ADropTheBoardRefusesEndsTheChannel) {
  // The release is reached in two ways: after an orderly media stop, and straight from
  // STARTING_MEDIA when the media fails.
  for (Event::EventType end : {Event::eCALLENG_HANGUP, Event::eCALLENG_MEDIA_FAILED}) {
    SCOPED_TRACE(PSTNEvent::getEventTypeString(end));
    ChannelBench t;
    t.rest();
    t.offer();
    t.connect();
    t.board->refuse = {"dropCall"};
    if (end == Event::eCALLENG_HANGUP) {
      t.mediaUp();
      t.engineEvent(end);
      ASSERT_EQ(t.inner(), "CONNECTED::STOPPING_MEDIA");
      ASSERT_TRUE(t.mediaDown());
    } else {
      t.engineEvent(end);   // the media never started
    }
    EXPECT_EQ(t.state(), "FINAL");
    EXPECT_EQ(t.netIf.finals, Strings{"B1C1"});
  }
}

TEST(PSTNConnectedTransfer, TheBoardIsAskedWithTheLegsNumberAniTypeSupervisionAndTimeOut) {
  struct Case {
    LegParams params;
    PSTN::TransferType type;
    const char* asked;
  };
  // The recorded request reads number, ANI, transfer type, supervision, time-out in seconds. In
  // the second case RLT_TRANSFER is 4, CONNECT_SUPERVISION is 2 and 1500 ms becomes 1.500000;
  // without the parameters the ANI is 0 and the time-out 300.0.
  const std::vector<Case> cases = {
      {{{"pstn.out.phoneNumber", "5551234"}}, PSTN::ANALOG_HOOK_FLASH_TRANSFER, "oneChannelTransfer(5551234 0 0 2 300.0)"},
      {{{"pstn.out.phoneNumber", "+33,1#"}, {"pstn.out.ani", "777"}, {"pstn.out.transfer.timeoutMs", "1500"}},
       PSTN::RLT_TRANSFER, "oneChannelTransfer(+33,1# 777 4 2 1.500000)"},
      {{{"pstn.out.phoneNumber", "F!x;"}}, PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER,
       "oneChannelTransfer(F!x; 0 2 2 300.0)"},   // a program, by design
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ChannelBench t;
    t.talk();
    CallLegInfoImpl leg;
    for (const auto& [name, value] : c.params) leg.setStringParameter(name, value);
    t.channel.processEvent(
        PSTN1ChannelXferRequest(leg, new RecordingCallOut(t.other), c.type, PSTN::CONNECT_SUPERVISION));
    EXPECT_EQ(countOf(t.endpointCalls(), "stop(RXTX_DIRECTION)"), 1);   // stopped, not closed
    ASSERT_TRUE(t.mediaDown());
    EXPECT_EQ(t.inner(), "CONNECTED::1CHXFER");
    EXPECT_EQ(t.board->count(c.asked), 1);
    // The cases with the phone number as their single parameter set no ANI, so the notice about
    // the default is expected for these and must be absent for the other.
    const bool defaultAni = c.params.size() == 1;
    EXPECT_EQ(channelLogged(t.logs, INFO,
                            "Using default ANI (Calling number) of 0 for one channel transfer attempt (pstn.out.ani "
                            "CallInfoparameter not set)"),
              defaultAni);
    EXPECT_EQ(t.netIf.timers.m_timers.size(), 1U);   // the state's 300 s
  }
}

// A request made before the board has answered stays pending without a change of state. The
// connection then leads straight to the transfer.
TEST_F(PSTNConnectedCall, ARequestKeptBeforeTheAnswerIsCarriedOutOnConnection) {
  rest();
  offer();
  engineEvent(Event::eCALLENG_REMOTE_CONNECTED);
  event(Event::eBOARD_CALL_ACCEPTED);
  ASSERT_EQ(state(), "CALLENG_CONNECTED");
  askTransfer();
  EXPECT_EQ(state(), "CALLENG_CONNECTED");
  event(Event::eBOARD_CALL_ANSWERED);
  // No media stop is needed on this way in: the media was not started, which the zero
  // configurations below confirm.
  EXPECT_EQ(inner(), "CONNECTED::1CHXFER");
  EXPECT_EQ(transfersAsked(), 1);
  EXPECT_EQ(configurations(), 0);
  event(Event::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
  EXPECT_EQ(state(), "DROP_PSTN");
  EXPECT_EQ(other.calls, (Strings{"remoteConnected", "remoteHungUp"}));
}

// The transfer ends without the board's outcome: its leg always hears, and
// the call goes on with its media unless it is released.
TEST(PSTNConnectedTransfer, ATransferThatCannotGoOnTellsItsLegAndTheCallResumes) {
  // Where the transfer breaks off: a faulty time-out text is found after the media stop and before
  // the board is asked, BOARD_REFUSES at the request itself, TIMER after it.
  enum class Fault { TIMER, ZERO_TIMEOUT, TEXT_TIMEOUT, NEGATIVE_TIMEOUT, MEDIA_NOT_STOPPED, BOARD_REFUSES };
  struct Case {
    const char* what;
    Fault fault;
    const char* outLeg;
    const char* after;   // inner state, or the channel's when not CONNECTED::
    const char* error;
  };
  // The number the leg hears tells the causes apart: 4 for a missing outcome, 3 for a faulty
  // time-out or a refusal by the board, 21 for media that did not stop. Only the refusal costs the
  // call itself.
  const std::vector<Case> cases = {
      {"no outcome in time", Fault::TIMER, "remoteConnectionFailed(4)", "CONNECTED::STARTING_MEDIA",
       "timeout in state CONNECTED::1CHXFER"},
      {"time-out 0", Fault::ZERO_TIMEOUT, "remoteConnectionFailed(3)", "CONNECTED::STARTING_MEDIA",
       "pstn.out.transfer.timeoutMs: \"0\" is invalid in rules"},
      {"time-out text", Fault::TEXT_TIMEOUT, "remoteConnectionFailed(3)", "CONNECTED::STARTING_MEDIA",
       "pstn.out.transfer.timeoutMs: \"soon\" is invalid in rules"},
      {"negative time-out", Fault::NEGATIVE_TIMEOUT, "remoteConnectionFailed(3)", "CONNECTED::STARTING_MEDIA",
       "pstn.out.transfer.timeoutMs: \"-3\" is invalid in rules"},
      {"media not stopped", Fault::MEDIA_NOT_STOPPED, "remoteConnectionFailed(21)", "CONNECTED::STARTING_MEDIA",
       "Could not manage to stop media, not performing transfer and going back in CONNECTED::STARTING_MEDIA"},
      {"board refuses", Fault::BOARD_REFUSES, "remoteConnectionFailed(3)", "DROP_PSTN", "One channel xfer failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransferBench t;
    LegParams params = {{"pstn.out.phoneNumber", "5551234"}};
    if (c.fault == Fault::ZERO_TIMEOUT) params.emplace_back("pstn.out.transfer.timeoutMs", "0");
    if (c.fault == Fault::TEXT_TIMEOUT) params.emplace_back("pstn.out.transfer.timeoutMs", "soon");
    if (c.fault == Fault::NEGATIVE_TIMEOUT) params.emplace_back("pstn.out.transfer.timeoutMs", "-3");
    // The refusal is limited to the transfer request, so the dropCall that follows it still
    // succeeds and the channel reaches DROP_PSTN.
    if (c.fault == Fault::BOARD_REFUSES) t.board->refuse = {"oneChannelTransfer"};
    t.talk();
    t.askTransfer(params);
    if (c.fault == Fault::MEDIA_NOT_STOPPED) {
      // Sent in place of the stop report, while the channel waits in STOPPING_MEDIA_1CHXFER.
      t.engineEvent(Event::eCALLENG_MEDIA_FAILED);
    } else {
      ASSERT_TRUE(t.mediaDown());
    }
    // In the other cases the channel has already left 1CHXFER, so the state's timer matters to
    // this one alone.
    if (c.fault == Fault::TIMER) {
      ASSERT_EQ(t.inner(), "CONNECTED::1CHXFER");
      t.fireStateTimer();
    }
    EXPECT_EQ(t.other.calls, Strings{c.outLeg});
    EXPECT_EQ(t.channel.getPending1ChannelXfer(), nullptr);
    EXPECT_TRUE(channelLogged(t.logs, ERROR, c.error));
    const std::string after = c.after;
    if (after.starts_with("CONNECTED::")) {
      EXPECT_EQ(t.inner(), after);
      EXPECT_EQ(t.mediaStarts(), 2);
      // A second complete start shows that the endpoint, stopped but not closed for the transfer,
      // can be used again.
      ASSERT_TRUE(t.mediaUp());
      EXPECT_EQ(t.inner(), "CONNECTED::MEDIA_STARTED");   // the call goes on
    } else {
      EXPECT_EQ(t.state(), after);
      EXPECT_EQ(t.netIf.inbound.calls.back(), "remoteHungUp");
    }
    // The board was asked in just two cases. The faulty time-outs and the failed media stop are
    // caught earlier and leave the count at 0.
    EXPECT_EQ(t.transfersAsked(), c.fault == Fault::TIMER || c.fault == Fault::BOARD_REFUSES ? 1 : 0);
  }
}

// The samples have a semicolon, an exclamation mark, a plus that is not first, a doubled plus, a
// space and letters. The programmable transfer above lets "F!x;" through, so the check depends on
// the transfer type.
TEST(PSTNConnectedTransfer, ANumberThatIsNotDialableIsRefusedWithoutAskingTheBoard) {
  for (const char* number : {"555;1", "12!3", "1+2", "++1", "555 1", "5w1", "a1"}) {
    SCOPED_TRACE(number);
    TransferBench t;
    t.transferring({{"pstn.out.phoneNumber", number}});
    EXPECT_EQ(t.transfersAsked(), 0);
    EXPECT_EQ(t.other.calls, Strings{"remoteConnectionFailed(5)"});
    // The number is checked after the media has stopped, so a refusal has to start the media
    // again.
    EXPECT_EQ(t.inner(), "CONNECTED::STARTING_MEDIA");
  }
}

// ---- The second channel of a two-channel transfer

TEST(PSTNConnectedTwoChannel, TheSecondChannelJoinsThePrimaryOnConnection) {
  struct Case {
    PSTN::TransferSupervision supervision;
    bool boardAgrees;
    long asked;
    Strings outLeg;   // after inviteProceeding
  };
  // The board is asked to join the channels only when a supervision is set. UNDEF_SUPERVISION
  // connects the call without any request, and a refusal is passed on to the out leg as a failure.
  for (const Case& c : {Case{PSTN::CONNECT_SUPERVISION, true, 1, {}}, Case{PSTN::UNDEF_SUPERVISION, true, 0, {}},
                        Case{PSTN::CONNECT_SUPERVISION, false, 1, {"remoteConnectionFailed(3)"}}}) {
    SCOPED_TRACE(std::string(PSTN::getTransferSupervision(c.supervision)) + (c.boardAgrees ? "" : " refused"));
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    ASSERT_TRUE(t.bindTransfer(c.supervision));
    if (!c.boardAgrees) t.board->refuse = {"twoChannelTransfer"};
    // The connected state entered for this call, as the outbound states do.
    PSTNConnectedState connected(t.channel);
    std::string next;
    connected.entryAction(PSTNEventImpl(Event::eBOARD_CONNECTED), next);
    // The entry stays in CONNECTED even when the board refuses the join.
    EXPECT_EQ(next, "CONNECTED");
    EXPECT_EQ(t.board->count("twoChannelTransfer(3 B2C1)"), c.asked);
    // The out leg has heard inviteProceeding in all three cases, so a failure is expected behind
    // it.
    Strings outLeg = {"inviteProceeding"};
    outLeg.insert(outLeg.end(), c.outLeg.begin(), c.outLeg.end());
    EXPECT_EQ(t.call.calls, outLeg);
    EXPECT_EQ(connected.getInnerStateName(), std::string("CONNECTED::STARTING_MEDIA"));
    EXPECT_EQ(countStarting(t.endpointCalls(), "configure"), 1);   // the media starts all the same
  }
}

}  // namespace
}  // namespace Quorvel
