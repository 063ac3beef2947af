// The channel object: its states and configuration, the requests of the
// PSTN layer, deferral through its queue, the dispatch of every event to the
// current state, its identity and the close that always closes.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>

#include <memory>
#include <string>
#include <vector>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel/ParameterTrie>

#include "DialogicEvent.h"
#include "DialogicLineTest.h"
#include "DialogicTestBoardLoop.h"
#include "DialogicTestChannel.h"

namespace Quorvel {
namespace {

using Dialogic::ChannelImplBase;
using Testing::LogCapture;
using Testing::RecordingChannelNetIf;
using Testing::TestDialogicChannel;

// Builds a board event as the event loop would deliver it, for channel B1-T1. The structure is
// zeroed first, so fields not set here are null or 0, and a crn of 0 means the event names no
// call.
DialogicBoardSpecificEvent boardEvent(long type, long crn = 0) {
  METAEVENT meta{};
  // Voice events (TDX_*) are below the GlobalCall range.
  meta.flags = type < 0x800 ? 0 : GCME_GC_EVENT;
  meta.evttype = type;
  meta.crn = crn;
  return DialogicBoardSpecificEvent("B1-T1", meta);
}

// Runs a channel without a board line. Its INITIAL state is scripted: tests tell it through next,
// defer and onRequest what to do with an event, and read from seen what reached it. The network
// interface records upward events and timers instead of acting on them, so time-outs happen only
// when a test fires them.
class DialogicChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The capture is created before the channel so that lines logged during construction are
    // caught as well.
    m_log = std::make_unique<LogCapture>("quorvel", TRACE);
    m_channel = std::make_unique<TestDialogicChannel>(m_netIf, m_manager);
    m_channel->setDisplayName("B1-T1");
  }

  // Configured, then led from INITIAL to the state named.
  void enter(const char* state) {
    // configure() puts the machine in INITIAL and initialize() sends the first event, on which the
    // scripted state moves to next. Afterwards next and seen are cleared, so that INITIAL stays
    // where it is on later events and records only those the test sends. With "INITIAL" as the
    // argument the move leads back to the same state.
    ASSERT_TRUE(m_channel->configure(Testing::channelConfig()));
    m_channel->initial().next = state;
    ASSERT_TRUE(m_channel->initialize());
    m_channel->initial().next.clear();
    m_channel->initial().seen.clear();
    ASSERT_STREQ(m_channel->getCurrentStateName(), state);
  }

  std::vector<std::string> warnings() const { return m_log->messages(WARN); }
  // A failed assertion logs its condition as an ERROR line and lets the method return, so tests
  // look for the condition's source text in the log.
  bool asserted(const std::string& condition) const {
    return Testing::countLinesWith(m_log->messages(ERROR), "Assertion failed (" + condition + ")") > 0;
  }

  // The declaration order matters: members are destroyed in reverse, so the channel goes before
  // the log, the manager and the network interface it was given.
  RecordingChannelNetIf m_netIf;
  ChannelImplBase::DeviceManagerPtr m_manager{new DialogicDeviceManager(Testing::idleNetIf())};
  std::unique_ptr<LogCapture> m_log;
  std::unique_ptr<TestDialogicChannel> m_channel;
};

