/*
 * Carries a transfer request from the entry event to a report of its result. A blind dial ends
 * with TDX_DIAL and a supervised one with TDX_CALLP. m_transferFailure links the two: a failed
 * supervised dial stores its reason there and flashes back, and the TDX_DIAL of that flash finds
 * the reason and reports it. m_supervision decides whether tone events matter. A hang-up or a drop
 * request reports a failure and stops the dialling before the state is left.
 */
#include "DialogicAnalogHookFlashTransferChannelState.h"

#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "AnalogChannel.h"
#include "DialogicEvent.h"
#include "DialogicInboundCallState.h"
#include "DialogicObjects.h"
#include "ProgrammableTransferInterpreter.h"
#include "ProgrammableTransferStateBase.h"

namespace Quorvel::Dialogic {

namespace {

using Impl = PSTNBoardChannelImpl;
// Busy and reorder both end the analysis as CR_BUSY; this tone id tells them apart in
// classifyCallProgress.
constexpr long kFastBusyToneId = TID_BUSY2;

}  // namespace

AnalogHookFlashTransferChannelState::AnalogHookFlashTransferChannelState(AnalogChannel& channel)
    : UntimedChannelState(channel), m_pAnalogChannel(&channel) {}

// A failure is sent with the reason kept in m_transferFailure, or as UNKNOWN_CONN_FAILURE when the
// analysis gave none, for instance when the entry refuses the request.
void AnalogHookFlashTransferChannelState::notifyTransferResult(bool success) {
  if (success) {
    report(PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
    return;
  }
  const ConnectionFailureType failure =
      m_transferFailure.valid() ? m_transferFailure.getValue() : ConnectionFailureType(UNKNOWN_CONN_FAILURE);
  m_pAnalogChannel->getNetIf().processBoardEvent(
      PSTNBoardChannel::PSTN1ChannelXferFailureEvent(m_pAnalogChannel->getName(), failure));
}

void AnalogHookFlashTransferChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_pAnalogChannel->getLogger(), "AnalogHookFlashTransferChannelState::entryAction");
  nextStateName = getName();
  // An empty value means no failure so far. A leftover reason would make the TDX_DIAL of a
  // successful blind transfer count as failed.
  m_transferFailure = Fallible<ConnectionFailureType>();
  const auto* request = dynamic_cast<const Impl::OneChannelTransferEvent*>(&in_event);
  if (request == nullptr) {
    Assertion::report("QUORVEL_DYNCAST_ASSERT(const PSTNBoardChannelImpl::OneChannelTransferEvent, &in_event)",
                      m_pAnalogChannel->getLogger(), QUORVEL_FILE, __LINE__);
    // The requester still gets an answer, and the call goes back to CONNECTED instead of waiting
    // here for a dial that was never started.
    notifyTransferResult(false);
    nextStateName = kConnectedStateName;
    return;
  }
  // Kept before the dialling starts, because the tone events that follow are judged by it.
  m_supervision = request->getSupervision();
  switch (request->getTransferType()) {
    // On true the state is kept and the result comes with a later event; on false control falls to
    // the shared failure exit below.
    case PSTN::ANALOG_HOOK_FLASH_TRANSFER:
      // The dialling ends as TDX_DIAL (blind) or TDX_CALLP (supervised).
      if (m_pAnalogChannel->hookFlashTransfer(*request)) return;
      break;
    case PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER: {
      // The number field holds a transfer program here, not plain digits. When it can be
      // interpreted, control passes to the programmable transfer state and no result is reported
      // from this one.
      ProgrammableTransferInterpreter interpreter;
      if (interpreter.interpret(request->getNumber(), m_pAnalogChannel->getProgrammableTransferState(),
                                m_pAnalogChannel->getCallId().c_str())) {
        QUORVEL_DEBUG(m_pAnalogChannel->getLogger(), "Success interpreting transfer string");
        nextStateName = kProgrammableTransferStateName;
        return;
      }
      QUORVEL_ERROR(m_pAnalogChannel->getLogger(), "Error parsing transfer string " << request->getNumber());
      break;
    }
    default:
      QUORVEL_ERROR(m_pAnalogChannel->getLogger(),
                    "Transfer type \"" << PSTN::getTransferTypeString(request->getTransferType())
                                       << "\" is not supported on analog Intel/Dialogic boards");
      break;
  }
  // Reached by a dial that did not start, a program that can't be interpreted and an unsupported
  // type. m_transferFailure is still empty, so the reason sent is UNKNOWN_CONN_FAILURE.
  notifyTransferResult(false);
  nextStateName = kConnectedStateName;
}

