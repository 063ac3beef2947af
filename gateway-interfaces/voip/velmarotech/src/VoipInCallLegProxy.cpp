/*
 * Turns calls on an inbound call leg into events for its state machine, so that the caller's
 * thread does not run the machine itself. The constructor registers the machine in the shared
 * container under the proxy's identifier. An operation then builds a typed event and hands it to
 * the common posting method, which wraps it in a method object and enqueues it. The destructor
 * enqueues the release of that same registration.
 */
#include "VoipInCallLegProxy.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "SipCallTask.h"
#include "VoipCallLeg.h"

QUORVEL_FILE_LOGGER(inCallLegProxyLogger, "quorvel.voip.VoipInCallLegProxy")

namespace Quorvel {

VoipInCallLegProxy::VoipInCallLegProxy(IDGenerator& generator, ActivationQueue& queue,
                                       TaskObjectContainer<InStateMachine>& container, SipCallTask& calls,
                                       const CountedObjPtr<InStateMachine, ReferenceCount>& machine)
    : TaskObjectProxy<InStateMachine>(generator, queue, container), m_generator(generator), m_calls(calls) {
  QUORVEL_TRACE(inCallLegProxyLogger(), "VoipInCallLegProxy::VoipInCallLegProxy");
  // The pointer is cast to void so that the log shows the machine's address, which ties this proxy
  // to the machine's own log lines.
  QUORVEL_DEBUG(inCallLegProxyLogger(),
                "InSipLegInterfaceProxy will use InStateMachine " << static_cast<const void*>(machine.get()));
  // The base class must be constructed first, because getID() supplies the key. The destructor's
  // release uses the same key, so the two have to stay in step.
  container.insertObject(getID(), machine);
}

VoipInCallLegProxy::~VoipInCallLegProxy() {
  TraceScope trace(inCallLegProxyLogger(), "VoipInCallLegProxy dtor");
  // The container is not touched from the destroying thread. The release travels as a method
  // object that carries the container, the identifier and the generator, so it does not need this
  // proxy once it is queued.
  enqueue(new ReleaseSameThread_MO<TaskObjectContainer<InStateMachine>>(m_calls, getObjContainer(), getID(),
                                                                        m_generator),
          "VoipInCallLegProxy dtor");
}

bool VoipInCallLegProxy::post(VoipEvent* event, const char* moName, const char* text) {
  TraceScope trace(inCallLegProxyLogger(), text);
  // The result is that of enqueue, so true says nothing about how the machine later handles the
  // event or whether its state accepts it.
  return enqueue(new VoipEvent_MO<InStateMachine>(getProxyData(), event, inCallLegProxyLogger(), moName), text);
}

bool VoipInCallLegProxy::hangup() {
  return post(new VoipEvent(EventType::eAPI_HANGUP), "Hangup_MO", "VoipInCallLegProxy::hangup");
}

bool VoipInCallLegProxy::inviteAccepted(RingType ringType) {
  return post(new InviteAcceptedEvent(ringType), "InviteAccepted_MO", "VoipInCallLegProxy::inviteAccepted");
}

bool VoipInCallLegProxy::inviteRejected(ConnectionFailureType failure) {
  return post(new InviteRejectedEvent(failure), "InviteRejected_MO", "VoipInCallLegProxy::inviteRejected");
}

bool VoipInCallLegProxy::remoteConnected(Call::ConnectionType type) {
  return post(new RemoteConnEvent(type), "RemoteConnected_MO", "VoipInCallLegProxy::remoteConnected");
}

bool VoipInCallLegProxy::remoteConnectionFailed(ConnectionFailureType failure) {
  return post(new RemoteConnFailedEvent(failure), "RemoteConnectionFailed_MO",
              "VoipInCallLegProxy::remoteConnectionFailed");
}

bool VoipInCallLegProxy::mediaAvailable() {
  return post(new VoipEvent(EventType::eAPI_MEDIA_START_CMD), "MediaAvailable_MO", "VoipInCallLegProxy::mediaAvailable");
}

bool VoipInCallLegProxy::sendInfoMsg(const std::vector<Parameter>& parameters) {
  return post(new SendInfoMsgEvent(parameters), "SendInfoMsg_MO", "VoipInCallLegProxy::sendInfoMsg()");
}

bool VoipInCallLegProxy::transferAccepted(RingType ringType) {
  return post(new TransferAcceptedEvent(ringType), "TransferAccepted_MO", "VoipInCallLegProxy::transferAccepted");
}

bool VoipInCallLegProxy::transferFailure(ConnectionFailureType failure) {
  return post(new TransferFailureEvent(failure), "TransferFailure_MO", "VoipInCallLegProxy::transferFailure");
}

bool VoipInCallLegProxy::transferSuccess() {
  return post(new VoipEvent(EventType::eAPI_TRANSFER_SUCCESS), "TransferSuccess_MO",
              "VoipInCallLegProxy::transferSuccess");
}

}  // namespace Quorvel
