// The generic outbound call states on a simulated line: the make-call and
// what CALLING keeps for it, the refusals and how they are reported, the
// analysis result, the call given up before its answer, and the call that
// failed before it had a reference.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DialogicChannelLineFixture.h"
#include "DialogicEvent.h"
#include "DialogicOutboundCallState.h"

namespace Quorvel {
namespace {

using Dialogic::ChannelImplBase;
using qsim::dlg::Fault;
using qsim::dlg::fail;

// Kept as int so that they compare directly with the lists takeReports() returns.
constexpr int kMakeCallFailed = PSTNEvent::eBOARD_CMD_FAILURE;
constexpr int kDroppedWithoutCall = PSTNEvent::eBOARD_CALL_DROPPED;
constexpr int kCallConnected = PSTNEvent::eBOARD_CONNECTED;

class DialogicOutboundCallStateTest : public Testing::DialogicChannelLineTest {
protected:
  // Gives each case of a table a new channel, so no mode, failure or call is carried over from the
  // case before. A changed interface configuration also needs this, because the channel reads it
  // while it is made.
  void remake(const ParameterHashMap& netIfConfig = {}) { makeChannel(PSTN::ISDN_SIGNALING, netIfConfig); }
  // Runs events one at a time and stops in the wanted state, leaving later events queued. It also
  // stops when runOne() returns false, so a state that is not reached gives false and not an
  // endless loop.
  bool runUntil(const std::string& wanted) {
    while (state() != wanted && runOne()) {
    }
    return state() == wanted;
  }
  // A call placed and given up by the PSTN layer, the line's own events of
  // the make-call dropped; its reference.
  long cancelled(const ConnectionFailureType* failure) {
    EXPECT_TRUE(m_channel->makeCall(numbered()));
    // The events, reports and log lines of the make-call are cleared and the mark is set before
    // the drop, so whatever a test counts afterwards was caused by the drop or came after it.
    dropQueuedEvents();
    takeReports();
    mark();
    m_log->clear();
    // A drop with a failure and a drop without one are separate requests; null selects the second.
    EXPECT_TRUE(failure != nullptr ? m_channel->dropCall(*failure) : m_channel->dropCall());
    EXPECT_EQ(state(), "CANCELLING_OUTBOUND_CALL");
    return m_channel->getCRN().getValue();
  }
  // The cause of each gc_DropCall since the last mark, as text. An empty list shows that no drop
  // has reached the board software, which is how a refused drop is told from one that was made.
  std::vector<std::string> causesDropped() const {
    std::vector<std::string> causes;
    for (const auto& entry : calledSinceMark("gc_DropCall")) causes.push_back(entry.field("cause"));
    return causes;
  }
  // The least a call needs to go out: without the number it is refused before gc_MakeCall is
  // reached.
  static ParameterTrie numbered() {
    ParameterTrie parameters;
    parameters.setStringParameter("pstn.out.phoneNumber", "5551234");
    return parameters;
  }
  // The failure of the only new report, which must be a make-call failure.
  std::optional<ConnectionFailureEnum> onlyFailureReported() {
    // takeReports() moves m_reported past the reports it returns, so the index of the first new
    // one has to be saved before the call.
    const std::size_t first = m_reported;
    // Nothing new, a report of another kind, or more than one report all give nullopt, which is
    // unequal to every failure a test expects. A test thus fails on its comparison and does not
    // read an event that is not there.
    if (takeReports() != std::vector<int>{kMakeCallFailed}) return std::nullopt;
    const auto* failure = dynamic_cast<const PSTNBoardChannel::MakeCallFailureEvent*>(m_netIf->events[first].get());
    if (failure == nullptr) return std::nullopt;
    return failure->getFailure().getValue();
  }
  // The call the line placed, ended at the board.
  void endPlacedCall() {
    // Leaves the helper before the value of an invalid reference is used.
    ASSERT_TRUE(m_channel->getCRN().valid());
    endCall(m_channel->getCRN().getValue());
  }
};

// Capitals are accepted and an absent mode means as-needed without an error. An unknown word is
// kept as INVALID and logged once as an error that quotes it, but it concerns only early media, so
// the call still goes out.
TEST_F(DialogicOutboundCallStateTest, EarlyMediaModeComesFromTheLeg) {
  const struct {
    const char* what;
    const char* value;  // null: absent
    PSTNEarlyMediaChannelImpl::EarlyMediaMode mode;
    const char* name;
    bool error;
  } cases[] = {
      {"capitals", "ALWAYS", PSTNEarlyMediaChannelImpl::ALWAYS, "always", false},
      {"never", "never", PSTNEarlyMediaChannelImpl::NEVER, "never", false},
      {"other word", "sometimes", PSTNEarlyMediaChannelImpl::INVALID, "invalid", true},
      {"absent", nullptr, PSTNEarlyMediaChannelImpl::AS_NEEDED, "as-needed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remake();
    ASSERT_TRUE(openToIdle());
    takeReports();
    m_log->clear();
    ParameterTrie parameters = numbered();
    if (c.value != nullptr) parameters.setStringParameter("pstn.out.earlyMediaMode", c.value);
    ASSERT_TRUE(m_channel->makeCall(parameters));
    // An invalid mode does not stop the call.
    EXPECT_EQ(state(), "CALLING");
    EXPECT_TRUE(takeReports().empty());
    EXPECT_EQ(m_channel->getEarlyMediaMode(), c.mode);
    EXPECT_EQ(logged(DEBUG, std::string("pstn.out.earlyMediaMode set to ") + c.name), 1u);
    // Looked for in every case, so the good values also show that no error was logged. The null of
    // the absent case is replaced because a null pointer must not be added to a std::string.
    EXPECT_EQ(logged(ERROR, std::string("pstn.out.earlyMediaMode value (\"") + (c.value ? c.value : "") +
                                "\") not valid in routing rules. Valid values: \"never\", \"always\", \"as-needed\""),
              c.error ? 1u : 0u);
    endPlacedCall();
  }
}

// The setting is in milliseconds and gc_MakeCall takes seconds, rounded to the nearest: 1500 ms
// gives 2 and 1400 ms gives 1. An absent, zero or negative setting gives 0, which stands for no
// limit.
TEST_F(DialogicOutboundCallStateTest, MakeCallTimeoutComesFromTheInterfaceConfiguration) {
  const std::string key = "quorvel.pstn.dialogic.makeCallTimeoutMs";
  const struct {
    const char* what;
    std::optional<int> ms;
    const char* seconds;  // what gc_MakeCall is given, rounded to whole seconds
    std::string line;
  } cases[] = {
      {"absent", std::nullopt, "0", "Setting " + key + " to its default infinite value"},
      {"zero", 0, "0", "Setting " + key + " to its default infinite value"},
      {"negative", -5, "0", "Setting " + key + " to its default infinite value"},
      {"1500 ms", 1500, "2", "Setting " + key + " to 1500 ms"},
      {"1400 ms", 1400, "1", "Setting " + key + " to 1400 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before the channel is made, since the line about the setting is logged while it is
    // made and not when the call is placed.
    m_log->clear();
    ParameterHashMap config;
    if (c.ms) config.setIntParameter(key.c_str(), *c.ms);
    remake(config);
    EXPECT_EQ(logged(DEBUG, c.line), 1u);
    ASSERT_TRUE(openToIdle());
    mark();
    ASSERT_TRUE(m_channel->makeCall(numbered()));
    ASSERT_EQ(state(), "CALLING");
    const auto placed = calledSinceMark("gc_MakeCall");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].field("timeout"), c.seconds);
    endPlacedCall();
  }
}

// Three errors count as glare: invalid state, illegal state and glare itself. They are logged at
// INFO because an incoming call that got there first is no fault. Other errors leave the failure
// undefined and are logged as errors. A library-specific error on the DM3 library is the
// exception: it only warns, and the channel resets the line device before it goes on.
TEST_F(DialogicOutboundCallStateTest, RefusedMakeCallIsClassifiedAndReported) {
  // The line's own call-control library is the DM3 one on HMP only.
  const bool dm3Library = qsim::dlg::release() == qsim::dlg::Release::Hmp200;
  const std::string onChannel = std::string("Error making call on channel ") + kLineName + " : ";
  const struct {
    const char* what;
    int error;
    ConnectionFailureEnum failure;
    LogLevel level;
    std::string line;
    const char* next;
  } cases[] = {
      {"invalid state", EGC_INVSTATE, GLARE_CONN_FAILURE, INFO,
       "Glare condition detected while making call: outbound call cancelled", "DISCONNECTED"},
      {"illegal state", EGC_ILLSTATE, GLARE_CONN_FAILURE, INFO,
       "Glare condition detected while making call: outbound call cancelled", "DISCONNECTED"},
      {"glare", EGC_GLARE, GLARE_CONN_FAILURE, INFO,
       "Glare condition detected while making call: outbound call cancelled", "DISCONNECTED"},
      {"library error", EGC_CCLIBSPECIFIC, UNDEF_CONN_FAILURE, dm3Library ? WARN : ERROR, onChannel,
       dm3Library ? "RESETTING_LINEDEV_ON_DROPCALL" : "DISCONNECTED"},
      {"other", EGC_UNSUPPORTED, UNDEF_CONN_FAILURE, ERROR, onChannel, "DISCONNECTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remake();
    ASSERT_TRUE(openToIdle());
    takeReports();
    takeReports();
    m_log->clear();
    fail("gc_MakeCall", Fault{.error = c.error});
    // Returns true although the board software refuses the call: the request was accepted, and the
    // refusal reaches the PSTN layer as a report.
    ASSERT_TRUE(m_channel->makeCall(numbered()));
    EXPECT_EQ(onlyFailureReported(), c.failure);
    EXPECT_EQ(state(), c.next);
    EXPECT_EQ(logged(c.level, c.line), 1u);
    if (c.error == EGC_CCLIBSPECIFIC && dm3Library) EXPECT_EQ(logged(WARN, ". Reseting the line device."), 1u);
  }
}

// A refusal before GlobalCall was asked is no glare, whatever error an
// earlier request left on the thread.
TEST_F(DialogicOutboundCallStateTest, RefusalBeforeTheMakeCallIsUndefinedWhateverTheStaleError) {
  const struct {
    const char* what;
    bool withNumber;
    PSTNChannel::Direction direction;
  } cases[] = {
      {"no number", false, PSTNChannel::BIDIR},
      {"input channel", true, PSTNChannel::IN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remake();
    ASSERT_TRUE(openToIdle());
    // The thread's last error is now a glare.
    fail("gc_MakeCall", Fault{.error = EGC_GLARE});
    // This call serves only to leave EGC_GLARE behind as the thread's last error.
    ASSERT_TRUE(m_channel->makeCall(numbered()));
    ASSERT_EQ(logged(INFO, "Glare condition detected"), 1u);
    remake();
    ASSERT_TRUE(openToIdle());
    // Shows that making and opening the second channel has not replaced the stale error. Without
    // this the test could pass with nothing stale to be misled by.
    ASSERT_EQ(Dialogic::GcErrorInfo().getValue(), EGC_GLARE);
    // One reason for refusal at a time: the first case has a two-way channel without a number, the
    // second has a number on a channel for incoming calls only.
    m_channel->setDirection(c.direction);
    takeReports();
    m_log->clear();
    mark();
    ASSERT_TRUE(m_channel->makeCall(c.withNumber ? numbered() : ParameterTrie()));
    // The refusal has to come before GlobalCall is asked; only then is the last error on the
    // thread certain to belong to something else.
    EXPECT_TRUE(calledSinceMark("gc_MakeCall").empty());
    EXPECT_EQ(onlyFailureReported(), UNDEF_CONN_FAILURE);
    EXPECT_EQ(state(), "DISCONNECTED");
    EXPECT_EQ(logged(INFO, "Glare condition detected"), 0u);
    EXPECT_EQ(logged(ERROR, "Error making call on channel"), 0u);
  }
}

// Reaches CALLING by a way that carries no request: the restarted channel's initial state is told
// to go there next, and answerCall() is merely the event that sets it off. The state then finds
// nothing to dial and reports an undefined failure.
TEST_F(DialogicOutboundCallStateTest, CallingEnteredWithoutAMakeCallRequestFailsTheCall) {
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->restart());
  m_channel->initial().next = "CALLING";
  takeReports();
  ASSERT_TRUE(m_channel->answerCall());
  EXPECT_EQ(onlyFailureReported(), UNDEF_CONN_FAILURE);
  EXPECT_EQ(state(), "DISCONNECTED");
}

TEST_F(DialogicOutboundCallStateTest, CallingLeavesOnlyOnADropAndIgnoresTheRest) {
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->makeCall(numbered()));
  const long crn = m_channel->getCRN().getValue();
  takeReports();
  m_log->clear();
  // The line's answer is for the kinds' calling states.
  dropQueuedEvents();
  inject(GCEV_ALERTING, crn);
  ASSERT_TRUE(runOne());
  ASSERT_TRUE(m_channel->answerCall());
  EXPECT_EQ(state(), "CALLING");
  // One warning for the injected alerting event and one for answerCall(). Neither moves the state
  // or reaches the PSTN layer.
  EXPECT_EQ(logged(WARN, "unexpected event ("), 2u);
  EXPECT_TRUE(takeReports().empty());

  ASSERT_TRUE(m_channel->dropCall(ConnectionFailureType(BUSY_CONN_FAILURE)));
  EXPECT_EQ(state(), "CANCELLING_OUTBOUND_CALL");
  // The cancel is not run to its end here, so the call is ended at the board before the fixture
  // closes the line.
  endCall(crn);
}

TEST_F(DialogicOutboundCallStateTest, CancellingDropsWithTheRequestsFailureOrNormalClearing) {
  const ConnectionFailureType busy(BUSY_CONN_FAILURE);
  const struct {
    const char* what;
    const ConnectionFailureType* failure;
    // What the channel itself was asked to drop with. The cause given to gc_DropCall is 16 in both
    // cases, so the busy failure can be seen only here.
    std::vector<ConnectionFailureEnum> kindAsked;
  } cases[] = {
      {"with a failure", &busy, {BUSY_CONN_FAILURE}},
      {"without", nullptr, {}},
  };
  // Opened once for both cases, since the first one ends in IDLE and the second call can start
  // from there.
  ASSERT_TRUE(openToIdle());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The list belongs to the channel, which both cases share, so the first case's failure has to
    // be removed.
    m_channel->droppedWith.clear();
    cancelled(c.failure);
    EXPECT_EQ(m_channel->droppedWith, c.kindAsked);
    EXPECT_EQ(causesDropped(), std::vector<std::string>{"16"});
    ASSERT_TRUE(runOne());
    EXPECT_EQ(state(), "RELEASING_CALL");
    ASSERT_TRUE(runUntil("IDLE"));
    EXPECT_EQ(takeReports(), std::vector<int>{kDroppedWithoutCall});
    EXPECT_EQ(logged(WARN, ""), 0u);
  }
}

// The refused drop is tried again, with the same failure, on the call's next
// event; meanwhile the line's blocking is not a fault.
TEST_F(DialogicOutboundCallStateTest, ARefusedCancelIsRetriedOnTheCallsNextEvent) {
  const ConnectionFailureType busy(BUSY_CONN_FAILURE);
  // All three lead to a new drop, the answer included: a call that connects while it is being
  // cancelled is dropped and not reported as connected.
  for (const long retryOn : {GCEV_TASKFAIL, GCEV_CONNECTED, GCEV_DISCONNECTED}) {
    SCOPED_TRACE(retryOn);
    remake();
    ASSERT_TRUE(openToIdle());
    // Refuses the first drop that carries a failure, so cancelled() leaves the channel waiting in
    // its state with no gc_DropCall made.
    m_channel->refuseDropsWithFailure = 1;
    const long crn = cancelled(&busy);
    EXPECT_TRUE(causesDropped().empty());

    inject(GCEV_BLOCKED, 0);
    inject(GCEV_UNBLOCKED, 0);
    inject(GCEV_ALERTING, crn);
    ASSERT_EQ(runQueued(), 3u);
    EXPECT_EQ(state(), "CANCELLING_OUTBOUND_CALL");
    // Three events ran but only the alerting one is unexpected; the blocking and unblocking of the
    // line pass without a warning. None of them sets off the retry.
    EXPECT_EQ(logged(WARN, "unexpected event ("), 1u);
    EXPECT_TRUE(takeReports().empty());

    inject(retryOn, crn);
    ASSERT_TRUE(runOne());
    EXPECT_EQ(state(), "DROPPING_CALL");
    // Busy appears twice, for the refused drop and for the retry, while gc_DropCall was made only
    // once. The state must therefore keep the failure of the request until the drop succeeds.
    EXPECT_EQ(m_channel->droppedWith, (std::vector<ConnectionFailureEnum>{BUSY_CONN_FAILURE, BUSY_CONN_FAILURE}));
    EXPECT_EQ(causesDropped(), std::vector<std::string>{"16"});
    ASSERT_TRUE(runUntil("IDLE"));
    EXPECT_EQ(takeReports(), std::vector<int>{kDroppedWithoutCall});
  }
}

// The drop is refused and no further event of the call arrives to set off the retry, so only the
// timer of the state, at 120 seconds, can end the wait.
TEST_F(DialogicOutboundCallStateTest, ACancelThatNeverEndsResetsTheLine) {
  ASSERT_TRUE(openToIdle());
  m_channel->refuseDropsWithFailure = 1;
  const ConnectionFailureType busy(BUSY_CONN_FAILURE);
  const long crn = cancelled(&busy);
  // Another call waits for the line.
  inject(GCEV_DETECTED, crn + 1000);
  ASSERT_TRUE(runOne());
  // An event with another call's reference is kept in the channel's queue. It must not be taken
  // for the cancelled call's next event, which would set off the retry.
  EXPECT_EQ(m_channel->getEventQueueSize(), 1u);
  fireOnlyTimer(ACE_Time_Value(120));
  EXPECT_EQ(logged(WARN, "Timed-out in state CANCELLING_OUTBOUND_CALL"), 1u);
  EXPECT_EQ(state(), "RESETTING_LINEDEV");
  endCall(crn);
}

// These tests call the methods of the CALLING state directly and do not wait for an event to lead
// there, so the analysis result can be checked apart from the events that announce it.
class DialogicCallingAnalysisTest : public DialogicOutboundCallStateTest {
protected:
  // The state the channel is in, which must be CALLING.
  Dialogic::CallingChannelState& calling() {
    // Looks up the current state object in the channel. Taking the address of the dereferenced
    // pointer gives dynamic_cast a plain pointer. Call this only while the channel is in CALLING,
    // after makeCall() and before a drop.
    auto* state = dynamic_cast<Dialogic::CallingChannelState*>(&*m_channel->currentState()->second.m_pState);
    EXPECT_NE(state, nullptr);
    return *state;
  }
};

// The flag needs both a machine as the result and enhanced detection asked for in the leg. The
// reported connection type follows the result alone, so a machine is still reported as
// PAMD_CONNECT when the flag stays off.
TEST_F(DialogicCallingAnalysisTest, AnsweringMachineIsFlaggedOnlyWhenEnhancedDetectionWasAsked) {
  const struct {
    const char* what;
    bool eamd;
    const char* answer;
    Call::ConnectionType type;
    bool flagged;
  } cases[] = {
      {"machine, asked", true, "PAMD", Call::PAMD_CONNECT, true},
      {"machine, not asked", false, "PAMD", Call::PAMD_CONNECT, false},
      {"voice, asked", true, "PVD", Call::PVD_CONNECT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remake();
    ASSERT_TRUE(openToIdle());
    ParameterTrie parameters = numbered();
    if (c.eamd) parameters.setStringParameter("pstn.out.cpa.enhancedAMD", "true");
    ASSERT_TRUE(m_channel->makeCall(parameters));
    ASSERT_TRUE(farEnd().answer(c.answer));
    // Removes the events of the answer, so the result is handled once, by the direct call below,
    // and no connect time gets recorded.
    dropQueuedEvents();
    takeReports();
    m_log->clear();
    calling().processMediaDetectionResult();
    const std::size_t first = m_reported;
    ASSERT_EQ(takeReports(), std::vector<int>{kCallConnected});
    const auto* connection = dynamic_cast<const PSTNBoardChannel::ConnectionEvent*>(m_netIf->events[first].get());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->getConnectionType(), c.type);
    EXPECT_EQ(m_channel->isAnsweringMachineDetected(), c.flagged);
    EXPECT_EQ(logged(DEBUG, "Answering machine detected and EAMD enabled."), c.flagged ? 1u : 0u);
    EXPECT_EQ(logged(INFO, std::string("CPA result: ") + Call::getConnectionTypeString(c.type) +
                               ". Result obtained "),
              1u);
    EXPECT_EQ(logged(INFO, " msec after makecall."), 1u);
    // No connect event was handled, so the line can give only the time since the make-call.
    EXPECT_EQ(logged(INFO, "msec after connect received."), 0u);
    endPlacedCall();
  }
}

// IDLE forgets the last result; a new call says again whether detection is asked.
TEST_F(DialogicCallingAnalysisTest, ANewCallForgetsTheLastOnesDetection) {
  ASSERT_TRUE(openToIdle());
  ParameterTrie parameters = numbered();
  parameters.setStringParameter("pstn.out.cpa.enhancedAMD", "true");
  ASSERT_TRUE(m_channel->makeCall(parameters));
  const long first = m_channel->getCRN().getValue();
  ASSERT_TRUE(farEnd().answer("PAMD"));
  dropQueuedEvents();
  calling().processMediaDetectionResult();
  ASSERT_TRUE(m_channel->isAnsweringMachineDetected());
  ASSERT_TRUE(m_channel->dropCall());
  ASSERT_TRUE(runUntil("IDLE"));
  endCall(first);
  EXPECT_FALSE(m_channel->isAnsweringMachineDetected());

  // The same answer comes again but this leg does not ask for enhanced detection. Were the earlier
  // request or its result still kept, the flag would come up again.
  ASSERT_TRUE(m_channel->makeCall(numbered()));
  ASSERT_TRUE(farEnd().answer("PAMD"));
  dropQueuedEvents();
  m_log->clear();
  calling().processMediaDetectionResult();
  EXPECT_FALSE(m_channel->isAnsweringMachineDetected());
  EXPECT_EQ(logged(DEBUG, "Answering machine detected and EAMD enabled."), 0u);
  endPlacedCall();
}

TEST_F(DialogicCallingAnalysisTest, CPALinesGiveTheConnectTimeOnlyWhenOneWasRecorded) {
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->makeCall(numbered()));
  takeReports();
  m_log->clear();
  // Only writes the log line: no report is made and the state stays as it is.
  calling().logCPACallerHungup();
  EXPECT_EQ(logged(INFO, "CPA result: caller hung up. Result obtained "), 1u);
  EXPECT_EQ(logged(INFO, " msec after makecall."), 1u);
  EXPECT_EQ(logged(INFO, "msec after connect received."), 0u);
  EXPECT_TRUE(takeReports().empty());
  EXPECT_EQ(state(), "CALLING");

