/*
 * Runs the connected phase of a call as a state machine inside one channel state. The outer state
 * passes events and timeouts to the internal machine, which starts in its init state and moves to
 * answering machine detection or to the plain connected state, as a flag on the channel decides.
 * Detection ends in onEAMDCompletion, which stops detectors and timer and reports any result.
 * Configuration must be read before the timer is set and the machine entered. On exit the
 * durations and the flag are put back, so that the next call does not inherit them.
 */
#include "DialogicConnectedState.h"

#include <ace/OS_NS_sys_time.h>

#include <vector>

#include <quorvel/Assertion>
#include <quorvel/EnhancedAMDEvent>
#include <quorvel/ParameterHashMap>
#include <quorvel/ROConfiguration>
#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicDeviceManager.h"
#include "DialogicEAMDEvent.h"
#include "DialogicEAMDStates.h"
#include "DialogicEvent.h"
#include "DialogicInboundCallState.h"
#include "DialogicObjects.h"
#include "DialogicToneDetector.h"
#include "PSTNChannelEvent.h"
#include "SilenceDebouncer.h"

namespace Quorvel::Dialogic {

namespace {

// The logger is allocated once and never freed, so a state destroyed late in program shutdown can
// still write to it.
const Logger& connectedStateLogger() {
  static const Logger* const logger = new Logger("quorvel.pstn.dialogic.DialogicConnectedState");
  return *logger;
}

// Detection events travel under the eBOARD_SPECIFIC type, so the type alone does not tell them
// from real board events; the cast does. Null means the event is not one of them.
const DialogicEAMDEvent* asEAMDEvent(const PSTNEvent& event) {
  if (event.getType() != PSTNEvent::eBOARD_SPECIFIC) return nullptr;
  return dynamic_cast<const DialogicEAMDEvent*>(&event);
}

}  // namespace

// ---- internal states

DialogicConnectedInternalStateBase::DialogicConnectedInternalStateBase(ChannelImplBase& channel,
                                                                       DialogicConnectedState& connectedState)
    : ChannelState(channel), m_connectedState(connectedState) {
  // Deferred events wait in the channel's queue, not the internal machine's.
  setUnprocessedEventNotifiable(&channel);
}

// Detection events are picked out first because ChannelState would treat them as board events by
// their type. The rest goes through the usual split, which calls back into the overrides below.
bool DialogicConnectedInternalStateBase::processEvent_i(const PSTNEvent& in_event, std::string& nextStateName) {
  if (const auto* internal = asEAMDEvent(in_event)) {
    QUORVEL_TRACE(m_boardChannel.getLogger(), "Internal event " << in_event);
    return processInternalEvent_i(*internal, nextStateName);
  }
  return ChannelState::processEvent_i(in_event, nextStateName);
}

// Common handling for the internal states; one that overrides it falls back here for what it does
// not know. The order of the tests matters, since each one that matches ends the handling.
bool DialogicConnectedInternalStateBase::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                      std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicConnectedInternalStateBase::processBoardSpecificEvent_i");
  nextStateName = getName();
  // Must come before the disconnect test: a GCEV_DISCONNECTED of another call would otherwise end
  // this one.
  if (deferEventOfOtherCall(in_event, nextStateName)) return true;
  if (m_connectedState.isSilenceDetectionEnabled() &&
      m_connectedState.getSilenceDebouncer().processSilenceEvent(in_event))
    return true;
  const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event);
  // The far end's hang-up shows either as a tone on the line or as a signalling event. Both take
  // the same path, so the PSTN layer gets one kind of report for the two.
  const bool disconnectTone = in_event.getDialogicEvtType() == TDX_CST && tone != nullptr &&
                              tone->getToneType() == ToneDetector::DISCONNECT_TONE;
  if (disconnectTone || in_event.getDialogicEvtType() == GCEV_DISCONNECTED) {
    // The report is queued and handled after the current event, so the machine has already left
    // the connected state when the PSTN layer's event is processed.
    report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
    nextStateName = kDisconnectedStateName;
    return true;
  }
  // ChannelState::processEvent_i has already recorded the block mark, so the call simply goes on;
  // without this test both events would be logged as unexpected.
  if (in_event.getDialogicEvtType() == GCEV_BLOCKED || in_event.getDialogicEvtType() == GCEV_UNBLOCKED) return true;
  logUnexpectedEvent(in_event);
  return true;
}