// The base's states, and the opening and digital service states the test kind adds.
TEST_F(DialogicChannelTest, ConstructionRegistersTheStatesWithTheirTimers) {
  struct Expected {
    const char* name;
    long timeoutMs;   // -1: no timer; -2: a timer that waits for ever until set
  };
  const Expected expected[] = {
      {"INITIAL", -1},         {"BLOCKED", -1},        {"IDLE", -1},
      {"OUT_OF_SERVICE", -1},  {"WAITING_FOR_CALL", -1}, {"CALL_DETECTED", 10000},
      {"ANSWERING_CALL", 10000}, {"RESETTING_LINEDEV_ON_DROPCALL", -1}, {"RESETTING_LINEDEV", -1},
      {"DISCONNECTED", -1},    {"DROPPING_CALL_DELAYED", 4000}, {"RELEASING_CALL", 120000},
      {"FINAL", -1},           {"OUT_OF_SERVICE_DROP_CALL", -1}, {"OUT_OF_SERVICE_RELEASE_CALL", -1},
      {"OPENING", -1},         {"GOING_OUT_OF_SERVICE", 10000}, {"FAILED_GOING_OUT_OF_SERVICE", 10000},
      {"GOING_IN_SERVICE", -1}, {"CALL_OFFERED", -1},  {"ACCEPTING_CALL", 10000},
      {"CALL_ACCEPTED", -1},   {"TONE_GENERATION", -1}, {"DROPPING_CALL", 120000},
      {"CALLING", -1},         {"CALL_FAILED_NO_CRN", -1},
      {"CANCELLING_OUTBOUND_CALL", 120000},
      // Its timer runs only for answering-machine detection.
      {"CONNECTED", -2},
  };
  // The count and the search below work together. A state too many breaks the count, and a missing
  // one leaves present false, so the two sets must match exactly.
  std::size_t found = 0;
  for (auto it = m_channel->beginState(); it != m_channel->endState(); ++it) ++found;
  EXPECT_EQ(found, std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    bool present = false;
    for (auto it = m_channel->beginState(); it != m_channel->endState(); ++it) {
      if (it->first != e.name) continue;
      present = true;
      // The cast gives null for a state without a timer, which must be the case exactly for the
      // rows marked -1.
      auto* timed = dynamic_cast<TimeoutStateNoT*>(it->second.m_pState.get());
      EXPECT_EQ(timed != nullptr, e.timeoutMs != -1);
      // A timer without a limit holds ACE_Time_Value::max_time, so it is compared as a whole value
      // and not in milliseconds.
      if (timed != nullptr && e.timeoutMs == -2) EXPECT_EQ(timed->getTimeout_i(), ACE_Time_Value::max_time);
      else if (timed != nullptr) EXPECT_EQ(timed->getTimeout_i().msec(), e.timeoutMs);
      // The enum is reached through decltype because its name is not at hand here. Comparing both
      // sides for every state proves that FINAL has the value 2 and that no other state does.
      EXPECT_EQ(it->second.m_stateType == decltype(it->second.m_stateType)(2), std::string(e.name) == "FINAL");
    }
    EXPECT_TRUE(present);
  }
}

TEST_F(DialogicChannelTest, TimedStatesReadTheirKeysWhenBuilt) {
  // The first key is in seconds and the second in milliseconds: 3 becomes 3000, while 1500 stays
  // 1500. A detection time-out of -1 is not used, and the default of 10000 ms applies.
  const struct {
    const char* what;
    int detectedS;
    int delayedMs;
    long expectDetectedMs;
  } cases[] = {{"set", 3, 1500, 3000}, {"negative detection time-out", -1, 2500, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ParameterHashMap config;
    config.setIntParameter("quorvel.pstn.dialogic.GCEV_DETECTED.timeoutS", c.detectedS);
    config.setIntParameter("quorvel.pstn.cpa.delayedHangup.durationMs", c.delayedMs);
    // The keys are read while the channel is being built, so each row needs its own network
    // interface and channel; changing the configuration later would not alter these timers.
    RecordingChannelNetIf netIf(config);
    TestDialogicChannel channel(netIf, m_manager);
    for (auto it = channel.beginState(); it != channel.endState(); ++it) {
      auto* timed = dynamic_cast<TimeoutStateNoT*>(it->second.m_pState.get());
      if (it->first == "CALL_DETECTED") EXPECT_EQ(timed->getTimeout_i().msec(), c.expectDetectedMs);
      if (it->first == "DROPPING_CALL_DELAYED") EXPECT_EQ(timed->getTimeout_i().msec(), c.delayedMs);
    }
  }
}

TEST_F(DialogicChannelTest, ATimedStateGetsItsOwnTimerThroughTheChannel) {
  // Entering the state starts its timer, here with the default pause of 4000 ms, and the channel
  // passes it to the recording network interface.
  enter("DROPPING_CALL_DELAYED");
  ASSERT_EQ(m_netIf.timers.m_timers.size(), 1u);
  const long id = m_netIf.timers.m_timers.begin()->first;
  EXPECT_EQ(m_netIf.timers.m_delays[id].msec(), 4000);
  m_log->clear();
  // Firing the timer sends eTIMEOUT through the channel like any other event. The state then goes
  // on to the drop, and as there is no call to drop, the machine runs straight through to IDLE.
  EXPECT_TRUE(m_netIf.timers.fire(id));
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "Dialogic ChannelImplBase processing event : eTIMEOUT"),
            1u);
  // Without a call the drop the pause led to is over at once.
  EXPECT_STREQ(m_channel->getCurrentStateName(), "IDLE");
  EXPECT_TRUE(warnings().empty());
  // Starting over cancels a pending timer.
  m_channel->configure(Testing::channelConfig());
  m_channel->initial().next = "DROPPING_CALL_DELAYED";
  ASSERT_TRUE(m_channel->initialize());
  // A pending timer is confirmed first; otherwise the empty list after configure() would prove
  // nothing.
  ASSERT_EQ(m_netIf.timers.m_timers.size(), 1u);
  ASSERT_TRUE(m_channel->configure(Testing::channelConfig()));
  EXPECT_TRUE(m_netIf.timers.m_timers.empty());
}