  // With a connect time set, the line goes on with a second interval, so the text after "makecall"
  // changes from a full stop to a comma. That is why the two halves of the test look for different
  // endings.
  m_channel->setConnectTime(m_channel->getMakeCallTime());
  m_log->clear();
  calling().logCPACallerHungup();
  EXPECT_EQ(logged(INFO, " msec after makecall, "), 1u);
  EXPECT_EQ(logged(INFO, " msec after connect received."), 1u);
  endPlacedCall();
}

TEST_F(DialogicOutboundCallStateTest, CallFailedWithoutReferenceAnswersTheDropItself) {
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->restart());
  // Enters the state directly from the initial one, so the channel has no call reference, just as
  // after a make-call that failed at once.
  m_channel->initial().next = "CALL_FAILED_NO_CRN";
  ASSERT_TRUE(m_channel->answerCall());
  ASSERT_EQ(state(), "CALL_FAILED_NO_CRN");
  takeReports();
  m_log->clear();
  inject(GCEV_ALERTING, 0x55);
  ASSERT_TRUE(runOne());
  ASSERT_TRUE(m_channel->answerCall());
  EXPECT_EQ(logged(WARN, "unexpected event ("), 2u);
  EXPECT_EQ(state(), "CALL_FAILED_NO_CRN");
  m_log->clear();
  // There is no call that the board could drop and then confirm, so the state makes the dropped
  // report itself and goes to IDLE within this request. No event is run between the drop and the
  // checks.
  ASSERT_TRUE(m_channel->dropCall());
  EXPECT_EQ(takeReports(), std::vector<int>{kDroppedWithoutCall});
  EXPECT_EQ(state(), "IDLE");
  EXPECT_EQ(apiCalls("gc_"), 0u);
}

}  // namespace
}  // namespace Quorvel
