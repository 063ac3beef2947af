/*
 * Passes media and BYE events from the state machines on to the leg. The two plain relays check
 * the event and hand it to the leg's VoipMedia. The StartAll and GetAllCapacities helpers build on
 * them and call finalExecution(), which can choose the next state, once the media reports that
 * nothing is outstanding.
 */
#include "VoipStateMachine.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/UUID>

#include "SipCallEvents.h"

QUORVEL_FILE_LOGGER(voipStateMachineLogger, "quorvel.voip.VoipStateMachine")

namespace Quorvel {

VoipStateMachineNoT::VoipStateMachineNoT() : m_strUUID(UUID()) {}

VoipStateMachineNoT::~VoipStateMachineNoT() = default;

// True means that the endpoint reported success and the event was passed on. A failed operation is
// not passed to VoipMedia, so the caller has to act on false, as processUnanswered() does by going
// to CANCEL.
bool CallbackHelper::relayMediaOpEvent(const VoipEvent& event, SipLeg* leg) {
  TraceScope scope(voipStateMachineLogger(), "CallbackHelper::relayMediaOpEvent");
  const auto* status = dynamic_cast<const VoipOpStatusMediaEvent*>(&event);
  if (status == nullptr || leg == nullptr) {
    Assertion::report("pEvent != 0", voipStateMachineLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(voipStateMachineLogger(), "CallbackHelper::relayMediaOpEvent : Relaying media event: " << event);
  if (status->getOpStatus() != MediaEndpointCallback::EPT_OP_OK) {
    QUORVEL_ERROR(voipStateMachineLogger(), "CallbackHelper::relayMediaOpEvent : Error received from media " << event);
    return false;
  }
  leg->getMedia().relayMediaOpEvent(status);
  return true;
}

bool CallbackHelper::relayCapacityMediaEvent(const VoipEvent& event, SipLeg* leg) {
  TraceScope scope(voipStateMachineLogger(), "CallbackHelper::relayCapacityMediaEvent");
  // The capacity moves out of the machine's own copy of the event.
  auto* capacityEvent = dynamic_cast<VoipSetCapacityMediaEvent*>(const_cast<VoipEvent*>(&event));
  if (capacityEvent == nullptr || leg == nullptr) {
    Assertion::report("pEvent != 0", voipStateMachineLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // From here the capacity must reach setCapacity(), which owns it even when it refuses it. A
  // return added in between would have to delete it.
  MediaEndpointCapacity* capacity = capacityEvent->getCapacity();
  if (capacity == nullptr) {
    QUORVEL_WARN(voipStateMachineLogger(), "Media endpoint capacity not set " << event);
    return false;
  }
  // A refused capacity is never recorded: the state must not wait for it.
  return leg->getMedia().setCapacity(capacityEvent->getStreamId(), capacityEvent->getDirection(), capacity);
}

bool StartAllCallbackHelper::relayMediaOpEvent(const VoipEvent& event, SipLeg* leg, std::string& nextState) {
  TraceScope scope(voipStateMachineLogger(), "StartAllCallbackHelper::relayMediaOpEvent");
  if (!CallbackHelper::relayMediaOpEvent(event, leg)) {
    QUORVEL_ERROR(voipStateMachineLogger(), "StartAllCallbackHelper::relayMediaOpEvent : Error relaying media event.");
    return false;
  }
  // Asked only after the relay, since the event just passed on may be the one that completes the
  // start. Until then `nextState` is left alone.
  if (leg->getMedia().isAllStarted()) finalExecution(nextState, leg);
  return true;
}

bool GetAllCapacitiesCallbackHelper::relayCapacityMediaEvent(const VoipEvent& event, SipLeg* leg,
                                                             std::string& nextState) {
  TraceScope scope(voipStateMachineLogger(), "GetAllCapacitiesCallbackHelper::relayCapacityMediaEvent");
  if (!CallbackHelper::relayCapacityMediaEvent(event, leg)) {
    QUORVEL_WARN(voipStateMachineLogger(), "Error relaying media event.");
    return false;
  }
  // A refused or missing capacity has returned above, so only an accepted one can complete the
  // set.
  if (leg->getMedia().allCapacitiesReceived()) finalExecution(nextState, leg);
  return true;
}

// Checks the event's type as well as its class before it answers. The result is that of the leg's
// own respondToBye().
bool ByeHelper::respondToBye(const VoipEvent& event, SipLeg* leg) {
  TraceScope scope(voipStateMachineLogger(), "ByeHelper::respondToBye");
  const auto* bye = dynamic_cast<const BYERequestEvent*>(&event);
  if (bye == nullptr || event.getType() != EventType::eBYE || leg == nullptr) {
    Assertion::report("pEvent != 0", voipStateMachineLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return leg->respondToBye(bye->getCall(), bye->getDialog(), KvHandle<KvSipMessage>(bye->getRequest()));
}

}  // namespace Quorvel
