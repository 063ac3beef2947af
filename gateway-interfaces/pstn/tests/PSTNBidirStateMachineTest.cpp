// The call machine of one PSTN channel over stand-ins: its states and
// their OAM names, the start of the channel, its availability for calls,
// the channel operations and service states, the final state, the release
// of a call, the routing of events and the binding of calls.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel-testing/CapturingAppender.h>

#include "ChannelBench.h"
#include "PSTNBoardChannel.h"
#include "PSTNChannelEvent.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNMediaStateMachine.h"
#include "PSTNTaskChannel.h"

namespace Quorvel {
namespace {

using Testing::CallRecord;
using Testing::ChannelBench;
using Testing::channelLogCount;
using Testing::channelLogged;
using Testing::LogCapture;
using Testing::OpEvent;
using Testing::RecordingBoardChannel;
using Testing::RecordingCallOut;
using Testing::RecordingOpCallback;
using Testing::Strings;
using Event = PSTNEvent;

// Builds the bench with its default BIDIR channel. Tests that need an outbound line change the
// board's direction before rest(), and tests that loop over cases build a new bench per case
// instead.
class PSTNBidirStateMachineTest : public ::testing::Test, public ChannelBench {};

// The caller owns the result; the tests hold it in a unique_ptr for as long as the requests made
// from it are used.
CallLegInfo* newLegInfo() { return new CallLegInfoImpl; }

// ---- States, OAM names and logger

TEST_F(PSTNBidirStateMachineTest, RegistersTheTwentyStatesWithTheirOAMStatus) {
  // State name and the status shown for it. The mapping is many to one: eight states of an inbound
  // call being set up read "ANSWERING", and WAITING_FOR_PSTN_CALL reads "IDLE".
  const std::vector<std::pair<const char*, const char*>> table = {
      {"INITIALIZING", "INITIALIZING"},
      {"ALARMED", "ALARMED"},
      {"IDLE", "IDLE"},
      {"WAITING_FOR_PSTN_CALL", "IDLE"},
      {"DETECTED_PSTN", "ANSWERING"},
      {"CALLENG_INVITED", "ANSWERING"},
      {"ACCEPTING_PSTN_CALLENG_ACCEPTED", "ANSWERING"},
      {"ACCEPTING_PSTN_CALLENG_CONNECTED", "ANSWERING"},
      {"ACCEPTING_PSTN_ACCEPTED_PSTN", "ANSWERING"},
      {"ACCEPTED_PSTN", "ANSWERING"},
      {"CALLENG_ACCEPTED", "ANSWERING"},
      {"CALLENG_CONNECTED", "ANSWERING"},
      {"CALLING_PSTN", "DIALING"},
      {"PSTN_RINGING", "RINGING"},
      {"DROP_PSTN", "HANGING-UP"},
      {"CONNECTED", "CONNECTED"},
      {"GOING_OUT_OF_SERVICE", "GOING-OUT-OF-SERVICE"},
      {"OUT_OF_SERVICE", "OUT-OF-SERVICE"},
      {"GOING_IN_SERVICE", "OUT-OF-SERVICE"},
      {"FINAL", "OUT-OF-SERVICE(FINAL)"},
  };
  std::size_t registered = 0;
  for (auto it = channel.beginState(); it != channel.endState(); ++it) ++registered;
  // Comparing the counts catches a registered state that the table lacks; the loop below catches a
  // table name that is not registered.
  EXPECT_EQ(registered, table.size());
  for (const auto& [name, oam] : table) {
    SCOPED_TRACE(name);
    bool found = false;
    for (auto it = channel.beginState(); it != channel.endState(); ++it) {
      if (it->first != name) continue;
      found = true;
      EXPECT_STREQ(it->second.m_pState->getName(), name);
      // INITIALIZING is expected as the one initial state and FINAL as the one final state, the
      // rest as normal states.
      const auto expectedType = std::string(name) == "INITIALIZING" ? PSTNBidirStateMachine::INITIAL_STATE
                                : std::string(name) == "FINAL"      ? PSTNBidirStateMachine::FINAL_STATE
                                                                    : PSTNBidirStateMachine::NORMAL_STATE;
      EXPECT_EQ(it->second.m_stateType, expectedType);
    }
    EXPECT_TRUE(found);
    std::string text;
    channel.getOAMChannelStateName(name, text);
    EXPECT_EQ(text, oam);
  }
  // A state without a status name would be answered with "?" and a warning, so silence confirms
  // the mapping as well.
  EXPECT_TRUE(logs.messages(WARN).empty());
}

TEST_F(PSTNBidirStateMachineTest, HeldQuiesceOrOutOfServiceMarksTheStatusButHeldInServiceAndUnknownNamesDoNot) {
  start();
  // Two operations end up held here, but just the quiesce brings the asterisk and is counted,
  // hence a count of 1 and not 2.
  op(Event::ePUT_CHANNEL_IN_SERVICE);
  EXPECT_EQ(status(), "INITIALIZING");
  op(Event::eQUIESCE_CHANNEL);
  EXPECT_EQ(status(), "INITIALIZING*");
  EXPECT_EQ(channel.getNumQuiesceOOSQueued(), 1U);
  logs.clear();
  // Preset to show that an unknown name overwrites the text with "?" instead of leaving it as it
  // was.
  std::string text = "x";
  channel.getOAMChannelStateName("NO_SUCH_STATE", text);
  EXPECT_EQ(text, "?");
  EXPECT_EQ(logs.messages(WARN),
            Strings{"Looks like the NO_SUCH_STATE state was not added to PSTNToOAMChannelNameHash"});
}

TEST_F(PSTNBidirStateMachineTest, LogsOnTheLoggerNamedAfterTheDisplayName) {
  start();
  // Without this the loop below would pass on an empty log.
  ASSERT_FALSE(logs.events().empty());
  for (const auto& event : logs.events()) EXPECT_EQ(event.logger, "quorvel.pstn.BidirStateMachine.B1C1");
  EXPECT_EQ(PSTNBidirStateMachine::getClassCount(), 1U);
}

// ---- Start and availability

TEST(PSTNBidirStateMachine, StartsIntoWaitingForCallUnlessOutbound) {
  // For each direction, the state the channel comes to rest in and how many times it then asks the
  // board to wait for a call. An outbound channel rests in IDLE and never asks.
  struct Case {
    PSTNChannel::Direction direction;
    const char* rest;
    long waits;
  };
  for (const Case& c : {Case{PSTNChannel::IN, "WAITING_FOR_PSTN_CALL", 1}, Case{PSTNChannel::BIDIR, "WAITING_FOR_PSTN_CALL", 1},
                        Case{PSTNChannel::OUT, "IDLE", 0}}) {
    SCOPED_TRACE(PSTNChannel::directionString(c.direction));
    ChannelBench t(c.direction);
    t.start();
    EXPECT_EQ(t.state(), "INITIALIZING");
    // Starting sends nothing but the initialise request; the channel then stays in INITIALIZING
    // until the board reports back.
    EXPECT_EQ(t.board->requests, Strings{"initialize"});
    EXPECT_EQ(t.netIf.timers.m_timers.size(), 1U);
    t.event(Event::eBOARD_CHANNEL_INITIALIZED);
    EXPECT_EQ(t.state(), c.rest);
    EXPECT_EQ(t.board->count("waitForCall"), c.waits);
    EXPECT_TRUE(t.netIf.timers.m_timers.empty());   // left INITIALIZING, its timer went
  }
}

TEST_F(PSTNBidirStateMachineTest, RefusedInitializationEndsInFinal) {
  // Set before start(), because entering the first state is what sends the request.
  board->refuse = {"initialize"};
  start();
  EXPECT_EQ(state(), "FINAL");
  EXPECT_TRUE(channelLogged(logs, ERROR, "failed to initialize board channel B1C1"));
  // The network interface is told once that the channel is finished, and no state timer is left
  // behind.
  EXPECT_EQ(netIf.finals, Strings{"B1C1"});
  EXPECT_TRUE(netIf.timers.m_timers.empty());
}

TEST_F(PSTNBidirStateMachineTest, SilentBoardTimesOutToOutOfServiceFromWhereInServiceLeadsToIdle) {
  start();
  // Also checks that the timer was set for 300 seconds and that it is the sole one pending.
  fireStateTimer();
  EXPECT_EQ(state(), "OUT_OF_SERVICE");
  EXPECT_TRUE(channelLogged(logs, WARN, "timeout in state INITIALIZING"));
  op(Event::ePUT_CHANNEL_IN_SERVICE);
  EXPECT_EQ(state(), "GOING_IN_SERVICE");
  // 0 is the argument sent to bring the channel into service; the tests that take it out of
  // service see 1.
  EXPECT_EQ(board->count("setServiceState(0)"), 1);
  // The request has been sent but nothing is reported yet: the operation completes when the board
  // confirms the new state.
  EXPECT_TRUE(completions().empty());
  event(Event::eBOARD_CHANNEL_IN_SERVICE);
  EXPECT_EQ(state(), "WAITING_FOR_PSTN_CALL");
  EXPECT_EQ(completions(), Strings{"B1C1:ok"});
}

TEST(PSTNBidirStateMachine, AvailableOnlyWhileRestingAndTheBoardChannelAgrees) {
  struct Case {
    PSTNChannel::Direction direction;
    bool quiesced;          // rests out of service instead
    bool boardAvailable;
    bool available;
  };
  // An inbound channel is never available. OUT and BIDIR channels are available when at rest and
  // the board channel agrees, and a quiesced channel is not, even with a willing board.
  const std::vector<Case> cases = {
      {PSTNChannel::IN, false, true, false},    {PSTNChannel::IN, false, false, false},
      {PSTNChannel::OUT, false, true, true},    {PSTNChannel::OUT, false, false, false},
      {PSTNChannel::OUT, true, true, false},    {PSTNChannel::BIDIR, false, true, true},
      {PSTNChannel::BIDIR, false, false, false}, {PSTNChannel::BIDIR, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PSTNChannel::directionString(c.direction)) + (c.quiesced ? " quiesced" : "") +
                 (c.boardAvailable ? "" : " board busy"));
    ChannelBench t(c.direction);
    // Not started yet. The board says available by default, so this false comes from the machine's
    // own state.
    EXPECT_FALSE(t.channel.availableForOutCall());
    t.rest();
    if (c.quiesced) {
      t.op(Event::eQUIESCE_CHANNEL);
      EXPECT_FALSE(t.channel.availableForOutCall());   // going out of service
      t.event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
    }
    // Changed after the channel has settled, so that it bears on the last check alone.
    t.board->available = c.boardAvailable;
    EXPECT_EQ(t.channel.availableForOutCall(), c.available);
  }
}

// ---- Channel operations and service states

TEST(PSTNBidirStateMachine, QuiesceAndOutOfServiceInIdleCompleteOnceWhenTheBoardConfirms) {
  // Both operations take the same path: one request to the board, a wait in GOING_OUT_OF_SERVICE,
  // and a completion once the board reports the channel out of service.
  for (auto type : {Event::eQUIESCE_CHANNEL, Event::ePUT_CHANNEL_OUT_OF_SERVICE}) {
    SCOPED_TRACE(PSTNEvent::getEventTypeString(type));
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    EXPECT_TRUE(t.op(type));
    EXPECT_EQ(t.state(), "GOING_OUT_OF_SERVICE");
    EXPECT_EQ(t.status(), "GOING-OUT-OF-SERVICE");
    EXPECT_EQ(t.board->count("setServiceState(1)"), 1);
    EXPECT_TRUE(t.completions().empty());
    t.event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
    EXPECT_EQ(t.state(), "OUT_OF_SERVICE");
    EXPECT_EQ(t.status(), "OUT-OF-SERVICE");
    EXPECT_EQ(t.completions(), Strings{"B1C1:ok"});
    // With the channel already out of service, a repeated operation completes at once, without
    // another event from the board, which gives the second "ok".
    t.op(type);   // already there
    EXPECT_EQ(t.completions(), (Strings{"B1C1:ok", "B1C1:ok"}));
    EXPECT_EQ(t.state(), "OUT_OF_SERVICE");
  }
}

TEST(PSTNBidirStateMachine, FailingToGoOutOfServiceReportsFailureAndReturnsToIdle) {
  // eINVALID is not sent to the channel here; it marks the case in which the board refuses the
  // request itself. The other two accept the request and fail it with a later event.
  const std::vector<std::pair<const char*, Event::EventType>> cases = {
      {"refused", Event::eINVALID},
      {"board stays in service", Event::eBOARD_CHANNEL_IN_SERVICE},
      {"board command failed", Event::eBOARD_CMD_FAILURE},
  };
  for (const auto& [what, answer] : cases) {
    SCOPED_TRACE(what);
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    // Refusal must be in place before the operation, since the request goes out while the
    // operation is being processed.
    if (answer == Event::eINVALID) t.board->refuse = {"setServiceState"};
    t.op(Event::eQUIESCE_CHANNEL);
    if (answer != Event::eINVALID) t.event(answer);
    EXPECT_EQ(t.state(), "IDLE");
    EXPECT_EQ(t.completions(), Strings{"B1C1:failed"});
    EXPECT_TRUE(channelLogged(t.logs, ERROR, "failed to put channel B1C1 out-of-service"));
  }
}

TEST(PSTNBidirStateMachine, FailingToGoBackInServiceReportsFailureAndStaysOutOfService) {
  for (auto answer : {Event::eINVALID, Event::eBOARD_CHANNEL_OUT_OF_SERVICE, Event::eBOARD_CMD_FAILURE}) {
    SCOPED_TRACE(PSTNEvent::getEventTypeString(answer));
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    t.op(Event::ePUT_CHANNEL_OUT_OF_SERVICE);
    t.event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
    // Refused just now and not earlier, because going out of service uses the same request name
    // and has to succeed first.
    if (answer == Event::eINVALID) t.board->refuse = {"setServiceState"};
    t.op(Event::ePUT_CHANNEL_IN_SERVICE);
    if (answer != Event::eINVALID) t.event(answer);
    EXPECT_EQ(t.state(), "OUT_OF_SERVICE");
    // The "ok" belongs to going out of service, the "failed" to the attempt to come back. The
    // channel stays where it was.
    EXPECT_EQ(t.completions(), (Strings{"B1C1:ok", "B1C1:failed"}));
    EXPECT_TRUE(channelLogged(t.logs, ERROR, "failed to put channel B1C1 back in service"));
  }
}

TEST_F(PSTNBidirStateMachineTest, QuiesceHeldDuringInitialisationIsTreatedAtIdleEntryWithoutWaitingForACall) {
  start();
  // Still initialising, so the operation is held and not acted upon. It is taken up on the way
  // into IDLE.
  op(Event::eQUIESCE_CHANNEL);
  EXPECT_EQ(state(), "INITIALIZING");
  event(Event::eBOARD_CHANNEL_INITIALIZED);
  EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE");
  EXPECT_TRUE(channelLogged(logs, DEBUG, "Treating op event eQUIESCE_CHANNEL"));
  // A BIDIR channel would normally ask the board to wait for a call on coming to rest. The held
  // quiesce is treated first, so that request is never made.
  EXPECT_EQ(board->count("waitForCall"), 0);
  EXPECT_EQ(status(), "GOING-OUT-OF-SERVICE");
}

TEST_F(PSTNBidirStateMachineTest, InServiceInIdleCompletesAtOnce) {
  rest();
  op(Event::ePUT_CHANNEL_IN_SERVICE);
  EXPECT_EQ(completions(), Strings{"B1C1:ok"});
  EXPECT_EQ(state(), "WAITING_FOR_PSTN_CALL");
  // The channel is in service already, so the success is reported without asking the board for
  // anything.
  EXPECT_EQ(board->count("setServiceState(0)"), 0);
}

TEST_F(PSTNBidirStateMachineTest, TwoQuiescesHeldDuringACallMarkTheStatusAndTheSecondCompletesOutOfService) {
  rest();
  offer();
  EXPECT_EQ(status(), "ANSWERING");
  // Both operations are held because a call is being offered. The count goes 0, 1, 2 while they
  // queue up, and the status keeps its asterisk as long as the count is above zero.
  op(Event::eQUIESCE_CHANNEL);
  op(Event::eQUIESCE_CHANNEL);
  EXPECT_EQ(status(), "ANSWERING*");
  engineEvent(Event::eCALLENG_HANGUP);
  EXPECT_EQ(status(), "HANGING-UP*");
  event(Event::eBOARD_CALL_DROPPED);
  // The first quiesce has been taken from the queue and is being carried out; the asterisk now
  // stands for the second one.
  EXPECT_EQ(status(), "GOING-OUT-OF-SERVICE*");
  EXPECT_TRUE(completions().empty());
  event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
  EXPECT_EQ(state(), "OUT_OF_SERVICE");
  // One board confirmation completes both: the first operation as the one carried out, the second
  // when it is taken up in OUT_OF_SERVICE, where there is nothing left to do.
  EXPECT_EQ(completions(), (Strings{"B1C1:ok", "B1C1:ok"}));
  EXPECT_EQ(status(), "OUT-OF-SERVICE");
  EXPECT_EQ(board->count("waitForCall"), 1);   // only before the call
  // old_count is the value before the change, so queueing logs 0 then 1, and dequeueing logs 2
  // then 1.
  for (const char* line : {"PSTNBidirStateMachine::queueEvent : QUIESCE or OOS event queued. old_count=0",
                           "PSTNBidirStateMachine::queueEvent : QUIESCE or OOS event queued. old_count=1",
                           "PSTNBidirStateMachine::dequeueOpEvent : QUIESCE or OOS event DEqueued. old_count=2",
                           "PSTNBidirStateMachine::dequeueOpEvent : QUIESCE or OOS event DEqueued. old_count=1"}) {
    EXPECT_EQ(channelLogCount(logs, DEBUG, line), 1) << line;
  }
}

TEST_F(PSTNBidirStateMachineTest, EmptyQueueAndNoStoredOperationAreQuiet) {
  rest();
  logs.clear();
  // An empty queue gives a null event, and completing with no stored operation still returns true.
  // Neither writes a DEBUG line.
  EXPECT_TRUE(channel.dequeueOpEvent().isNull());
  EXPECT_TRUE(channel.channelOpCompletion(true));
  EXPECT_TRUE(channel.storeOpCallback(OpEvent(Event::eQUIESCE_CHANNEL, opCallbackPtr)));
  // The first completion reports the stored operation as failed and uses it up, so the later
  // success has nothing to report and the list holds one entry.
  EXPECT_TRUE(channel.channelOpCompletion(false));
  EXPECT_TRUE(channel.channelOpCompletion(true));   // already reported
  EXPECT_EQ(completions(), Strings{"B1C1:failed"});
  EXPECT_TRUE(logs.messages(DEBUG).empty());
  // A plain event of the right type carries no callback. Storing it and completing it are both
  // refused, with one failed assertion apiece.
  EXPECT_FALSE(channel.storeOpCallback(PSTNEventImpl(Event::eQUIESCE_CHANNEL)));
  EXPECT_FALSE(channel.channelOpCompletion(PSTNEventImpl(Event::eQUIESCE_CHANNEL), true));
  EXPECT_EQ(logs.failedAssertions().size(), 2U);
}

TEST_F(PSTNBidirStateMachineTest, StopWhileGoingOutOfServiceWaitsForTheBoardThenEndsInFinal) {
  rest();
  op(Event::eQUIESCE_CHANNEL);
  // A stop does not cut short the operation under way. The channel waits for the board's answer,
  // reports the quiesce as done, and then goes to FINAL instead of resting out of service.
  engineEvent(Event::eSTOP);
  EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE");
  event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
  EXPECT_EQ(state(), "FINAL");
  EXPECT_EQ(completions(), Strings{"B1C1:ok"});
  EXPECT_EQ(netIf.finals, Strings{"B1C1"});
}

TEST_F(PSTNBidirStateMachineTest, KillWhileGoingOutOfServiceEndsAtOnceAndFailsTheOperation) {
  rest();
  op(Event::eQUIESCE_CHANNEL);
  // Unlike a stop, a kill does not wait for the board, so the open quiesce is reported as failed.
  engineEvent(Event::eKILL);
  EXPECT_EQ(state(), "FINAL");
  EXPECT_EQ(completions(), Strings{"B1C1:failed"});
}

TEST_F(PSTNBidirStateMachineTest, AnAlarmHoldsRequestsUntilItClears) {
  start();
  event(Event::eBOARD_CHANNEL_ALARMED);
  EXPECT_EQ(status(), "ALARMED");
  op(Event::ePUT_CHANNEL_OUT_OF_SERVICE);
  logs.clear();
  // These events are expected while the line is alarmed: they neither warn nor change the state,
  // and the held operation stays held.
  for (auto ignored : {Event::eBOARD_CHANNEL_ALARMED, Event::eBOARD_CALL_DISCONNECTED, Event::eBOARD_CALL_DROPPED}) {
    event(ignored);
  }
  EXPECT_TRUE(logs.messages(WARN).empty());
  EXPECT_EQ(status(), "ALARMED*");
  event(Event::eBOARD_CHANNEL_ALARM_CLEARED);
  // Clearing the alarm takes up the held operation directly, without a stop in a resting state
  // that a test could observe.
  EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE");
  event(Event::eBOARD_CHANNEL_OUT_OF_SERVICE);
  EXPECT_EQ(completions(), Strings{"B1C1:ok"});
  engineEvent(Event::eSTOP);
  EXPECT_EQ(state(), "FINAL");
}

TEST(PSTNBidirStateMachine, ABoardChannelThatFailsEndsTheChannel) {
  for (bool alarmed : {false, true}) {
    SCOPED_TRACE(alarmed ? "alarmed" : "initializing");
    ChannelBench t;
    t.start();
    // A failed initialisation ends the channel from ALARMED just as it does from INITIALIZING.
    if (alarmed) t.event(Event::eBOARD_CHANNEL_ALARMED);
    t.event(Event::eBOARD_CHANNEL_INIT_FAILED);
    EXPECT_EQ(t.state(), "FINAL");
    EXPECT_EQ(t.netIf.finals, Strings{"B1C1"});
  }
}

TEST(PSTNBidirStateMachine, UnexpectedEventsWarnAndIgnoredOnesStaySilent) {
  struct Case {
    PSTNChannel::Direction direction;
    Event::EventType type;
    const char* state;
    bool warns;
  };
  // The direction decides the resting state and so the reaction. In WAITING_FOR_PSTN_CALL a
  // hang-up is ignored silently and a failed board command ends the channel; in IDLE both are
  // unexpected, warn and change nothing.
  for (const Case& c : {Case{PSTNChannel::BIDIR, Event::eCALLENG_HANGUP, "WAITING_FOR_PSTN_CALL", false},
                        Case{PSTNChannel::OUT, Event::eCALLENG_HANGUP, "IDLE", true},
                        Case{PSTNChannel::BIDIR, Event::eBOARD_CMD_FAILURE, "FINAL", false},
                        Case{PSTNChannel::OUT, Event::eBOARD_CMD_FAILURE, "IDLE", true}}) {
    SCOPED_TRACE(std::string(PSTNEvent::getEventTypeString(c.type)) + " in " + c.state);
    ChannelBench t(c.direction);
    t.rest();
    // Drops what starting the channel logged, so that the checks see the one event under test.
    t.logs.clear();
    t.event(c.type);
    EXPECT_EQ(t.state(), c.state);
    EXPECT_EQ(channelLogged(t.logs, WARN, "unexpected event ("), c.warns);
    if (c.warns) {
      EXPECT_TRUE(channelLogged(t.logs, WARN, std::string(") in state IDLE. ignoring")));
    }
  }
}

// ---- FINAL

TEST_F(PSTNBidirStateMachineTest, FinalClosesStopsTheMediaReportsOnceAndThenDoesNothing) {
  rest();
  engineEvent(Event::eSTOP);
  EXPECT_EQ(state(), "FINAL");
  EXPECT_TRUE(channel.isFinalReached());
  // Entering FINAL closes the board channel, brings the media machine to its final state and
  // reports to the network interface, once each.
  EXPECT_EQ(board->count("close"), 1);
  EXPECT_TRUE(channel.getMediaStateMachine().isInFinalState());
  EXPECT_EQ(netIf.finals, Strings{"B1C1"});
  EXPECT_EQ(status(), "OUT-OF-SERVICE(FINAL)");

  logs.clear();
  // Counts taken in FINAL. The events sent next must leave them unchanged, which shows that
  // nothing reaches the board any more.
  const unsigned before = board->numBoardEvents;
  const std::size_t requests = board->requests.size();
  for (auto type : {Event::eSTOP, Event::eKILL, Event::eBOARD_CHANNEL_INITIALIZED, Event::eBOARD_CALL_DROPPED}) event(type);
  // An operation sent after the end is still accepted, but it moves neither the state nor the
  // board.
  EXPECT_TRUE(op(Event::eQUIESCE_CHANNEL));
  EXPECT_EQ(state(), "FINAL");
  EXPECT_EQ(netIf.finals.size(), 1U);
  EXPECT_EQ(board->requests.size(), requests);
  EXPECT_EQ(board->numBoardEvents, before);
  EXPECT_TRUE(logs.messages(DEBUG).empty());
}

TEST_F(PSTNBidirStateMachineTest, FinalFailsTheHeldOperationsAndClearsTheMark) {
  start();
  op(Event::eQUIESCE_CHANNEL);
  // The second operation does not count towards the asterisk but has a callback too, so it must
  // also be answered when the channel ends.
  op(Event::ePUT_CHANNEL_IN_SERVICE);
  EXPECT_EQ(status(), "INITIALIZING*");
  engineEvent(Event::eSTOP);
  EXPECT_EQ(state(), "FINAL");
  EXPECT_EQ(completions(), (Strings{"B1C1:failed", "B1C1:failed"}));
  // The queue was emptied on the way to FINAL; a leftover count would have shown as an asterisk
  // here.
  EXPECT_EQ(status(), "OUT-OF-SERVICE(FINAL)");
  EXPECT_TRUE(logs.failedAssertions().empty());
}

TEST(PSTNBidirStateMachine, AChannelDestroyedWithOperationsOpenFailsThem) {
  // Made outside the bench and held by its own pointer, because the completions are read after the
  // channel and its bench are gone.
  auto* callback = new RecordingOpCallback;
  const PSTNChannelOpNetIfImpl::ChannelOpCallbackPtr callbackPtr(callback);
  {
    ChannelBench t(PSTNChannel::OUT);
    t.rest();
    // The quiesce becomes the operation being carried out, while the in-service request that
    // follows is held in the queue. The destructor has to fail both kinds.
    t.channel.processEvent(OpEvent(Event::eQUIESCE_CHANNEL, callbackPtr));
    t.channel.processEvent(OpEvent(Event::ePUT_CHANNEL_IN_SERVICE, callbackPtr));
    ASSERT_EQ(t.state(), "GOING_OUT_OF_SERVICE");
    EXPECT_TRUE(callback->completions.empty());
  }
  EXPECT_EQ(callback->completions, (Strings{"B1C1:failed", "B1C1:failed"}));
}

// ---- DROP_PSTN

TEST(PSTNBidirStateMachine, ReleaseDropsTheBoardCallWithTheFailureWhenThereIsOne) {
  struct Case {
    const char* what;
    // Held by pointer because the two endings are of different event classes.
    std::unique_ptr<PSTNEvent> ending;
    const char* drop;
  };
  // Filled with push_back, since an initializer list would have to copy the entries and a
  // unique_ptr cannot be copied.
  std::vector<Case> cases;
  cases.push_back({"hang-up", std::make_unique<PSTNEventImpl>(Event::eCALLENG_HANGUP), "dropCall()"});
  // BUSY_CONN_FAILURE has the value 3 and carries no further detail, so the board is asked for
  // "dropCall(3)"; a plain hang-up uses the overload without a failure.
  cases.push_back({"failed", std::make_unique<PSTNBoardChannel::MakeCallFailureEvent>(
                                 "B1C1", ConnectionFailureType(BUSY_CONN_FAILURE)),
                   "dropCall(3)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelBench t(PSTNChannel::OUT);
    CallRecord& record = t.call;
    t.rest();
    ASSERT_TRUE(t.dial(record));
    EXPECT_EQ(t.status(), "DIALING");
    t.channel.processEvent(*c.ending);
    EXPECT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.board->count(c.drop), 1);
    t.event(Event::eBOARD_CALL_DROPPED);   // the media never started
    EXPECT_EQ(t.state(), "IDLE");
    EXPECT_FALSE(t.channel.isCallOngoing());
    // The engine's side of the leg is deleted and the call leaves the table by the time the
    // channel is idle again.
    EXPECT_TRUE(record.destroyed);
    EXPECT_EQ(t.netIf.activeCalls(), 0);
  }
}

TEST(PSTNBidirStateMachine, ReleaseWaitsForTheDropAndTheMediaStopInEitherOrder) {
  // The release needs two reports, the board's drop and the end of the media. A media failure
  // counts as that end, since no stop report would follow it.
  enum class Order { DROP_THEN_STOPPED, STOPPED_THEN_DROP, DROP_THEN_MEDIA_FAILED };
  for (Order order : {Order::DROP_THEN_STOPPED, Order::STOPPED_THEN_DROP, Order::DROP_THEN_MEDIA_FAILED}) {
    SCOPED_TRACE(static_cast<int>(order));
    ChannelBench t(PSTNChannel::OUT);
    CallRecord& record = t.call;
    t.rest();
    t.dial(record);
    t.startMedia();
    // Both media directions must be running first, otherwise there would be no stop to wait for
    // and the drop alone would end the release.
    ASSERT_EQ(t.mediaState(), "STARTEDSTOPPED");
    t.engineEvent(Event::eCALLENG_HANGUP);
    ASSERT_EQ(t.state(), "DROP_PSTN");
    EXPECT_EQ(t.mediaState(), "STARTSTOP");   // the one close command
    EXPECT_EQ(t.board->endpointCalls(),
              (Strings{"configure(RXTX_DIRECTION)", "start(RXTX_DIRECTION)", "stop(RXTX_DIRECTION)"}));
    switch (order) {
      case Order::DROP_THEN_STOPPED:
        t.event(Event::eBOARD_CALL_DROPPED);
        // The board has dropped the call but the media is still stopping, so the line may not be
        // given to another call yet.
        EXPECT_EQ(t.state(), "DROP_PSTN");
        t.mediaStopped();
        // Sent by hand: the media machine's own report goes through the network interface, which
        // here just records it.
        t.engineEvent(Event::eCALLENG_MEDIA_STOPPED);
        EXPECT_TRUE(channelLogged(t.logs, DEBUG, "Media successfully stopped"));
        break;
      case Order::STOPPED_THEN_DROP:
        t.mediaStopped();
        t.engineEvent(Event::eCALLENG_MEDIA_STOPPED);
        // The reverse order: the media is down, and the channel still waits for the board.
        EXPECT_EQ(t.state(), "DROP_PSTN");
        t.event(Event::eBOARD_CALL_DROPPED);
        break;
      case Order::DROP_THEN_MEDIA_FAILED:
        t.event(Event::eBOARD_CALL_DROPPED);
        t.engineEvent(Event::eCALLENG_MEDIA_FAILED);
        EXPECT_TRUE(channelLogged(t.logs, WARN, "Failed while trying to stop media"));
        break;
    }
    EXPECT_EQ(t.state(), "IDLE");
  }
}

TEST_F(PSTNBidirStateMachineTest, RefusedDropGoesToTheFailureStateWithoutClosingTheMedia) {
  // Changed before rest(), so that the channel settles as an outbound one and does not ask the
  // board to wait for a call.
  board->setDirection(PSTNChannel::OUT);
  CallRecord& record = call;
  rest();
  dial(record);
  // Sent without the endpoint's answers, which leaves the media in CONFIGURING, a media start
  // still under way.
  event(Event::eMEDIA_START_CMD);
  ASSERT_EQ(mediaState(), "CONFIGURING");
  board->refuse = {"dropCall"};
  engineEvent(Event::eCALLENG_HANGUP);
  // A call that the board will not drop cannot be released in an orderly way, so the channel ends
  // instead of returning to a resting state.
  EXPECT_EQ(state(), "FINAL");
  EXPECT_TRUE(channelLogged(logs, WARN, "failed to drop the call. going back to FINAL"));
  EXPECT_EQ(board->endpointCalls(), Strings{"configure(RXTX_DIRECTION)"});   // no stop asked
}

TEST(PSTNBidirStateMachine, StopAndOperationsDuringTheReleaseWaitForTheNextState) {
  struct Case {
    Event::EventType type;
    const char* after;
  };
  // What arrives during the release and where the channel goes once the call is dropped. None of
  // the three interrupts DROP_PSTN, and each replaces the return to IDLE.
  for (const Case& c : {Case{Event::ePUT_CHANNEL_OUT_OF_SERVICE, "GOING_OUT_OF_SERVICE"}, Case{Event::eSTOP, "FINAL"},
                        Case{Event::eBOARD_CHANNEL_ALARMED, "ALARMED"}}) {
    SCOPED_TRACE(PSTNEvent::getEventTypeString(c.type));
    ChannelBench t(PSTNChannel::OUT);
    CallRecord& record = t.call;
    t.rest();
    t.dial(record);
    t.engineEvent(Event::eCALLENG_HANGUP);
    // An operation has to be an event that carries a completion callback, so it cannot be sent as
    // a plain channel event like the other two.
    if (c.type == Event::ePUT_CHANNEL_OUT_OF_SERVICE) {
      t.op(c.type);
    } else {
      t.event(c.type);
    }
    EXPECT_EQ(t.state(), "DROP_PSTN");
    t.event(Event::eBOARD_CALL_DROPPED);
    EXPECT_EQ(t.state(), c.after);
  }
}

TEST_F(PSTNBidirStateMachineTest, OneChannelTransferDuringTheReleaseIsRefusedOnItsOwnLeg) {
  board->setDirection(PSTNChannel::OUT);
  CallRecord& transferLeg = other;
  rest();
  dial(call);
  engineEvent(Event::eCALLENG_HANGUP);
  const std::unique_ptr<CallLegInfo> legInfo(newLegInfo());
  // The request is processed, hence true, although the transfer is refused. The refusal is told to
  // the request's own outbound side, not through the return value.
  EXPECT_TRUE(channel.processEvent(PSTN1ChannelXferRequest(*legInfo, new RecordingCallOut(transferLeg),
                                                           PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER,
                                                           PSTN::BLIND_SUPERVISION)));
  EXPECT_EQ(transferLeg.calls, Strings{"remoteConnectionFailed(3)"});
  EXPECT_TRUE(transferLeg.destroyed);
  // The call being released must not hear of the failure that belongs to the transfer leg.
  EXPECT_TRUE(std::find(call.calls.begin(), call.calls.end(), "remoteConnectionFailed(3)") == call.calls.end());
  EXPECT_EQ(state(), "DROP_PSTN");
}

TEST_F(PSTNBidirStateMachineTest, ABoardHangUpTellsTheEngineAndReleasesTheCall) {
  board->setDirection(PSTNChannel::OUT);
  CallRecord& record = call;
  rest();
  dial(record);
  // The board reports the line as connected, which the engine hears as remoteConnected. Without it
  // the disconnect would end a call that was still dialling.
  channel.processEvent(PSTNBoardChannel::ConnectionEvent("B1C1", Call::NOTENABLED_CONNECT));
  mediaUp();
  event(Event::eBOARD_CALL_DISCONNECTED);
  EXPECT_EQ(record.calls, (Strings{"remoteConnected", "remoteHungUp"}));
  ASSERT_TRUE(mediaDown());   // the line is dropped once the media stopped
  EXPECT_EQ(state(), "DROP_PSTN");
  EXPECT_EQ(board->count("dropCall()"), 1);
}

TEST_F(PSTNBidirStateMachineTest, KillDuringTheReleaseEndsAtOnce) {
  board->setDirection(PSTNChannel::OUT);
  CallRecord& record = call;
  rest();
  dial(record);
  engineEvent(Event::eCALLENG_HANGUP);
  // Does not wait for the board's drop report. The call must still leave the table, or its entry
  // would outlive the channel.
  engineEvent(Event::eKILL);
  EXPECT_EQ(state(), "FINAL");
  EXPECT_EQ(netIf.activeCalls(), 0);
  EXPECT_TRUE(logs.failedAssertions().empty());
}

// ---- Routing

TEST_F(PSTNBidirStateMachineTest, BoardSpecificEventsGoToTheBoardChannelUntilFinal) {
  rest();
  EXPECT_TRUE(event(Event::eBOARD_SPECIFIC));
  // The counter covers refused events too, so it reaches 2 after the refusal below and must stay
  // at 2 once the channel is in FINAL.
  EXPECT_EQ(board->numBoardEvents, 1U);
  board->refuse = {"processEvent"};
  EXPECT_FALSE(event(Event::eBOARD_SPECIFIC));
  EXPECT_TRUE(channelLogged(logs, ERROR, "Board channel object failed to process event eBOARD_SPECIFIC"));
  EXPECT_EQ(state(), "WAITING_FOR_PSTN_CALL");

  engineEvent(Event::eSTOP);
  logs.clear();
  // Answered true although the board never sees it: in a final state the event is dropped with a
  // DEBUG line and is not treated as a failure.
  EXPECT_TRUE(event(Event::eBOARD_SPECIFIC));
  EXPECT_EQ(board->numBoardEvents, 2U);
  EXPECT_TRUE(channelLogged(logs, DEBUG, "Board channel did NOT process the event because sm is in a final state"));
  EXPECT_TRUE(channel.processEvent(
      PSTNOtherSignalingChannelEvent("B1C1", new Call::OtherSignalingEvent(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION))));
  // One line for the board-specific event and one for the signaling event.
  EXPECT_EQ(channelLogCount(logs, DEBUG, "sm is in a final state"), 2);
}

TEST_F(PSTNBidirStateMachineTest, BoardMediaStartTellsTheEngineAndStartsTheMediaOnce) {
  board->setDirection(PSTNChannel::OUT);
  CallRecord& record = call;
  rest();
  dial(record);
  // Sent as a channel event, that is, from the board. The same type sent as a plain event counts
  // as the engine's and takes another path, tested next.
  EXPECT_TRUE(event(Event::eMEDIA_START_CMD));
  EXPECT_EQ(record.calls, Strings{"mediaAvailable"});
  EXPECT_EQ(mediaState(), "CONFIGURING");
  EXPECT_EQ(netIf.mediaCallbackRequests, Strings{"B1C1 call-1"});
  EXPECT_EQ(board->count("getMediaEndpoint call-1"), 1);
  // The endpoint exists already, so asking again succeeds without a second callback request.
  EXPECT_TRUE(channel.getMediaEndoint());   // already there
  EXPECT_EQ(netIf.mediaCallbackRequests.size(), 1U);
}

TEST_F(PSTNBidirStateMachineTest, EngineMediaStartOnlyAsksTheBoardToSignalMedia) {
  board->setDirection(PSTNChannel::OUT);
  CallRecord& record = call;
  rest();
  dial(record);
  // The engine's start goes no further than a signalMedia request. The media itself stays idle,
  // and neither the engine nor the network interface is called.
  EXPECT_TRUE(engineEvent(Event::eMEDIA_START_CMD));
  board->refuse = {"signalMedia"};
  EXPECT_FALSE(engineEvent(Event::eMEDIA_START_CMD));
  // Two requests, because the refused one is recorded as well; its refusal is what the false
  // result above passes on.
  EXPECT_EQ(board->count("signalMedia"), 2);
  EXPECT_EQ(mediaState(), "IDLE");
  EXPECT_TRUE(record.calls.empty());
  EXPECT_TRUE(netIf.mediaCallbackRequests.empty());
}

TEST_F(PSTNBidirStateMachineTest, MediaCommandThatIsAlreadyAMediaEventIsRefused) {
  rest();
  // The channel turns media commands into media events itself, so one that arrives as a media
  // event fails the assertion and never reaches the media machine.
  EXPECT_FALSE(channel.processEvent(
      PSTNMediaEvent(Event::eMEDIA_START_CMD, PSTNMediaEvent::EndpointPtr(), "call-1", MediaEndpoint::RXTX_DIRECTION)));
  EXPECT_EQ(logs.failedAssertions().size(), 1U);
  EXPECT_NE(logs.failedAssertions().front().find("pEvent == 0"), std::string::npos);
  EXPECT_EQ(mediaState(), "IDLE");
}

TEST(PSTNBidirStateMachine, InviteToAnInboundChannelFailsItsAssertionAndIsProcessed) {
  ChannelBench t(PSTNChannel::IN);
  t.rest();
  t.invite("5551234");
  // The assertion reports the wrong direction but does not stop the event: the channel goes on to
  // dial.
  EXPECT_EQ(t.logs.failedAssertions().size(), 1U);
  EXPECT_NE(t.logs.failedAssertions().front().find("getChannelDirection() != PSTNChannel::IN_DIRECTION"),
            std::string::npos);
  EXPECT_EQ(t.state(), "CALLING_PSTN");
}

TEST_F(PSTNBidirStateMachineTest, SignalingEventsReachTheOutboundCallOrAreDiscardedOnAnIdleChannel) {
  // Makes a new event at each use, since it is sent three times.
  const auto signal = [this] {
    return channel.processEvent(PSTNOtherSignalingChannelEvent(
        "B1C1", new Call::OtherSignalingEvent(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION)));
  };
  board->setDirection(PSTNChannel::OUT);
  rest();
  // With no call to give it to, the event is discarded with a DEBUG line and still counts as
  // processed.
  EXPECT_TRUE(signal());
  EXPECT_TRUE(channelLogged(logs, DEBUG, "Discarding signaling event ENH_ANSWERING_MACHINE_DETECTION"));
  CallRecord& record = call;
  dial(record);
  EXPECT_TRUE(signal());
  EXPECT_EQ(record.calls, Strings{"otherSignalingEvent ENH_ANSWERING_MACHINE_DETECTION"});
  // The engine now refuses the notification. That is logged as an error, but the event still
  // succeeds and the call goes on dialling.
  record.answer = false;
  EXPECT_TRUE(signal());
  EXPECT_TRUE(channelLogged(logs, ERROR, "Error notifying call engine of signaling event (out)"));
  EXPECT_EQ(state(), "CALLING_PSTN");
}

// ---- Calls

TEST_F(PSTNBidirStateMachineTest, CallStartAndEndAreIdempotent) {
  rest();
  // Ending with no call under way must not reach the board.
  channel.callEnd();
  EXPECT_TRUE(board->requests.end() == std::find(board->requests.begin(), board->requests.end(), "callEnd"));
  channel.callStart("call-1");
  // A call is already under way, so the second start is ignored: id, table and board stay with
  // call-1.
  channel.callStart("call-2");
  EXPECT_EQ(netIf.started, Strings{"call-1@B1C1"});
  EXPECT_EQ(board->count("callStart call-1"), 1);
  EXPECT_EQ(channel.getCallId(), "call-1");
  channel.callEnd();
  // The second end finds no call, so the table is told once and the board once.
  channel.callEnd();
  EXPECT_EQ(netIf.done, Strings{"call-1@B1C1"});
  EXPECT_EQ(board->count("callEnd"), 1);
}

TEST(PSTNBidirStateMachine, TheCallTableStaysBalancedOverManyCalls) {
  ChannelBench t(PSTNChannel::OUT);
  t.rest();
  for (int i = 0; i < 1000; ++i) {
    // Lives for one round. The check on `destroyed` at the end of the round matters, because an
    // outbound side still alive afterwards would refer to a record that is gone.
    CallRecord record;
    ASSERT_TRUE(t.dial(record, ("call-" + std::to_string(i)).c_str()));
    t.engineEvent(Event::eCALLENG_HANGUP);
    t.event(Event::eBOARD_CALL_DROPPED);
    ASSERT_EQ(t.state(), "IDLE");
    ASSERT_TRUE(record.destroyed);
  }
  EXPECT_EQ(t.netIf.started.size(), 1000U);
  // Each start was matched by an end: 1000 started, 1000 done.
  EXPECT_EQ(t.netIf.activeCalls(), 0);
  EXPECT_EQ(t.netIf.container.released.size(), 1000U);   // each out-leg binding once
  EXPECT_TRUE(t.logs.failedAssertions().empty());
}

TEST_F(PSTNBidirStateMachineTest, RefusedOutboundCallLeavesTheInterfaceWithTheCallerAndBindsNothing) {
  start();   // not available yet
  CallRecord& record = call;
  // Kept in a unique_ptr and passed as a plain pointer, because a refused call leaves the
  // interface with the caller. Had the channel deleted it, `destroyed` would be true.
  std::unique_ptr<CallOutInterface> callOut(new RecordingCallOut(record));
  EXPECT_FALSE(channel.initOutCall(callOut.get(), "call-1", PSTNStateMachine::ProxyData(&netIf.container, 7, true)));
  EXPECT_EQ(logs.failedAssertions().size(), 1U);
  EXPECT_FALSE(record.destroyed);
  EXPECT_FALSE(channel.isCallOngoing());
  // Nothing of the refused call may stay behind: no active proxy registration, no call id under
  // way and no entry in the call table.
  EXPECT_FALSE(channel.getCallEngProxyData().proxyActive());
  EXPECT_TRUE(netIf.started.empty());
}

TEST(PSTNBidirStateMachine, TwoChannelTransferNeedsATwoChannelTypeAndAnswersWithTheEngine) {
  struct Case {
    PSTN::TransferType type;
    bool engineAnswer;
    bool result;
    bool assertion;
  };
  // SSCT and UNDEF are not two-channel types and fail an assertion, whatever the engine would
  // answer. With TBCT the result is the engine's answer to inviteProceeding, and its refusal is no
  // assertion.
  for (const Case& c : {Case{PSTN::SSCT_TRANSFER, true, false, true}, Case{PSTN::UNDEF_TRANSFER, true, false, true},
                        Case{PSTN::TBCT_TRANSFER, true, true, false}, Case{PSTN::TBCT_TRANSFER, false, false, false}}) {
    SCOPED_TRACE(std::string(PSTN::getTransferTypeString(c.type)) + (c.engineAnswer ? "" : " engine refuses"));
    ChannelBench t(PSTNChannel::OUT);
    // The primary channel takes part as the other end of the transfer and is never started.
    const PSTNBidirStateMachine::TaskChannelPtr primaryChannel(new PSTNTaskChannel(
        t.netIf, PSTNBidirStateMachine::BoardChannelPtr(new RecordingBoardChannel("B2C1", PSTNChannel::BIDIR))));
    t.rest();
    CallRecord& record = t.call;
    record.answer = c.engineAnswer;
    auto* callOut = new RecordingCallOut(record);
    const bool result = t.channel.init2ChannelTransfer(callOut, "call-1",
                                                       PSTNStateMachine::ProxyData(&t.netIf.container, 7, true), c.type,
                                                       PSTN::ALERT_SUPERVISION, primaryChannel);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(t.logs.failedAssertions().size(), c.assertion ? 1U : 0U);
    EXPECT_EQ(t.channel.isCallOngoing(), c.result);
    if (c.result) {
      EXPECT_EQ(record.calls, Strings{"inviteProceeding"});
      EXPECT_EQ(t.channel.getTransferType(), c.type);
      // Type, supervision and primary channel must all be stored by now, since the transfer is
      // carried out later from these values.
      EXPECT_EQ(t.channel.getTransferSupervision(), PSTN::ALERT_SUPERVISION);
      EXPECT_EQ(t.channel.getPrimaryBoardChannel()->getName(), std::string("B2C1"));
      EXPECT_TRUE(t.channel.getCallEngProxyData().proxyActive());
    } else {
      // Still the caller's.
      EXPECT_FALSE(record.destroyed);
      EXPECT_FALSE(t.channel.getCallEngProxyData().proxyActive());
      // Deleted here for that reason; on success the channel owns it and deletes it.
      delete callOut;
    }
  }
}

TEST_F(PSTNBidirStateMachineTest, ASecondOneChannelTransferRequestReplacesTheFirst) {
  CallRecord& first = call;
  CallRecord& second = other;
  const std::unique_ptr<CallLegInfo> legInfo(newLegInfo());
  // The request is a temporary that ends with this statement, so the channel has to keep its own
  // hold on the outbound side.
  channel.setPending1ChannelXfer(PSTN1ChannelXferRequest(*legInfo, new RecordingCallOut(first),
                                                         PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, PSTN::BLIND_SUPERVISION));
  channel.setPending1ChannelXfer(
      PSTN1ChannelXferRequest(*legInfo, new RecordingCallOut(second), PSTN::RLT_TRANSFER, PSTN::CONNECT_SUPERVISION));
  // Replacing the pending request deletes the first outbound side, while the second stays alive
  // even though its temporary request is gone.
  EXPECT_TRUE(first.destroyed);
  EXPECT_FALSE(second.destroyed);
  ASSERT_NE(channel.getPending1ChannelXfer(), nullptr);
  EXPECT_EQ(channel.getPending1ChannelXfer()->getTransferType(), PSTN::RLT_TRANSFER);
  // Type and supervision are taken over from the latest request along with the request itself.
  EXPECT_EQ(channel.getTransferType(), PSTN::RLT_TRANSFER);
  EXPECT_EQ(channel.getTransferSupervision(), PSTN::CONNECT_SUPERVISION);
  // Has the type of a transfer request but is not one, so the assertion fails and the pending
  // request is left in place.
  channel.setPending1ChannelXfer(PSTNEventImpl(Event::eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST));
  EXPECT_EQ(logs.failedAssertions().size(), 1U);
  EXPECT_NE(channel.getPending1ChannelXfer(), nullptr);
}

}  // namespace
}  // namespace Quorvel