TEST_F(DialogicChannelTest, ConfigureReadsItsKeysAndEntersInitial) {
  const char* kCause = "quorvel.pstn.dialogic.overrideCauseCode";
  const char* kDelayed = "quorvel.pstn.cpa.delayedHangup";
  const char* kRecord = "quorvel.tsrecorder.client.record.pstn.in";
  // The three keys are not equally important. A missing cause-code key falls back to false with a
  // DEBUG line, but a missing delayed hang-up or recording key makes configure() fail with an
  // assertion, as a null configuration does.
  const struct {
    const char* what;
    std::vector<const char*> keys;   // set to true
    bool nullConfig;
    bool result;
    const char* assertion;   // null: none
  } cases[] = {
      {"all keys", {kCause, kDelayed, kRecord}, false, true, nullptr},
      {"no cause-code key", {kDelayed, kRecord}, false, true, nullptr},
      {"no delayed hang-up key", {kCause, kRecord}, false, false,
       "in_hConfig-> getBoolParameter(s_szPSTN_CPA_DELAYEDHANGUP_PARAM, m_bDelayedHangupRequested)"},
      {"no recording key", {kCause, kDelayed}, false, false,
       "in_hConfig->getBoolParameter( s_szTSRECORDER_CLIENT_RECORD_PSTN_IN_PARAM, m_bTSRecordPSTNIn)"},
      {"null configuration", {}, true, false, "! m_hConfig.isNull()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingChannelNetIf netIf;
    TestDialogicChannel channel(netIf, m_manager);
    m_log->clear();
    auto* parameters = new ParameterHashMap;
    for (const char* key : c.keys) parameters->setBoolParameter(key, true);
    // The handle holds the object from here on, which is why no delete follows.
    TSHandle<ROConfiguration> config(parameters);
    if (c.nullConfig) config = TSHandle<ROConfiguration>();
    EXPECT_EQ(channel.configure(config), c.result);
    if (c.assertion != nullptr) {
      EXPECT_TRUE(asserted(c.assertion));
      // A failed configure() leaves the machine without a current state, so the checks further
      // down do not apply and the row ends here.
      EXPECT_STREQ(channel.getCurrentStateName(), StateMachineNoT::getUndefStateName());
      continue;
    }
    EXPECT_STREQ(channel.getCurrentStateName(), "INITIAL");
    EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "--> INITIAL"), 1u);
    // Of the rows that get this far, only the one with all three keys has the cause-code key.
    const bool causeKey = c.keys.size() == 3;
    EXPECT_EQ(channel.isOverrideCauseCode(), causeKey);
    EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG),
                              std::string(kCause) + " entry not found in config file, set to false."),
              causeKey ? 0u : 1u);
    EXPECT_TRUE(channel.isDelayedHangupRequested());
    EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "Configured for delayed hangup"), 1u);
  }
}

TEST_F(DialogicChannelTest, ConfigureEmptiesTheQueue) {
  enter("INITIAL");
  // A state that defers everything makes both requests end up in the queue. They still return
  // true, because a deferred request counts as accepted.
  m_channel->initial().defer = [](const PSTNEvent&) { return true; };
  EXPECT_TRUE(m_channel->waitForCall());
  EXPECT_TRUE(m_channel->answerCall());
  EXPECT_EQ(m_channel->getEventQueueSize(), 2u);
  EXPECT_TRUE(m_channel->configure(Testing::channelConfig()));
  EXPECT_EQ(m_channel->getEventQueueSize(), 0u);
}