// Results must be reported before the state is left, since the failure reason is wiped here. The
// next transfer then starts with neither a reason nor a supervision mode from this one.
void AnalogHookFlashTransferChannelState::onStateExit(const PSTNEvent&, const std::string&) {
  m_transferFailure = Fallible<ConnectionFailureType>();
  m_supervision = PSTN::UNDEF_SUPERVISION;
}

bool AnalogHookFlashTransferChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                      std::string& nextStateName) {
  TraceScope scope(m_pAnalogChannel->getLogger(), "AnalogHookFlashTransferChannelState::processBoardSpecificEvent_i");
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    // After a blind dial m_transferFailure is empty and success is reported. After a supervised
    // dial that met a busy line it holds BUSY_CONN_FAILURE, so the flash's TDX_DIAL reports that
    // failure.
    case TDX_DIAL:
      // A blind transfer ended, or the flash back to the first party after
      // a failed supervised one.
      notifyTransferResult(!m_transferFailure.valid());
      nextStateName = kConnectedStateName;
      return true;
    case TDX_CALLP:
      return processCallProgressEvent(in_event, nextStateName);
    case TDX_CST: {
      // Tones count under alert supervision alone, where ringback is the sign of success. In other
      // modes the event is logged as unexpected and the dial goes on.
      if (m_supervision != PSTN::ALERT_SUPERVISION) break;
      const METAEVENT& meta = in_event.getMetaEvent();
      // The block is read only when it is present and whole; otherwise the event is returned as
      // not handled.
      if (meta.evtdatap == nullptr || meta.evtlen < static_cast<long>(sizeof(DX_CST))) {
        Assertion::report("pCST != 0", m_pAnalogChannel->getLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      // Copying the bytes out avoids relying on the alignment of the event's data.
      DX_CST cst{};
      std::memcpy(&cst, meta.evtdatap, sizeof(cst));
      if (cst.cst_event != DE_TONEON) break;
      QUORVEL_DEBUG(m_pAnalogChannel->getLogger(), "Tone on event received; tone id = 0x" << std::hex << cst.cst_data
                                                                                           << std::dec);
      if (cst.cst_data == QUORVEL_TID_RINGBACK) {
        QUORVEL_DEBUG(m_pAnalogChannel->getLogger(), "TONEON event received for Ringback while doing hook-flash "
                                                     "transfer: stopping dx_dial to finish hook-flash");
        // The stopped dialling ends as TDX_CALLP with CR_STOPD: a success.
        m_pAnalogChannel->onHookFlashRingback();
        return true;
      }
      QUORVEL_WARN(m_pAnalogChannel->getLogger(), "Unexpected tone detected: ID = 0x" << std::hex << cst.cst_data
                                                                                       << std::dec << ". In state "
                                                                                       << getName());
      break;
    }
    case GCEV_DISCONNECTED:
      onDisconnected();
      nextStateName = kDisconnectedStateName;
      return true;
    // Taken without effect: the transfer stays pending until its dial ends, the far end hangs up
    // or a drop is requested.
    case GCEV_BLOCKED:
      return true;
    default:
      break;
  }
  logUnexpectedEvent(in_event);
  return true;
}

// The transfer's failure goes out before the disconnection, so the network interface sees the
// transfer end while the call still exists for it. If the hang-up comes during the flash back, the
// reason sent is the one already classified.
void AnalogHookFlashTransferChannelState::onDisconnected() {
  notifyTransferResult(false);
  report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
  stopDialling();
}

// Without a voice device there is nothing to stop. The synchronous mode holds the caller until the
// device has stopped. An error is just logged, because both callers leave the state in any case.
void AnalogHookFlashTransferChannelState::stopDialling() {
  const VoiceDeviceHandle& device = m_pAnalogChannel->getVoiceDevice();
  if (device.isNull()) return;
  const VoiceDeviceH handle = device->getHandle();
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_stopch(" << handle << ", EV_SYNC)");
  if (dx_stopch(handle, EV_SYNC) == -1)
    QUORVEL_ERROR(m_pAnalogChannel->getLogger(), "Cannot stop call progress analysis on voice device "
                                                     << device->getName() << ". Error: " << ATDV_ERRMSGP(handle));
}

bool AnalogHookFlashTransferChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event,
                                                                  std::string& nextStateName) {
  TraceScope scope(m_pAnalogChannel->getLogger(), "AnalogHookFlashTransferChannelState::processBoardImplEvent_i");
  if (in_event.getImplEvtType() != Impl::eBOARD_CHANNEL_DROP_CALL)
    return UntimedChannelState::processBoardImplEvent_i(in_event, nextStateName);
  notifyTransferResult(false);
  // The dialling must not outlive the call: a voice device still dialling
  // would refuse the next call's transfer, and its late result would land
  // in whatever state the channel is in by then.
  stopDialling();
  nextStateName = kDroppingCallStateName;
  return true;
}