bool DialogicConnectedInternalStateBase::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                                  std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicConnectedInternalStateBase::processBoardImplEvent_i");
  nextStateName = getName();
  if (in_event.getImplEvtType() != PSTNBoardChannelImpl::eBOARD_CHANNEL_DROP_CALL) {
    logUnexpectedEvent(in_event);
    return true;
  }
  // After call progress analysis the line may still carry the far end's
  // answer: the drop then waits (DROPPING_CALL_DELAYED).
  if (m_boardChannel.isMediaDetectionEnabled() && m_boardChannel.isDelayedHangupRequested()) {
    QUORVEL_DEBUG(m_connectedState.getEAMDLogger(), "Going to perform delayed hangup ");
    // The next state is DROPPING_CALL with or without the delay; this mark on the channel is what
    // carries the difference onward.
    m_boardChannel.setDelayedHangupPending(true);
  }
  nextStateName = kDroppingCallStateName;
  return true;
}

// Ends detection for the states that run it. A timeout or a long silence is a result: it is
// reported first, then the machine moves to the main state and the call continues. A stop is no
// result, so it only leads to the dummy final state, and onStateExit, which sends it, does the
// clean-up.
bool DialogicConnectedInternalStateBase::processInternalEvent_i(const DialogicEAMDEvent& in_event,
                                                                 std::string& nextStateName) {
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Processing EAMD event " << in_event);
  nextStateName = getName();
  switch (in_event.getEAMDEventType()) {
    case DialogicEAMDEvent::eGLOBAL_TIMEOUT:
      QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "EAMD global timeout triggered.");
      m_connectedState.onEAMDCompletion("Timeout");
      nextStateName = kConnectedMainStateName;
      return true;
    case DialogicEAMDEvent::eSILENCE_DETECTED:
      QUORVEL_DEBUG(m_connectedState.getEAMDSummaryLogger(), "Global silence duration reached.");
      m_connectedState.onEAMDCompletion("Silence");
      nextStateName = kConnectedMainStateName;
      return true;
    case DialogicEAMDEvent::eSTOP:
      QUORVEL_DEBUG(m_connectedState.getEAMDLogger(), "Stop event received.");
      nextStateName = kConnectedDummyFinalStateName;
      return true;
  }
  Assertion::report("false", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

// The internal machine is not meant to receive timeouts directly: they come in through the outer
// state, which passes them on as events.
bool DialgogicInternalStateMachine::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
  Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

void DialogicConnectedInit::entryAction(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicConnectedInit::entryAction");
  DialogicToneDetectorHandle& detector = m_boardChannel.getDisconnectToneDetector();
  // The channel's detector is started when acquired and left running; a
  // failure leaves the call without disconnect tone detection.
  if (detector.isNull() && m_boardChannel.acquireToneDetector(VoiceDeviceH(), detector))
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Successfully started disconnect tone detection");
  // The flag is used up here. Whatever depends on it, such as the configuration reading in
  // entryAction_i, has to run before the internal machine is entered.
  nextStateName = m_boardChannel.isAnsweringMachineDetected() ? kConnectedEAMDStateName : kConnectedMainStateName;
  m_boardChannel.setAnsweringMachineDetected(false);
}

// Handles board events when no detection is running. Call status events (TDX_CST) are filtered
// here because most need no reaction; anything else takes the common path, including its check for
// events of another call.
bool DialogicConnectedMain::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                        std::string& nextStateName) {
  TraceScope scope(m_connectedState.getEAMDLogger(), "DialogicConnectedMain::processBoardSpecificEvent_i");
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Processing event " << in_event);
  nextStateName = getName();
  if (in_event.getDialogicEvtType() != TDX_CST)
    return DialogicConnectedInternalStateBase::processBoardSpecificEvent_i(in_event, nextStateName);
  if (const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event)) {
    // The disconnect tone ends the call here as in every other state.
    if (tone->getToneType() == ToneDetector::DISCONNECT_TONE)
      return DialogicConnectedInternalStateBase::processBoardSpecificEvent_i(in_event, nextStateName);
    return true;
  }
  const std::uint16_t* status = SilenceDebouncer::callStatusOf(in_event);
  if (status == nullptr) {
    Assertion::report("pCST != 0", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Silence edges and tone starts mean nothing without detection, so they are dropped quietly. Any
  // other status goes to the base, which logs it as unexpected.
  switch (*status) {
    case DE_SILON:
    case DE_SILOF:
    case DE_TONEON:
      return true;
    default:
      return DialogicConnectedInternalStateBase::processBoardSpecificEvent_i(in_event, nextStateName);
  }
}

// A timeout or silence event that arrives here is ignored: the base would call onEAMDCompletion
// and report a result outside detection. A stop still goes to the base, because onStateExit relies
// on it to bring the machine to a final state.
bool DialogicConnectedMain::processInternalEvent_i(const DialogicEAMDEvent& in_event, std::string& nextStateName) {
  QUORVEL_DEBUG(m_boardChannel.getLogger(), "Processing other event " << in_event);
  nextStateName = getName();
  switch (in_event.getEAMDEventType()) {
    case DialogicEAMDEvent::eGLOBAL_TIMEOUT:
    case DialogicEAMDEvent::eSILENCE_DETECTED:
      return true;
    default:
      return DialogicConnectedInternalStateBase::processInternalEvent_i(in_event, nextStateName);
  }
}

// ---- the outer state

DialogicConnectedState::DialogicConnectedState(ChannelImplBase& channel)
    : ChannelState(channel),
      TimeoutState<PSTNEvent>(ACE_Time_Value::max_time),
      Inner(CallLogger(connectedStateLogger().getName())),
      m_eamdSummaryLogger("quorvel.pstn.dialogic.EAMD.summary"),
      m_eamdLogger("quorvel.pstn.dialogic.EAMD") {
  QUORVEL_TRACE(channel.getLogger(), "DialogicConnectedState ctor");
  using StatePtr = DialgogicInternalStateMachine::StatePtr;
  m_stateMachine.setInitialStateName(kConnectedInitStateName);
  m_stateMachine.setInitialState(StatePtr(new DialogicConnectedInit(channel, *this)));
  m_stateMachine.addState(kConnectedMainStateName, StatePtr(new DialogicConnectedMain(channel, *this)));
  m_stateMachine.addState(kConnectedEAMDStateName, StatePtr(new DialogicConnectedEAMD(channel, *this)));
  // The machine's StatePtr owns this object. The plain pointer is kept beside it so that
  // onEAMDCompletion can clear the waiting table, and it must not be deleted or outlive the
  // machine.
  m_pWaitingForEndOfBeep = new DialogicEAMDWaitingForEndOfBeep(channel, *this);
  m_stateMachine.addState(kEAMDWaitForEndOfBeepStateName, StatePtr(m_pWaitingForEndOfBeep));
  m_stateMachine.addState(kEAMDWaitingForTrailingSilenceStateName,
                          StatePtr(new DialogicEAMDWaitingForTrailingSilence(channel, *this)));
  // Final states have no object: reaching one names the channel's next state.
  for (const char* name : {kDisconnectedStateName, kDroppingCallStateName, kConnectedDummyFinalStateName})
    m_stateMachine.addFinalState(name, StatePtr());
  m_pSilenceDebouncer = std::make_unique<SilenceDebouncer>(channel, *this);
}

DialogicConnectedState::~DialogicConnectedState() {
  // The debouncer was built on this state, so it goes first, while the other members still exist.
  m_pSilenceDebouncer.reset();
  // The channel is partly gone by now: its logger is not used.
  QUORVEL_TRACE(connectedStateLogger(), "DialogicConnectedState dtor");
}

const char* DialogicConnectedState::getName() const { return kConnectedStateName; }

// The internal machine gets the same scheduler and processor as this state, so timers of its
// states come back through the outer state. This has to happen before the state is entered.
void DialogicConnectedState::initialize(LimitedObjPtr<TimerScheduler> scheduler,
                                        LimitedObjPtr<TimeoutProcessor> processor) {
  TimeoutState<PSTNEvent>::initialize(scheduler, processor);
  m_stateMachine.initialize(scheduler, processor);
  m_pSilenceDebouncer->initialize(scheduler.get(), &m_boardChannel);
}

// Both the timed base and Inner have an entry action. The timed one is chosen here, and Inner's is
// called from entryAction_i once the timeout is set.
void DialogicConnectedState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  TimeoutState<PSTNEvent>::entryAction(in_event, nextStateName);
}

