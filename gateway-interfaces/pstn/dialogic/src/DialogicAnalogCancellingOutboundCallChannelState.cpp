/*
 * Stops the dialling of an outbound call and then waits for GlobalCall to say how the attempt
 * ended. Each way out leads to DROPPING_CALL: straight from the entry when the voice device can't
 * be had or stopped, otherwise on the next call event. The channel carries the drop request's
 * failure across that change of state.
 */
#include "DialogicAnalogCancellingOutboundCallChannelState.h"

#include <quorvel/TraceScope>

#include "AnalogChannel.h"
#include "DialogicEvent.h"
#include "DialogicObjects.h"
#include "DialogicOutboundCallState.h"

namespace Quorvel::Dialogic {

AnalogCancellingOutboundCallChannelState::AnalogCancellingOutboundCallChannelState(AnalogChannel& channel)
    : UntimedChannelState(channel), m_pAnalogChannel(&channel) {}

const char* AnalogCancellingOutboundCallChannelState::getName() const { return kCancellingOutboundCallStateName; }

void AnalogCancellingOutboundCallChannelState::entryAction(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_pAnalogChannel->getLogger(), "AnalogCancellingOutboundCallChannelState::entryAction");
  nextStateName = getName();
  // DROPPING_CALL drops later, on another event: it keeps the request's cause.
  const auto* drop = dynamic_cast<const PSTNBoardChannelImpl::DropCallEvent*>(&in_event);
  // Stored before the early exits below, so DROPPING_CALL finds the cause on those paths too. An
  // entry event of another type, or one without a failure, leaves the channel's value as it was.
  if (drop != nullptr && drop->hasFailure()) m_pAnalogChannel->setDropFailure(drop->getFailure());
  if (!m_pAnalogChannel->acquireSignalingVoiceDevice(false) || m_pAnalogChannel->getVoiceDevice().isNull()) {
    QUORVEL_ERROR(m_pAnalogChannel->getLogger(),
                  "failed to acquire signaling voice device to cancel analog outbound call. Dropping call");
    nextStateName = kDroppingCallStateName;
    return;
  }
  const VoiceDeviceH handle = m_pAnalogChannel->getVoiceDevice()->getHandle();
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_stopch(" << handle << ", EV_ASYNC)");
  // Stopping the dialling and its analysis makes GlobalCall end the attempt.
  if (dx_stopch(handle, EV_ASYNC) == -1) {
    QUORVEL_ERROR(m_pAnalogChannel->getLogger(), "Cannot cancel outbound analog call");
    // No stop is under way, so the event it would have caused may never come; waiting here could
    // leave the call hanging.
    nextStateName = kDroppingCallStateName;
  }
}

bool AnalogCancellingOutboundCallChannelState::processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event,
                                                                           std::string& nextStateName) {
  TraceScope scope(m_pAnalogChannel->getLogger(),
                   "AnalogCancellingOutboundCallChannelState::processBoardSpecificEvent_i");
  nextStateName = getName();
  switch (in_event.getDialogicEvtType()) {
    // Good and bad outcomes are treated alike. A GCEV_CONNECTED can still arrive when the far end
    // answers just as the dialling is stopped, and that call has to be dropped as well.
    case GCEV_TASKFAIL:
    case GCEV_ALERTING:
    case GCEV_CONNECTED:
    case GCEV_DISCONNECTED:
    case GCEV_BLOCKED:
    case GCEV_CALLSTATUS:
      // DROPPING_CALL drops the call.
      nextStateName = kDroppingCallStateName;
      break;
    default:
      logUnexpectedEvent(in_event);
      break;
  }
  return true;
}

}  // namespace Quorvel::Dialogic
