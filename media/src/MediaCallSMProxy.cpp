/*
 * Turns calls on a proxy into request objects for an activation queue. When a request runs, call_i
 * passes its event to the call's state machine and maps the bool result to a MOCallStatus.
 */
#include <quorvel/MediaCallSMProxy>

#include <quorvel/ProxyMediaEvent>

namespace Quorvel {

MOCallStatus MediaCallSMProxy::Event_MO::call_i(const ObjPtr& call) {
  return call->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

MOCallStatus MediaCallSMProxy::ProxyMediaEvent_MO::call_i(const ObjPtr& call) {
  const TaskObjectProxyData<MediaCallSM>& proxyData = getProxyData();
  // The event is built only when the request runs, and on the stack, so the request needs to carry
  // no more than type, direction and proxy data. It is gone once processEvent returns.
  const ProxyMediaEvent event(m_type, m_direction, proxyData.getObjContainer().get(), proxyData.getProxyID());
  return call->processEvent(event) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

MediaCallSMProxy::MediaCallSMProxy(IDGenerator& generator, TaskObjectContainer<MediaCallSM>& container,
                                   MediaEngineGetEndpointImpl* engine, ActivationQueue& queue, const Logger& logger)
    : TaskObjectProxy<MediaCallSM>(generator, queue, container), m_logger(logger), m_pEngine(engine) {}

bool MediaCallSMProxy::postEvent(MediaEvent* event, const char* name) {
  return enqueue(new Event_MO(getProxyData(), event), name);
}

bool MediaCallSMProxy::postProxyEvent(MediaEvent::Type type, MediaEndpoint::Direction direction, const char* name) {
  return enqueue(new ProxyMediaEvent_MO(getProxyData(), type, direction), name);
}

}  // namespace Quorvel