TEST_F(DialogicChannelTest, EachRequestRunsItsEventThroughTheMachine) {
  enter("INITIAL");
  ParameterTrie legParameters;
  legParameters.setStringParameter("pstn.out.phoneNumber", "5551234");
  // This channel is never driven; it is there so that the transfer event can be checked by address
  // to carry the channel it was given.
  TestDialogicChannel other(m_netIf, m_manager);
  std::vector<std::string> carried;
  // The callback tells the event classes apart by dynamic_cast on a pointer, which gives null on a
  // mismatch, and notes what each event carries. Events without data of their own fall through to
  // "plain".
  m_channel->initial().onRequest = [&](const PSTNEvent& e) {
    if (auto* s = dynamic_cast<const PSTNBoardChannelImpl::SetServiceStateEvent*>(&e)) {
      carried.push_back("service " + std::to_string(s->getServiceState()));
    } else if (auto* a = dynamic_cast<const PSTNBoardChannelImpl::AcceptCallEvent*>(&e)) {
      carried.push_back("rings " + std::to_string(static_cast<int>(a->getRingType())));
    } else if (auto* d = dynamic_cast<const PSTNBoardChannelImpl::DropCallEvent*>(&e)) {
      carried.push_back(d->hasFailure() ? "drop with failure" : "drop");
    } else if (auto* m = dynamic_cast<const PSTNBoardChannelImpl::MakeCallEvent*>(&e)) {
      std::string number;
      m->getRoutingParameters().getStringParameter("pstn.out.phoneNumber", number);
      carried.push_back("call " + number);
    } else if (auto* o = dynamic_cast<const PSTNBoardChannelImpl::OneChannelTransferEvent*>(&e)) {
      carried.push_back(std::string("to ") + o->getNumber() + " from " + o->getANI());
    } else if (auto* t = dynamic_cast<const PSTNBoardChannelImpl::TwoChannelTransferEvent*>(&e)) {
      carried.push_back(&t->getOtherChannel() == &other ? "with other" : "with someone else");
    } else {
      carried.push_back("plain");
    }
  };
  EXPECT_TRUE(m_channel->initialize());
  EXPECT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
  EXPECT_TRUE(m_channel->close());
  EXPECT_TRUE(m_channel->waitForCall());
  EXPECT_TRUE(m_channel->acceptCall(static_cast<RingType>(2)));
  EXPECT_TRUE(m_channel->answerCall());
  EXPECT_TRUE(m_channel->dropCall());
  // Both forms of dropCall send the same event type, seen as impl:6 twice; they differ only in
  // whether the event holds a failure.
  EXPECT_TRUE(m_channel->dropCall(ConnectionFailureType(REJECT_CONN_FAILURE)));
  EXPECT_TRUE(m_channel->makeCall(legParameters));
  EXPECT_TRUE(m_channel->oneChannelTransfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, "6000", "5000",
                                            PSTN::BLIND_SUPERVISION, ACE_Time_Value(5)));
  EXPECT_TRUE(m_channel->twoChannelTransfer(PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER, other));
  // Twelve calls are made but eleven events are expected: signalMedia() answers true without
  // sending anything to the state.
  EXPECT_TRUE(m_channel->signalMedia());
  EXPECT_EQ(m_channel->initial().seen,
            (std::vector<std::string>{"impl:0", "impl:1", "impl:2", "impl:3", "impl:4", "impl:5", "impl:6", "impl:6",
                                      "impl:7", "impl:8", "impl:9"}));
  // The two lists run in step, one entry per event. For example, the second event is impl:1 and
  // carries service state 1, the numeric value of OUT_OF_SERVICE.
  EXPECT_EQ(carried, (std::vector<std::string>{"plain", "service 1", "plain", "plain", "rings 2", "plain", "drop",
                                               "drop with failure", "call 5551234", "to 6000 from 5000",
                                               "with other"}));
}

TEST_F(DialogicChannelTest, ARequestFailsOnlyWhenTheMachineFails) {
  // Not configured: no current state.
  EXPECT_FALSE(m_channel->waitForCall());
  // In INITIAL the same request succeeds although the state does nothing with it. So false means
  // the machine could not run the event, not that the request had no effect.
  enter("INITIAL");
  EXPECT_TRUE(m_channel->waitForCall());
}

