/*
 * Carries a transfer from request to outcome. The entry action takes a voice device and starts
 * either a blind transfer or a transfer program. A blind transfer stays in this state until a
 * GlobalCall event or a drop request settles it, while a program moves straight on to the
 * programmable transfer state. Failures are reported to the network interface before the next
 * state is chosen, so the requester learns of the transfer's end before the call goes on, drops or
 * disconnects.
 */
#include "DialogicCASHookFlashTransferChannelState.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicCASChannel.h"
#include "DialogicEvent.h"
#include "PSTNTransfer.h"
#include "ProgrammableTransferInterpreter.h"
#include "ProgrammableTransferStateBase.h"

namespace Quorvel::Dialogic {

namespace {

using Impl = PSTNBoardChannelImpl;

}  // namespace

CASHookFlashTransferChannelState::CASHookFlashTransferChannelState(CASChannel& channel)
    : UntimedChannelState(channel), m_cas(channel) {}

// Sends the failure under the channel's name; each failing path in this state goes through here
// once.
void CASHookFlashTransferChannelState::reportFailure(const ConnectionFailureType& failure) {
  m_cas.getNetIf().processBoardEvent(PSTNBoardChannel::PSTN1ChannelXferFailureEvent(m_cas.getName(), failure));
}

// The next state starts as this one, which is what a started blind transfer needs; startTransfer
// overwrites it for a program, and any failure replaces it with the connected state.
void CASHookFlashTransferChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASHookFlashTransferChannelState::entryAction");
  nextStateName = getName();
  // The failure reported unless startTransfer sets a more exact one. It covers an event of the
  // wrong type, no voice device and a blind transfer that GlobalCall refused.
  ConnectionFailureType failure(PSTN_PROTOCOL_CONN_FAILURE);
  const auto* request = dynamic_cast<const Impl::OneChannelTransferEvent*>(&in_event);
  if (request == nullptr) {
    // The && keeps startTransfer from running without a device.
    Assertion::report("QUORVEL_DYNCAST_ASSERT(const PSTNBoardChannelImpl::OneChannelTransferEvent, &in_event)",
                      m_cas.getLogger(), QUORVEL_FILE, __LINE__);
  } else if (m_cas.acquireSignalingDevice(true, SignalingDevChannelImpl::FULL_DUPLEX) &&
             startTransfer(*request, failure, nextStateName)) {
    return;
  }
  reportFailure(failure);
  nextStateName = kConnectedStateName;
}

bool CASHookFlashTransferChannelState::startTransfer(const Impl::OneChannelTransferEvent& request,
                                                     ConnectionFailureType& failure, std::string& nextStateName) {
  switch (request.getTransferType()) {
    case PSTN::DIGITAL_HOOK_FLASH_TRANSFER:
      // GlobalCall's answer comes as GCEV_BLINDTRANSFER or GCEV_TASKFAIL.
      return m_cas.hookFlashTransfer(request);
    case PSTN::ONE_CHANNEL_PROGRAMMABLE_TRANSFER: {
      ProgrammableTransferInterpreter interpreter;
      // Interpreting fills the channel's programmable transfer state, so that state must be ready
      // before it is named as the next one. A string that cannot be parsed ends as
      // NO_MATCHING_RULE_CONN_FAILURE.
      if (interpreter.interpret(request.getNumber(), m_cas.getProgrammableTransferState(), m_cas.getCallId().c_str())) {
        QUORVEL_DEBUG(m_cas.getLogger(), "Success interpreting transfer string");
        nextStateName = kProgrammableTransferStateName;
        return true;
      }
      QUORVEL_ERROR(m_cas.getLogger(), "Error parsing transfer string " << request.getNumber());
      failure = ConnectionFailureType(NO_MATCHING_RULE_CONN_FAILURE);
      return false;
    }
    default:
      QUORVEL_ERROR(m_cas.getLogger(), "Transfer type " << PSTN::getTransferTypeString(request.getTransferType())
                                                        << " is not supported on a CAS channel");
      failure = ConnectionFailureType(NO_MATCHING_RULE_CONN_FAILURE);
      return false;
  }
}

// Settles a blind transfer. Success leads to releasing the call, a task failure back to the
// connected call, and a far-end disconnect to the disconnected state. Unexpected events are logged
// and leave the state unchanged, yet still count as handled.
bool CASHookFlashTransferChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                   std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASHookFlashTransferChannelState::processBoardSpecificEvent_i");
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    case GCEV_BLINDTRANSFER:
      report(PSTNEvent::eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS);
      nextStateName = kReleasingCallStateName;
      break;
    case GCEV_TASKFAIL:
      QUORVEL_WARN(m_cas.getLogger(), "Could not perform blind digital " << "hook-flash transfer. Event: " << in_event);
      reportFailure(ConnectionFailureType(PSTN_PROTOCOL_CONN_FAILURE));
      nextStateName = kConnectedStateName;
      break;
    case GCEV_DISCONNECTED:
      // The far end left before the transfer completed: the call is over.
      QUORVEL_INFO(m_cas.getLogger(), "Far end disconnected during the hook-flash transfer: " << in_event);
      // Two reports are needed, in this order: the transfer request gets its failure first, then
      // the call its disconnection.
      reportFailure(ConnectionFailureType(PSTN_PROTOCOL_CONN_FAILURE));
      report(PSTNEvent::eBOARD_CALL_DISCONNECTED);
      nextStateName = kDisconnectedStateName;
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

// Handles a drop request itself and leaves other requests to the base state.
bool CASHookFlashTransferChannelState::processBoardImplEvent_i(const Impl::ImplEvent& in_event,
                                                               std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASHookFlashTransferChannelState::processBoardImplEvent_i");
  if (in_event.getImplEvtType() != Impl::eBOARD_CHANNEL_DROP_CALL)
    return UntimedChannelState::processBoardImplEvent_i(in_event, nextStateName);
  // The call ends before the transfer does: the drop goes ahead.
  QUORVEL_INFO(m_cas.getLogger(), "Drop requested during the hook-flash transfer: the transfer fails");
  // The pending transfer is answered before the drop, because no later event will be matched to it
  // once this state is left.
  reportFailure(ConnectionFailureType(PSTN_PROTOCOL_CONN_FAILURE));
  nextStateName = kDroppingCallStateName;
  return true;
}

}  // namespace Quorvel::Dialogic