// Judges a finished supervised dial by the analysis's termination code. Success is reported at
// once; a failure is stored and reported after the flash back to the first party. False means the
// event was of another type or there was no device to ask.
bool AnalogHookFlashTransferChannelState::processCallProgressEvent(const DialogicBoardSpecificEvent& in_event,
                                                                   std::string& nextStateName) {
  nextStateName = getName();
  if (in_event.getDialogicEvtType() != TDX_CALLP) {
    Assertion::report("in_event.getDialogicEvtType() == 0x85", m_pAnalogChannel->getLogger(), QUORVEL_FILE,
                      __LINE__);
    return false;
  }
  // The dialling is over, so ringback notification is switched off before the outcome is known,
  // for success and failure alike.
  m_pAnalogChannel->disableToneNotification(QUORVEL_TID_RINGBACK);
  const VoiceDeviceHandle& device = m_pAnalogChannel->getVoiceDevice();
  if (device.isNull()) {
    Assertion::report("! m_analogChannel. getSignalingVoiceDeviceHandle().isNull()", m_pAnalogChannel->getLogger(),
                      QUORVEL_FILE, __LINE__);
    return false;
  }
  const VoiceDeviceH handle = device->getHandle();
  const long term = ATDX_CPTERM(handle);
  QUORVEL_DEBUG(m_pAnalogChannel->getLogger(), "ATDX_CPTERM = " << term);
  // CR_STOPD is a success because, while this state is active, the dial is stopped on ringback.
  // The other stop, stopDialling, is made on the way to another state.
  if (term == CR_CNCT || term == CR_STOPD) {
    notifyTransferResult(true);
    nextStateName = kConnectedStateName;
    return true;
  }
  // Must come before the dial below: classification reads results of the finished analysis from
  // the same device, and the TDX_DIAL handler needs the reason in place.
  m_transferFailure = classifyCallProgress(term, handle);
  QUORVEL_DEBUG(m_pAnalogChannel->getLogger(), "Performing hook-flash to get back to A after "
                                               << "supervised hook-flash failure");
  // The null parameter block asks for a dial without call progress analysis, so it ends as
  // TDX_DIAL and not as another TDX_CALLP, which would lead back into this method.
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_dial(" << handle << ", \"&\", 0, EV_ASYNC)");
  // Its TDX_DIAL reports the failure once the first party is back.
  if (dx_dial(handle, "&", nullptr, EV_ASYNC) != -1) return true;
  QUORVEL_ERROR(m_pAnalogChannel->getLogger(), "Error calling dx_dial on line device "
                                                   << m_pAnalogChannel->getLineDev() << " using resource handle "
                                                   << device->getName() << " " << ATDV_ERRMSGP(handle));
  // No TDX_DIAL will come: the failure is reported now rather than never.
  notifyTransferResult(false);
  nextStateName = kConnectedStateName;
  return true;
}