TEST_F(DialogicChannelTest, PlayCompletionsReachAStateOnlyDuringInBandPlayback) {
  enter("INITIAL");
  // The event is dropped before it reaches the state, yet the result is true, because an unwanted
  // play completion is not a failure.
  EXPECT_TRUE(m_channel->processEvent(boardEvent(TDX_PLAY)));
  EXPECT_TRUE(m_channel->initial().seen.empty());
  m_channel->setInBandPlaybackActive(true);
  EXPECT_TRUE(m_channel->processEvent(boardEvent(TDX_PLAY)));
  EXPECT_EQ(m_channel->initial().seen, std::vector<std::string>{"board:" + std::to_string(TDX_PLAY)});
}

TEST_F(DialogicChannelTest, DeferredEventsAreOfferedAgainOldestFirst) {
  enter("INITIAL");
  auto& state = m_channel->initial();
  // Holds both calls back while the line is busy with something else.
  bool busy = true;
  bool holdOffered = false;
  // The flags are captured by reference, so changing them alters the state's answer between
  // events. Requests are not board events and are never deferred here, which lets them trigger a
  // retry of the queue.
  state.defer = [&](const PSTNEvent& e) {
    const auto* board = dynamic_cast<const DialogicBoardSpecificEvent*>(&e);
    if (board == nullptr) return false;
    if (board->getDialogicEvtType() == GCEV_OFFERED && holdOffered) return true;
    return busy;
  };
  EXPECT_TRUE(m_channel->processEvent(boardEvent(GCEV_OFFERED, 1)));
  EXPECT_TRUE(m_channel->processEvent(boardEvent(GCEV_DISCONNECTED, 2)));
  EXPECT_EQ(m_channel->getEventQueueSize(), 2u);
  state.seen.clear();

  // The first deferred again: the second is not retried.
  busy = false;
  holdOffered = true;
  // The request is consumed, so the queue is tried from its front. GCEV_OFFERED is deferred again
  // and the retry stops there; trying GCEV_DISCONNECTED next would let a later event overtake an
  // earlier one. Both stay queued.
  EXPECT_TRUE(m_channel->waitForCall());
  EXPECT_EQ(state.seen, (std::vector<std::string>{"impl:3", "board:" + std::to_string(GCEV_OFFERED)}));
  EXPECT_EQ(m_channel->getEventQueueSize(), 2u);

  state.seen.clear();
  holdOffered = false;
  // With nothing held back, one consumed request empties the queue in a single pass, in the order
  // of arrival.
  EXPECT_TRUE(m_channel->answerCall());
  EXPECT_EQ(state.seen, (std::vector<std::string>{"impl:5", "board:" + std::to_string(GCEV_OFFERED),
                                                  "board:" + std::to_string(GCEV_DISCONNECTED)}));
  EXPECT_EQ(m_channel->getEventQueueSize(), 0u);
}

TEST_F(DialogicChannelTest, NothingIsQueuedInFinal) {
  enter("FINAL");
  // Both events are accepted without effect. The machine does not leave FINAL, so a queued event
  // would have no later state to be retried in.
  EXPECT_TRUE(m_channel->close());
  EXPECT_TRUE(m_channel->processEvent(boardEvent(GCEV_OFFERED, 3)));
  EXPECT_EQ(m_channel->getEventQueueSize(), 0u);
}

TEST_F(DialogicChannelTest, CallStatesDeferTheCloseAndLogOtherRequestsAsUnexpected) {
  for (const char* name : {"CALL_ACCEPTED", "TONE_GENERATION", "RESETTING_LINEDEV_ON_DROPCALL", "DISCONNECTED",
                           "DROPPING_CALL_DELAYED"}) {
    SCOPED_TRACE(name);
    // enter() configures the channel again, which empties the queue, so the close deferred in the
    // previous round is not counted.
    enter(name);
    m_log->clear();
    EXPECT_TRUE(m_channel->processEvent(PSTNBoardChannelImpl::ImplEvent(PSTNBoardChannelImpl::eBOARD_CHANNEL_CLOSE)));
    EXPECT_EQ(m_channel->getEventQueueSize(), 1u);
    // The state does not know this request, so it is ignored with a warning but still counts as
    // consumed. That triggers a retry of the queued close, which the state defers once more,
    // leaving the size at 1.
    EXPECT_TRUE(m_channel->waitForCall());
    EXPECT_EQ(m_channel->getEventQueueSize(), 1u) << "the close is retried and deferred again";
    // The whole list is compared, so this also shows that the deferred close and its retry log no
    // warning.
    EXPECT_EQ(warnings(), std::vector<std::string>{"unexpected event (eBOARD_IMPL eBOARD_CHANNEL_WAIT_FOR_CALL) "
                                                   "in state " + std::string(name) + ". ignoring"});
  }
}