// The order is fixed. The flag is read before Inner::entryAction because the init state clears it,
// and the configuration is read before setTimeout because it fills m_eamdTimeout. Without the flag
// nothing is read, and after an earlier call the timeout is still max_time from resetDurations.
void DialogicConnectedState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::entryAction_i");
  if (m_boardChannel.isAnsweringMachineDetected()) {
    const char* callId = m_boardChannel.getCallId().c_str();
    m_eamdSummaryLogger.callStart(callId);
    m_eamdLogger.callStart(callId);
    extractConfigParameters();
    QUORVEL_INFO(m_eamdSummaryLogger, "Starting Enhanced Answering Machine Detection");
  }
  // The global timeout of detection, counted from the answer; none without.
  setTimeout(m_eamdTimeout);
  Inner::entryAction(in_event, nextStateName);
}

bool DialogicConnectedState::processEvent(const PSTNEvent& in_event, std::string& nextStateName) {
  return TimeoutState<PSTNEvent>::processEvent(in_event, nextStateName);
}

// Detection events go straight to the internal machine. All others pass through ChannelState
// first, which deals with alarms and block marks and then calls one of the forwarding handlers
// below.
bool DialogicConnectedState::processEvent_i(const PSTNEvent& in_event, std::string& nextStateName) {
  if (asEAMDEvent(in_event) != nullptr) {
    QUORVEL_TRACE(m_boardChannel.getLogger(), "Internal event " << in_event);
    return Inner::processEvent(in_event, nextStateName);
  }
  return ChannelState::processEvent_i(in_event, nextStateName);
}