// Maps the analysis's termination code to the reason given to the requester. It also needs the
// device handle, because CR_BUSY is settled by the tone id read from the device.
ConnectionFailureType AnalogHookFlashTransferChannelState::classifyCallProgress(long term, long voiceHandle) {
  const auto& logger = m_pAnalogChannel->getLogger();
  switch (term) {
    case CR_BUSY:
      // Reorder means the network had no path for the call, so it becomes
      // NO_RESOURCE_CONN_FAILURE; an ordinary busy tone speaks for the dialled party.
      if (ATDX_CRTNID(voiceHandle) == kFastBusyToneId) {
        QUORVEL_DEBUG(logger, "Supervised hook flash: Reorder(Fast Busy)");
        return ConnectionFailureType(NO_RESOURCE_CONN_FAILURE);
      }
      QUORVEL_DEBUG(logger, "Supervised hook flash: Busy");
      return ConnectionFailureType(BUSY_CONN_FAILURE);
    case CR_NOANS:
      QUORVEL_DEBUG(logger, "Supervised hook flash: No answer");
      return ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
    // No ringback and no dial tone give the requester the same reason; the log alone tells them
    // apart.
    case CR_NORB:
      QUORVEL_DEBUG(logger, "Supervised hook flash: No ringback");
      return ConnectionFailureType(PHYSICAL_LINK_CONN_FAILURE);
    case CR_NODIALTONE:
      QUORVEL_DEBUG(logger, "Supervised hook flash: No dialtone detected");
      return ConnectionFailureType(PHYSICAL_LINK_CONN_FAILURE);
    case CR_FAXTONE:
      QUORVEL_DEBUG(logger, "Supervised hook flash: Fax tone detected");
      return ConnectionFailureType(NO_MATCHING_RULE_CONN_FAILURE);
    case CR_CEPT: {
      QUORVEL_DEBUG(logger, "Supervised hook flash: Special Information " << "Tones (SIT) detected");
      // The channel's finer tone type decides. A vacant circuit or an operator intercept means the
      // number itself is bad and gives INVALID_NUMBER_CONN_FAILURE; other types count as a lack of
      // network resources.
      const ConnectionFailureType sit = m_pAnalogChannel->getSITFailureType();
      if (sit.getValue() == SIT_OPERATOR_INTERCEPT_CONN_FAILURE || sit.getValue() == SIT_VACANT_CIRCUIT_CONN_FAILURE) {
        QUORVEL_INFO(logger, "Failed to transfer call : Operator Intercept or Vacant Code Special Information Tones "
                             "(SIT) detected (disconnected/changed number, invalid/recently split area code)");
        return ConnectionFailureType(INVALID_NUMBER_CONN_FAILURE);
      }
      QUORVEL_WARN(logger, "Failed to transfer call on channel "
                               << m_pAnalogChannel->getName()
                               << " : Special Information Tones (SIT) other than Operator intercept and Vacant Code "
                                  "detected (Temporary PSTN network congestion/problem)");
      return ConnectionFailureType(NO_RESOURCE_CONN_FAILURE);
    }
    default:
      QUORVEL_DEBUG(logger, "Supervised hook flash: Unknown failure");
      return ConnectionFailureType(UNKNOWN_CONN_FAILURE);
  }
}

}  // namespace Quorvel::Dialogic