TEST_F(DialogicChannelTest, BlockingIsRecordedBeforeTheStateSeesIt) {
  enter("INITIAL");
  EXPECT_TRUE(m_channel->processEvent(boardEvent(GCEV_BLOCKED)));
  EXPECT_TRUE(m_channel->isBlockPending());
  EXPECT_TRUE(m_channel->processEvent(boardEvent(GCEV_OFFERED, 4)));
  EXPECT_TRUE(m_channel->processEvent(boardEvent(GCEV_UNBLOCKED)));
  EXPECT_FALSE(m_channel->isBlockPending());
  // One entry per event, taken from the flag as the state saw it. GCEV_BLOCKED itself already
  // reads true and GCEV_UNBLOCKED already reads false; if the flag were updated after the state
  // ran, the list would be false, true, true.
  EXPECT_EQ(m_channel->initial().blockPendingSeen, (std::vector<bool>{true, true, false}));
}

TEST_F(DialogicChannelTest, UnexpectedWrongClassAndOtherEvents) {
  enter("IDLE");
  EXPECT_TRUE(m_channel->processEvent(boardEvent(GCEV_ANSWERED, 5)));
  ASSERT_EQ(warnings().size(), 1u);
  // rfind with position 0 tests for a prefix. The text between the two checked ends describes the
  // particular event and is left open.
  EXPECT_EQ(warnings()[0].rfind("unexpected event (eBOARD_SPECIFIC", 0), 0u) << warnings()[0];
  EXPECT_NE(warnings()[0].find(") in state IDLE. ignoring"), std::string::npos);

  m_log->clear();
  // An event that is neither board-specific nor a channel request is passed over silently, without
  // the warning that an unexpected board event gets.
  EXPECT_TRUE(m_channel->processEvent(PSTNEventImpl(PSTNEvent::eBOARD_CONNECTED)));
  EXPECT_TRUE(warnings().empty());
  EXPECT_STREQ(m_channel->getCurrentStateName(), "IDLE");

  const PSTNEvent::EventType wrongClass[] = {PSTNEvent::eBOARD_SPECIFIC, PSTNEvent::eBOARD_IMPL};
  for (PSTNEvent::EventType type : wrongClass) {
    SCOPED_TRACE(type);
    m_log->clear();
    // The type says one class while the object is of another. The dispatcher casts by the type,
    // the cast fails, and processEvent returns false with two ERROR lines: the failed cast and the
    // failed processing.
    EXPECT_FALSE(m_channel->processEvent(PSTNEventImpl(type)));
    EXPECT_EQ(Testing::countLinesWith(m_log->messages(ERROR), "Assertion failed (QUORVEL_DYNCAST_ASSERT("), 1u);
    EXPECT_EQ(Testing::countLinesWith(m_log->messages(ERROR), "state->processEvent failed"), 1u);
  }
}

