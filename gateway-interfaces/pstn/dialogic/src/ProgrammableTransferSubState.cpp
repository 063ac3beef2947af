/*
 * Gives the steps of a programmable transfer their common way of dialling, stopping and choosing
 * what comes next. A step starts a voice function, stays while it runs, and moves on when its
 * termination event arrives. In between, a time-out or hang-up records its reason in the
 * transfer's m_failure and asks for a stop; callProgressEnded and succeed read that field at the
 * end to pick the failure end or the next step. The choice travels through nextStateName: a method
 * that sets it decides the transition, and one that leaves it alone keeps what the caller named.
 */
#include "ProgrammableTransferSubState.h"

#include <cstdint>
#include <sstream>

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicEvent.h"
#include "DialogicHelperMethods.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferChannelState.h"

namespace Quorvel::Dialogic {

// The step begins with the longest timeout there is, so one that has to give up sooner sets its
// own.
ProgrammableTransferSubState::ProgrammableTransferSubState(ProgrammableTransferChannelState& transfer,
                                                           const std::string& dialString)
    : ChannelState(transfer.getChannel()),
      TimeoutState<PSTNEvent>(ACE_Time_Value::max_time),
      m_transfer(transfer),
      m_strDialString(dialString) {
  // A hang-up a step leaves unprocessed waits in the channel's queue for
  // the state after the transfer.
  setUnprocessedEventNotifiable(&transfer.getChannel());
}

// Kept out of the constructor because getKindName is pure virtual: it can only be called once the
// derived step exists. The address tells two living steps of the same kind apart.
void ProgrammableTransferSubState::makeName() {
  std::ostringstream name;
  name << getKindName() << '_' << reinterpret_cast<std::uintptr_t>(this);
  m_name = name.str();
}

// With no device the result is an empty handle, which the dial and stop methods catch with isValid
// and report as "no voice device".
VoiceDeviceH ProgrammableTransferSubState::voiceDevice() const {
  const VoiceDeviceHandle& device = m_boardChannel.getVoiceDevice();
  return device.isNull() ? VoiceDeviceH() : device->getHandle();
}

// Fractions of a millisecond are cut off: 2 s and 500999 us give 2000 + 500 = 2500.
long ProgrammableTransferSubState::timeoutMs() const {
  const ACE_Time_Value timeout = getTimeout_i();
  return static_cast<long>(timeout.sec() * 1000 + timeout.usec() / 1000);
}

bool ProgrammableTransferSubState::processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event,
                                                           std::string& nextStateName) {
  if (in_event.getImplEvtType() != PSTNBoardChannelImpl::eBOARD_CHANNEL_DROP_CALL)
    return ChannelState::processBoardImplEvent_i(in_event, nextStateName);
  // Ignored, the call would stay up with nobody left to end it.
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Hang-up request kept until the programmable transfer ends");
  // Naming the step itself keeps it current, and unprocessedEvent passes the request to the
  // channel set as notifiable in the constructor.
  nextStateName = getName();
  unprocessedEvent();
  return true;
}

