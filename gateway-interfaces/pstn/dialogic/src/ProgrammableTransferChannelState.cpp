/*
 * Runs a transfer as a single channel state whose work is done by the sub-states of an internal
 * machine. The scheduler and processor are kept at initialize, because the sub-states are added
 * later and initializeInternalMachine must then pass both on again. Entry opens the per-call
 * logging of both loggers and takes the signaling voice device; exit gives the device back and
 * closes the logging, so the two form a pair. Events in between go straight to the internal
 * machine.
 */
#include "ProgrammableTransferChannelState.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"

namespace Quorvel::Dialogic {

namespace {

constexpr char kTransferStateLoggerName[] = "quorvel.pstn.dialogic.transfer.ProgrammableTransferChannelState";
constexpr char kTransferSummaryLoggerName[] = "quorvel.pstn.dialogic.transfer.summary";

}  // namespace

ProgrammableTransferChannelState::ProgrammableTransferChannelState(ChannelImplBase& channel,
                                                                   const char* successStateName,
                                                                   const char* failureStateName)
    : ChannelState(channel),
      TimeoutState<PSTNEvent>(ACE_Time_Value::max_time),
      Inner(CallLogger(kTransferStateLoggerName)),
      ProgrammableTransferStateBase(successStateName, failureStateName),
      m_summaryLogger(kTransferSummaryLoggerName) {
  TraceScope scope(getCallLogger(), "ProgrammableTransferChannelState ctor");
}

ProgrammableTransferChannelState::~ProgrammableTransferChannelState() {
  // The sub-states go first: their timers are cancelled while the
  // scheduler is still there.
  m_stateMachine.reset();
}

void ProgrammableTransferChannelState::initialize(LimitedObjPtr<TimerScheduler> scheduler,
                                                  LimitedObjPtr<TimeoutProcessor> processor) {
  m_stateMachine.initialize(scheduler, processor);
  m_pScheduler = scheduler;
  m_pProcessor = processor;
}

void ProgrammableTransferChannelState::initializeInternalMachine() {
  // With either one missing the machine is left uninitialized. The method returns nothing, so the
  // report is the caller's only sign of it.
  if (m_pScheduler.isNull() || m_pProcessor.isNull()) {
    Assertion::report("!m_pScheduler.isNull() && !m_pProcessor.isNull()", getCallLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  m_stateMachine.initialize(m_pScheduler, m_pProcessor);
}

// The call id is kept here; interpret sets it right afterwards. The count must return to 0 because
// its parity later tells whether the first leg is on hold: a leftover 1 would turn two new flashes
// into 3, which is odd.
void ProgrammableTransferChannelState::reset() {
  m_stateMachine.reset();
  m_failure = Fallible<ConnectionFailureType>();
  m_uiSuccessfulHookFlashesCount = 0;
}

// Has to run before entryAction, which opens the logging with this id. Null becomes an empty
// string, since a std::string cannot be assigned from a null pointer.
void ProgrammableTransferChannelState::setCallId(const char* callId) { m_strCallId = callId == nullptr ? "" : callId; }

void ProgrammableTransferChannelState::setInitialState(const char* name, const StatePtr& state) {
  m_stateMachine.setInitialStateName(name);
  m_stateMachine.setInitialState(state);
}

void ProgrammableTransferChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  // Both loggers learn the call id before the trace scope opens, so what is logged during entry
  // belongs to the call.
  m_stateMachine.getLogger().callStart(m_strCallId.c_str());
  m_summaryLogger.callStart(m_strCallId.c_str());
  TraceScope scope(getCallLogger(), "ProgrammableTransferChannelState::entryAction");
  // Without the device the steps fail one by one and report it.
  if (!m_boardChannel.acquireSignalingVoiceDevice(false))
    Assertion::report("m_boardChannel.acquireSignalingVoiceDevice(false)", getCallLogger(), QUORVEL_FILE, __LINE__);
  Inner::entryAction(in_event, nextStateName);
}

bool ProgrammableTransferChannelState::processEvent(const PSTNEvent& in_event, std::string& nextStateName) {
  return Inner::processEvent(in_event, nextStateName);
}

void ProgrammableTransferChannelState::onStateExit(const PSTNEvent&, const std::string&) {
  {
    // The inner block closes the trace scope before callEnd, while the logger still has its call.
    TraceScope scope(getCallLogger(), "ProgrammableTransferChannelState::onStateExit");
    if (!m_boardChannel.releaseSignalingDevice())
      Assertion::report("m_boardChannel.releaseSignalingDevice()", getCallLogger(), QUORVEL_FILE, __LINE__);
  }
  m_stateMachine.getLogger().callEnd();
  m_summaryLogger.callEnd();
}

bool ProgrammableTransferChannelState::processEvent_i(const PSTNEvent&, std::string& nextStateName) {
  Assertion::report("false", getCallLogger(), QUORVEL_FILE, __LINE__);
  // Naming the state itself means that a stray call asks for no move.
  nextStateName = getName();
  return false;
}

bool ProgrammableTransferChannelState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  Assertion::report("false", getCallLogger(), QUORVEL_FILE, __LINE__);
  nextStateName = getName();
  return false;
}

}  // namespace Quorvel::Dialogic