// Turns the state's own timeout into a detection event, so that the current internal state decides
// what it means: the common handler reports "Timeout", while the main state ignores it.
bool DialogicConnectedState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  Inner::processEvent(DialogicEAMDEvent(DialogicEAMDEvent::eGLOBAL_TIMEOUT), nextStateName);
  return true;
}

// Timeouts that are not this state's own go to the internal machine unchanged, for the timed
// states inside it.
bool DialogicConnectedState::processOtherTimeout_i(const PSTNEvent& in_event, std::string& nextStateName) {
  return Inner::processEvent(in_event, nextStateName);
}

// The internal state runs the ChannelState split on the event a second time. For a block event
// setBlockPending is thus called twice with the same value; alarms end in the outer split and do
// not get this far.
bool DialogicConnectedState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                         std::string& nextStateName) {
  return Inner::processEvent(in_event, nextStateName);
}

bool DialogicConnectedState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                     std::string& nextStateName) {
  return Inner::processEvent(in_event, nextStateName);
}

bool DialogicConnectedState::processOtherEvent_i(const PSTNEvent& in_event, std::string& nextStateName) {
  return Inner::processEvent(in_event, nextStateName);
}

// There are two ways out. If the internal machine led the way, for example by reaching
// DROPPING_CALL, it is already final. If the channel leaves for another reason, the machine is
// still in a working state and is sent a stop, so that it does not stay in the middle of a
// detection.
void DialogicConnectedState::onStateExit(const PSTNEvent&, const std::string&) {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::onStateExit");
  if (m_stateMachine.isInFinalState()) {
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Internal state machine already in final state.");
  } else {
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Stopping internal state machine");
    std::string strDummyFinalState;
    if (!Inner::processEvent(DialogicEAMDEvent(DialogicEAMDEvent::eSTOP), strDummyFinalState)) {
      Assertion::report("SMImplBase::processEvent(DialogicEAMDEvent(DialogicEAMDEvent::eSTOP), strDummyFinalState)",
                        m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
    }
    if (!m_stateMachine.isInFinalState())
      Assertion::report("m_stateMachine.isInFinalState()", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
  }
  // Null means clean up without reporting. It runs even if a result was sent before; the detectors
  // that are already off are then skipped.
  onEAMDCompletion(nullptr);
  resetDurations();
  m_boardChannel.setAnsweringMachineDetected(false);
}

// The value max_time stands for "off" in all four durations.
void DialogicConnectedState::resetDurations() {
  m_silenceMinDuration = ACE_Time_Value::max_time;
  m_toneTrailingSilenceMinDuration = ACE_Time_Value::max_time;
  m_eamdTimeout = ACE_Time_Value::max_time;
  m_toneTrailingSilenceTimeoutBuffer = ACE_Time_Value::max_time;
}

void DialogicConnectedState::enableSilenceDetection() {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::enableSilenceDetection");
  // Stands before the early return on purpose of the sequence: each call starts the debouncer,
  // even when the event mask is already set.
  m_pSilenceDebouncer->start();
  if (m_bSilenceDetectionEnabled) return;
  const VoiceDeviceHandle& VDhandle = m_boardChannel.getVoiceDevice();
  bool enabled = false;
  if (VDhandle.isNull()) {
    Assertion::report("!VDhandle.isNull()", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
  } else {
    QUORVEL_DEBUG(m_eamdLogger, "Voice device handle is not null");
    enabled = VDhandle->addToEventMask(DM_SILON) && VDhandle->addToEventMask(DM_SILOF);
  }
  if (!enabled) {
    // Detection goes on with the tone and the global timeout only.
    QUORVEL_ERROR(m_eamdSummaryLogger, "Error enabling silence detection for Enhanced Answering Machine Detection");
    return;
  }
  QUORVEL_DEBUG(m_eamdLogger, "Success enabling silence detection");
  // Set only once the device has accepted both edges, the start and the end of silence; a later
  // call after a failure tries again.
  m_bSilenceDetectionEnabled = true;
}

// The flag is cleared only when both edges were taken off the mask. After a failure it stays set,
// so the next call, at the latest the one from onStateExit, makes another attempt.
void DialogicConnectedState::disableSilenceDetection() {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::disableSilenceDetection");
  m_pSilenceDebouncer->stop();
  if (!m_bSilenceDetectionEnabled) return;
  const VoiceDeviceHandle& VDhandle = m_boardChannel.getVoiceDevice();
  if (VDhandle.isNull()) {
    Assertion::report("!VDhandle.isNull()", m_boardChannel.getLogger(), QUORVEL_FILE, __LINE__);
    QUORVEL_ERROR(m_boardChannel.getLogger(),
                  "Error disabling silence detection for Enhanced Answering Machine Detection");
    return;
  }
  QUORVEL_DEBUG(m_eamdLogger, "Voice device handle is not null");
  if (!VDhandle->clearFromEventMask(DM_SILON) || !VDhandle->clearFromEventMask(DM_SILOF)) {
    QUORVEL_ERROR(m_boardChannel.getLogger(),
                  "Error disabling silence detection for Enhanced Answering Machine Detection");
    return;
  }
  QUORVEL_DEBUG(m_eamdLogger, "Success disabling silence detection");
  m_bSilenceDetectionEnabled = false;
}

// Obtains and starts a detector for the post-AMD tone. Each failure leaves m_hEAMDToneDetector
// null, which the rest of the code reads as "no tone detection", so the call itself is not
// disturbed. A detector already held is left as it is.
void DialogicConnectedState::enableToneDetection() {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::enableToneDetection");
  if (!m_hEAMDToneDetector.isNull()) return;
  DialogicDeviceManager& manager = m_boardChannel.getDeviceManager();
  if (!manager.hasToneDefinitions()) {
    QUORVEL_DEBUG(m_eamdLogger, "DialogicConnectedState::enableToneDetection : file-defined GTD is not in use.");
    return;
  }
  const DialogicDeviceManager::ToneTypeSet tones{ToneDetector::POST_AMD_TONE};
  // A line with its own voice device asks the manager for a detector by line device number. A line
  // without one builds the detector on the device it currently holds.
  if (m_boardChannel.hasStaticVoiceDevice()) {
    ParameterHashMap lineConfig;
    lineConfig.setIntParameter("Line Dev", static_cast<int>(m_boardChannel.getLineDev()));
    if (manager.acquireToneDetectorForSignaling(lineConfig, tones, m_hEAMDToneDetector) !=
        DialogicDeviceManager::ACQUIRE_SUCCESS)
      m_hEAMDToneDetector.reset();
  } else if (!m_boardChannel.getVoiceDevice().isNull()) {
    // A pooled line holds its device while detection runs.
    m_hEAMDToneDetector = manager.toneDetectorOnHeldDevice(m_boardChannel.getVoiceDevice(), tones);
  } else {
    QUORVEL_DEBUG(m_eamdLogger, "DialogicConnectedState::enableToneDetection : no voice device to detect tones on.");
    return;
  }
  if (m_hEAMDToneDetector.isNull()) return;
  // Both edges: the wait for the trailing silence starts at each beep's end.
  m_hEAMDToneDetector->setEventMask(DM_TONEON | DM_TONEOFF);
  if (!m_hEAMDToneDetector->startToneDetection(nullptr)) {
    QUORVEL_ERROR(m_eamdLogger, "DialogicConnectedState::enableToneDetection" << " : failed to start tone detection");
    // Dropping the handle keeps disableToneDetection from stopping a detection that did not start.
    m_hEAMDToneDetector.reset();
    return;
  }
  QUORVEL_DEBUG(m_eamdLogger, "Successfully started post-AMD tone detection");
}

void DialogicConnectedState::disableToneDetection() {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::disableToneDetection");
  if (m_hEAMDToneDetector.isNull()) return;
  if (!m_hEAMDToneDetector->stopToneDetection())
    Assertion::report("m_hEAMDToneDetector->stopToneDetection()", m_eamdLogger, QUORVEL_FILE, __LINE__);
  // The handle is given up even if stopping failed, so a later enableToneDetection starts with a
  // new detector.
  m_hEAMDToneDetector.reset();
}

// The single end point of detection, reached with a result from the internal states or with null
// from onStateExit. Detectors, timer and waiting table are shut down before anything is reported.
// It may run twice for one call, first with a result and then with null, so each step must
// tolerate having nothing to do.
void DialogicConnectedState::onEAMDCompletion(const char* result) {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::onEAMDCompletion");
  disableSilenceDetection();
  disableToneDetection();
  cancelTimer();
  m_pWaitingForEndOfBeep->clearWaitingTable();
  if (result != nullptr) {
    if (m_eamdSummaryLogger.isEnabledFor(INFO)) {
      const ACE_Time_Value now = ACE_OS::gettimeofday();
      // Whole milliseconds, with the rest cut off: 12 s and 345678 usec give 12345.
      const auto msec = [](const ACE_Time_Value& t) { return t.sec() * 1000 + t.usec() / 1000; };
      const ACE_Time_Value& connected = m_boardChannel.getConnectTime();
      // A zero connect time means none was recorded; a difference from it would be meaningless, so
      // only the time since the outgoing call is logged.
      if (connected != ACE_Time_Value::zero) {
        QUORVEL_INFO(m_eamdSummaryLogger, "Enhanced Answering Machine Detection result: "
                                              << result << ". Result obtained "
                                              << msec(now - m_boardChannel.getMakeCallTime()) << " msec after makecall, "
                                              << msec(now - connected) << " msec after connect received.");
      } else {
        QUORVEL_INFO(m_eamdSummaryLogger, "Enhanced Answering Machine Detection result: "
                                              << result << ". Result obtained "
                                              << msec(now - m_boardChannel.getMakeCallTime()) << " msec after makecall.");
      }
    }
    std::vector<Parameter> parameters;
    // Each parameter carries the same result text. With the body option on, a timeout yields
    // "Post-AMD-Event" and "body", both with the value "Timeout".
    const auto add = [&parameters, result](const char* name) {
      Parameter parameter;
      parameter.setName(name);
      parameter.setValue(ParameterValue(result));
      parameters.push_back(parameter);
    };
    add("Post-AMD-Event");
    if (m_bAddEventToInfoBody) add("body");
    m_boardChannel.getNetIf().processBoardEvent(
        PSTNOtherSignalingChannelEvent(m_boardChannel.getName(), new Call::EnhancedAMDEvent(parameters)));
  }
  // Closed last, so that the result lines above are still logged under the call's id.
  m_eamdSummaryLogger.callEnd();
  m_eamdLogger.callEnd();
}

// Fills the durations and the body option for one call from a table, so a new duration needs a
// member and a row. Missing configuration does not stop detection: an assertion is reported for
// each value and the matching check stays off.
void DialogicConnectedState::extractConfigParameters() {
  TraceScope scope(m_boardChannel.getLogger(), "DialogicConnectedState::extractConfigParameters");
  const ROConfiguration* config = m_boardChannel.getNetIf().getChannelConfiguration();
  struct Duration {
    const char* key;
    ACE_Time_Value DialogicConnectedState::*member;
    const char* consequence;  // of a negative value
    LogLevel offLevel;
    const char* offText;
    const char* onText;       // before the value
    const char* onUnit;
    bool onEamdLogger;        // else on the summary logger
  };
  // The order of the first two rows matters: the comparison after the loop names them as
  // durations[0] and durations[1].
  static const Duration durations[] = {
      {"quorvel.pstn.cpa.enhancedAMD.silenceDetection.minDurationMs", &DialogicConnectedState::m_silenceMinDuration,
       ". The Enhanced Answering Machine Detection feature will not detect silence.", INFO,
       "EAMD silence detection is disabled", "EAMD minimum silence set to ", " msec", false},
      {"quorvel.pstn.cpa.enhancedAMD.toneTrailingSilence.minDurationMs",
       &DialogicConnectedState::m_toneTrailingSilenceMinDuration,
       ". The Enhanced Answering Machine Detection feature will not detect a tone trailing silence.", DEBUG,
       "EAMD tone trailing silence detection is disabled", "EAMD minimum tone trailing silence set to ", " msec",
       false},
      {"quorvel.pstn.cpa.enhancedAMD.timeoutMs", &DialogicConnectedState::m_eamdTimeout,
       ". The Enhanced Answering Machine Detection feature will not timeout", DEBUG, "EAMD global timeout is disabled",
       "EAMD global timeout set to ", " msec", false},
      {"quorvel.pstn.cpa.enhancedAMD.toneTrailingSilence.timeoutBufferMs",
       &DialogicConnectedState::m_toneTrailingSilenceTimeoutBuffer,
       ". The Enhanced Answering Machine Detection feature will not timeout when looking for a trailing silence.",
       DEBUG, "Manual EAMD tone trailing timeout is disabled", "EAMD tone trailiing timeout is set to ", " msec",
       true},
  };
  for (const Duration& d : durations) {
    // Set before reading, so that a missing, zero or negative value leaves the duration off. Zero
    // is a regular way to switch a check off, while a negative value is also logged as an error.
    this->*d.member = ACE_Time_Value::max_time;
    int value = 0;
    if (config == nullptr || !config->getIntParameter(d.key, value)) {
      Assertion::report("false", m_eamdSummaryLogger, QUORVEL_FILE, __LINE__);
      continue;
    }
    const CallLogger& logger = d.onEamdLogger ? m_eamdLogger : m_eamdSummaryLogger;
    if (value < 0) {
      QUORVEL_ERROR(m_eamdSummaryLogger, "Parameter " << d.key << " must be set to a value greater than 0. Current value = "
                                                      << value << d.consequence);
    } else if (value == 0) {
      QUORVEL_LOG(logger, d.offLevel, d.offText);
    } else {
      // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 usec.
      this->*d.member = ACE_Time_Value(value / 1000, (value % 1000) * 1000);
      QUORVEL_DEBUG(logger, d.onText << value << d.onUnit);
    }
  }
  // Only compared when both are in use. Equal values are warned about too: with 1000 for both, the
  // general silence limit is reached no later than the trailing one. The values are kept as
  // configured.
  if (m_silenceMinDuration != ACE_Time_Value::max_time &&
      m_toneTrailingSilenceMinDuration != ACE_Time_Value::max_time &&
      m_silenceMinDuration <= m_toneTrailingSilenceMinDuration) {
    QUORVEL_WARN(m_eamdSummaryLogger, "Parameter " << durations[0].key << " value (" << m_silenceMinDuration.msec()
                                                   << ") should be longer than Parameter " << durations[1].key
                                                   << " value (" << m_toneTrailingSilenceMinDuration.msec() << ")");
  }
  static const char* const kBodyKey = "quorvel.pstn.cpa.enhancedAMD.addEventToInfoBody";
  // Cleared first because the member outlives the call: without configuration, the setting of an
  // earlier call would otherwise remain.
  m_bAddEventToInfoBody = false;
  if (config == nullptr || !config->getBoolParameter(kBodyKey, m_bAddEventToInfoBody))
    Assertion::report("false", m_eamdSummaryLogger, QUORVEL_FILE, __LINE__);
  QUORVEL_DEBUG(m_eamdLogger, "Parameter: " << kBodyKey << " is " << (m_bAddEventToInfoBody ? 1 : 0));
}

}  // namespace Quorvel::Dialogic