// EV_ASYNC makes this a request only: the function is still running on return, and its termination
// event is what ends the step.
bool ProgrammableTransferSubState::asynchStopch() {
  TraceScope scope(m_transfer.getCallLogger(), "ProgrammableTransferSubState::asynchStopch");
  const VoiceDeviceH device = voiceDevice();
  if (m_bStopchCalled) {
    QUORVEL_DEBUG(m_transfer.getCallLogger(), "dx_stopch already called.");
    return true;
  }
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Performing a dx_stopch(" << device << ", EV_ASYNC");
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_stopch(" << device << ", EV_ASYNC");
  // A missing device is treated like a refused stop, and the short circuit keeps its empty handle
  // away from dx_stopch.
  if (!device.isValid() || dx_stopch(device, EV_ASYNC) == -1) {
    QUORVEL_ERROR(m_transfer.getSummaryLogger(), "Cannot stop on voice device "
                                                     << device << ". Error: "
                                                     << (device.isValid() ? ATDV_ERRMSGP(device) : "no voice device"));
    return false;
  }
  // Set only after the device accepted the stop, so a refused one can be tried again.
  m_bStopchCalled = true;
  return true;
}

// The failure is written before the stop is tried and stands even if the device refuses. For
// example, a time-out stops with NO_ANSWER_CONN_FAILURE and a hang-up follows before the dial has
// ended: the flag is set by then, so the transfer keeps NO_ANSWER_CONN_FAILURE.
bool ProgrammableTransferSubState::asynchStopch(const ConnectionFailureType& failure) {
  TraceScope scope(m_transfer.getCallLogger(), "ProgrammableTransferSubState::asynchStopch with failure");
  // The first stop decides why the step failed.
  if (!m_bStopchCalled) m_transfer.m_failure = failure;
  return asynchStopch();
}

// Writes nextStateName only when the dial is refused, so the caller names the step itself
// beforehand. Without a DX_CAP and DX_CALLP the device just dials, with no call progress analysis.
void ProgrammableTransferSubState::startDial(const char* text, const char* call, std::string& nextStateName) {
  const VoiceDeviceH device = voiceDevice();
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "Performing dx_dial(" << device << ", \"" << text << "\" , 0, EV_ASYNC)");
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_dial(" << device << ", \"" << text << "\" , 0, EV_ASYNC)");
  if (device.isValid() && dx_dial(device, text, nullptr, EV_ASYNC) != -1) return;
  dialRefused(std::string("Programmable transfer failure. Unexpected error calling ") + call, nextStateName);
}

// ATDV_ERRMSGP gives the device's last error, so this has to run before another voice call on it.
// Only the end is named here; m_failure stays as it was.
void ProgrammableTransferSubState::dialRefused(const std::string& prefix, std::string& nextStateName) {
  const VoiceDeviceH device = voiceDevice();
  QUORVEL_ERROR(m_transfer.getSummaryLogger(), prefix << " on line device " << m_boardChannel.getLineDev()
                                                      << " using resource handle " << device << " "
                                                      << (device.isValid() ? ATDV_ERRMSGP(device) : "no voice device"));
  nextStateName = getFailureStateName();
}

// DX_CALLP turns the analysis on, and its result comes later with TDX_CALLP. As in startDial,
// nextStateName changes only on a refusal.
void ProgrammableTransferSubState::startAnalysedDial(DX_CAP& parameters, std::string& nextStateName) {
  const VoiceDeviceH device = voiceDevice();
  if (device.isValid() && dx_dial(device, m_strDialString.c_str(), &parameters, DX_CALLP | EV_ASYNC) != -1) return;
  dialRefused("Programmable transfer failure: Unexpected error calling dx_dial", nextStateName);
}

bool ProgrammableTransferSubState::callProgressEnded(const char* message, long& reason,
                                                     std::string& nextStateName) const {
  QUORVEL_DEBUG(m_transfer.getCallLogger(), message);
  // Named in advance for every result; a caller that finds a good one replaces it through succeed.
  nextStateName = getFailureStateName();
  // A time-out or a hang-up stopped the analysis.
  if (m_transfer.m_failure.valid()) return false;
  // The device keeps the result of its latest analysis, so it is read here, before another dial.
  // When a failure was already recorded, reason is left untouched.
  reason = ATDX_CPTERM(voiceDevice());
  QUORVEL_DEBUG(m_transfer.getCallLogger(), "ATDX_CPTERM = " << reason);
  return true;
}

// Meant for a result that callProgressEnded returned true for, since it overwrites m_failure.
// Results with one fixed meaning come from the table: CR_BUSY logs "Busy detected", records
// BUSY_CONN_FAILURE and returns before the switch.
void ProgrammableTransferSubState::recordCallProgressFailure(long reason) {
  static const struct {
    long reason;
    const char* message;
    ConnectionFailureEnum failure;
  } kPlainResults[] = {
      {CR_BUSY, "Programmable transfer failure: Busy detected", BUSY_CONN_FAILURE},
      {CR_NOANS, "Programmable transfer failure: No answer", NO_ANSWER_CONN_FAILURE},
      {CR_NODIALTONE, "Programmable transfer failure: No dialtone detected", PHYSICAL_LINK_CONN_FAILURE},
      {CR_FAXTONE, "Programmable transfer failure: Fax tone detected", NO_MATCHING_RULE_CONN_FAILURE},
  };
  const CallLogger& summary = m_transfer.getSummaryLogger();
  for (const auto& plain : kPlainResults) {
    if (plain.reason != reason) continue;
    QUORVEL_INFO(summary, plain.message);
    m_transfer.m_failure = ConnectionFailureType(plain.failure);
    return;
  }
  // Remains for a result that neither the table nor the switch knows.
  ConnectionFailureEnum failure = UNKNOWN_CONN_FAILURE;
  switch (reason) {
    case CR_CEPT: {
      QUORVEL_INFO(summary, "Programmable transfer failure: Special Information Tones (SIT) detected");
      // CR_CEPT only says that a SIT was heard; the channel tells which one. Operator intercept
      // and vacant circuit mean that the number is wrong, the others that the network had a
      // problem: SIT_VACANT_CIRCUIT_CONN_FAILURE becomes INVALID_NUMBER_CONN_FAILURE.
      const ConnectionFailureEnum sit = m_boardChannel.getSITFailureType().getValue();
      if (sit == SIT_OPERATOR_INTERCEPT_CONN_FAILURE || sit == SIT_VACANT_CIRCUIT_CONN_FAILURE) {
        QUORVEL_INFO(summary, "Programmable transfer failure : Operator Intercept or Vacant Code Special Information "
                              "Tones (SIT) detected (disconnected/changed number, invalid/recently split area code)");
        failure = INVALID_NUMBER_CONN_FAILURE;
      } else {
        QUORVEL_INFO(summary, "Programmable transfer failure on channel "
                                  << m_boardChannel.getName()
                                  << " : Special Information Tones (SIT) other than Operator intercept and Vacant Code "
                                     "detected (Temporary PSTN network congestion/problem)");
        failure = NO_RESOURCE_CONN_FAILURE;
      }
      break;
    }
    default:
      QUORVEL_INFO(summary, "Programmable transfer: Unknown failure");
      break;
  }
  m_transfer.m_failure = ConnectionFailureType(failure);
}

// A function can end normally just after a hang-up was recorded. Going on to the next step then
// would lose that failure.
bool ProgrammableTransferSubState::succeed(std::string& nextStateName) const {
  const bool failed = m_transfer.m_failure.valid();
  nextStateName = failed ? getFailureStateName() : getSuccessStateName();
  return !failed;
}

bool ProgrammableTransferSubState::dialEnded(std::string& nextStateName) const {
  if (!succeed(nextStateName)) return false;
  QUORVEL_DEBUG(m_transfer.getSummaryLogger(), "dx_dial terminated successfully");
  return true;
}

// REJECT_CONN_FAILURE is recorded only if no earlier stop went out, but the hang-up is kept in
// either case.
void ProgrammableTransferSubState::stopOnHangUp(const char* message) {
  QUORVEL_INFO(m_transfer.getSummaryLogger(), message);
  asynchStopch(ConnectionFailureType(REJECT_CONN_FAILURE));
  unprocessedEvent();
}

// Has no nextStateName to set, so the caller must have named the step itself before. The event
// counts as handled even when it is merely logged.
bool ProgrammableTransferSubState::processOtherEventWhileDialling(const DialogicBoardSpecificEvent& in_event,
                                                                  const char* hangUpMessage) {
  if (in_event.getDialogicEvtType() == GCEV_DISCONNECTED) {
    stopOnHangUp(hangUpMessage);
  } else if (!ignoreDisconnectTone(in_event)) {
    logUnexpectedEvent(in_event);
  }
  return true;
}

// Call it right after the refused request, before another GlobalCall function can replace the
// error. EGC_INVSTATE means the call was no longer in a state that allows the request, which is
// taken as the far end having hung up.
bool ProgrammableTransferSubState::logRefusedCallRequest(const char* where, const char* request, long crn) const {
  const GcErrorInfo error;
  const bool farEndGone = error.isValid() && error.getValue() == EGC_INVSTATE;
  if (farEndGone) {
    QUORVEL_INFO(m_transfer.getCallLogger(), where << ": Remote call leg hung up while doing xfer crn: " << crn
                                                   << " on line device " << m_boardChannel.getLineDev() << " "
                                                   << getLastGlobalCallError(crn));
  } else {
    QUORVEL_ERROR(m_transfer.getCallLogger(), where << ": Error invoking " << request << " for call " << crn
                                                    << " on line device " << m_boardChannel.getLineDev() << " "
                                                    << getLastGlobalCallError(crn));
  }
  return farEndGone;
}

// Records no failure itself: a caller that wants succeed to refuse while the timer is on its way
// sets m_failure first.
void ProgrammableTransferSubState::failKeepingEvent() {
  unprocessedEvent();
  m_bFailingKeepingEvent = true;
  // The step's own timer may still be running and has to give way to the one of zero length.
  cancelTimer();
  setTimeout(ACE_Time_Value::zero);
  scheduleTimer();
}

// On the step's ordinary time-out this returns false and leaves nextStateName alone, so the caller
// goes on with its own handling.
bool ProgrammableTransferSubState::endOfFailKeepingEvent(std::string& nextStateName) const {
  if (!m_bFailingKeepingEvent) return false;
  nextStateName = getFailureStateName();
  return true;
}

// TDX_CST also carries other transitions, such as silence on and off, so the event type alone does
// not settle it: the event must be a tone event and its tone the disconnect tone.
bool ProgrammableTransferSubState::ignoreDisconnectTone(const DialogicBoardSpecificEvent& in_event) const {
  if (in_event.getDialogicEvtType() != TDX_CST) return false;
  const auto* tone = dynamic_cast<const DialogicBoardSpecificToneEvent*>(&in_event);
  if (tone == nullptr || tone->getToneType() != ToneDetector::DISCONNECT_TONE) return false;
  QUORVEL_INFO(m_transfer.getSummaryLogger(),
               "Programmable transfer : Disconnect tone detected but ignored since we are in a transfer");
  return true;
}

}  // namespace Quorvel::Dialogic