TEST_F(DialogicChannelTest, EventsOfAnotherCallAreDeferred) {
  // An event is deferred only if it names a call, the channel holds one, the two differ, and the
  // type is GCEV_OFFERED, GCEV_DISCONNECTED or GCEV_DETECTED. The first four rows each break one
  // of these conditions: for example, GCEV_ANSWERED for call 8 on a channel holding 7 goes
  // straight to the state.
  const struct {
    const char* what;
    long type;
    long eventCrn;
    Fallible<long> channelCrn;
    bool deferred;
  } cases[] = {
      {"no call reference on the event", GCEV_OFFERED, 0, 7L, false},
      {"channel without a call", GCEV_OFFERED, 8, {}, false},
      {"the channel's own call", GCEV_DISCONNECTED, 7, 7L, false},
      {"another type of another call", GCEV_ANSWERED, 8, 7L, false},
      {"a new call", GCEV_OFFERED, 8, 7L, true},
      {"another call ends", GCEV_DISCONNECTED, 8, 7L, true},
      {"another call detected", GCEV_DETECTED, 8, 7L, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    enter("INITIAL");
    // The reference of the previous row is removed first, because setting a different one over it
    // would log an assertion.
    m_channel->resetCRN();
    if (c.channelCrn.valid()) m_channel->setCRN(c.channelCrn.getValue());
    // The scripted state applies the channel's check for other calls only when this is set.
    m_channel->initial().deferOtherCalls = true;
    m_log->clear();
    EXPECT_TRUE(m_channel->processEvent(boardEvent(c.type, c.eventCrn)));
    EXPECT_EQ(m_channel->getEventQueueSize(), c.deferred ? 1u : 0u);
    EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "Received an event with a different crn : "),
              c.deferred ? 1u : 0u);
  }
}

TEST_F(DialogicChannelTest, Identity) {
  // The display name given in SetUp ends the logger's name, so that each channel can be followed
  // separately in the log. The name set below is a separate value and may differ from it.
  EXPECT_EQ(m_channel->getLogger().getName(), "quorvel.pstn.dialogic.TestDialogicChannel.B1-T1");
  EXPECT_STREQ(m_channel->getDisplayName(), "B1-T1");
  m_channel->setName(":N_dtiB1T1:P_ISDN");
  EXPECT_STREQ(m_channel->getName(), ":N_dtiB1T1:P_ISDN");
  EXPECT_EQ(Testing::countLinesWith(m_log->messages(DEBUG), "Setting Dialogic channel name to :N_dtiB1T1:P_ISDN"), 1u);

  EXPECT_FALSE(m_channel->availableForOutCall()) << "no state yet";
  // WAITING_FOR_CALL and RESETTING_LINEDEV need a line: see the service states' tests.
  for (const char* name : {"INITIAL", "BLOCKED", "IDLE", "OUT_OF_SERVICE", "CALL_DETECTED", "ANSWERING_CALL",
                           "RESETTING_LINEDEV_ON_DROPCALL", "DISCONNECTED", "DROPPING_CALL_DELAYED", "RELEASING_CALL",
                           "FINAL"}) {
    SCOPED_TRACE(name);
    // Going through enter() for each name shows that availability depends on the current state
    // alone: nothing else about the channel is changed between rounds.
    enter(name);
    EXPECT_EQ(m_channel->availableForOutCall(), std::string(name) == "IDLE" || std::string(name) == "WAITING_FOR_CALL");
  }
}

TEST_F(DialogicChannelTest, SetCrnAssertsOnlyWhenReplacingAnotherCall) {
  // Setting 5 over 5 is quiet, while 6 over 5 logs an assertion. The assertion does not protect
  // the old value: the channel holds 6 afterwards.
  const struct {
    const char* what;
    Fallible<long> held;
    long given;
    bool asserts;
  } cases[] = {{"none held", {}, 5, false}, {"the same", 5L, 5, false}, {"another", 5L, 6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_channel->resetCRN();
    if (c.held.valid()) m_channel->setCRN(c.held.getValue());
    m_log->clear();
    m_channel->setCRN(c.given);
    EXPECT_EQ(asserted("0"), c.asserts);
    EXPECT_EQ(m_channel->getCRN().getValue(), c.given);
  }
}

TEST_F(DialogicChannelTest, MakeCallFailureIsReportedUpward) {
  // The event sent upward carries this name and not the display name, so that the receiver knows
  // which channel failed.
  m_channel->setName("B1-T1");
  EXPECT_TRUE(m_channel->notifyMakeCallFailure(ConnectionFailureType(REJECT_CONN_FAILURE)));
  ASSERT_EQ(m_netIf.events.size(), 1u);
  // The pointer is borrowed from the recorded event, which the network interface keeps, and is
  // valid while that list is untouched.
  auto* failure = dynamic_cast<PSTNBoardChannel::MakeCallFailureEvent*>(m_netIf.events[0].get());
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ(failure->getChannelName(), "B1-T1");
}

}  // namespace
}  // namespace Quorvel
