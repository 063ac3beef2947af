// The proxies of the PSTN media engine: each call posts an event for the
// machine bound to the proxy's identifier, and each destruction tells the
// engine, which unbinds the identifier on its own thread.
#include <cerrno>

#include <ace/OS_NS_sys_time.h>

#include <quorvel/ActivationQueue>
#include <quorvel/Task>
#include <quorvel/ToneDetectedEvent>
#include <quorvel/TraceScope>

#include "PSTNMediaEngineImpl.h"
#include "PSTNMediaEngineMethodObjects.h"

namespace Quorvel {

namespace {

// Hands out a reference into the engine's endpoint pool, not a copy, so the proxies of one
// container are all built from the same proxy data.
PSTNMediaEngineImpl::EptPool::ProxyData& containerOf(PSTNMediaEngineImpl& engine,
                                                      PSTNMediaEngineImpl::Container container) {
  return engine.getEptPool().getProxyDataAt(container);
}

}  // namespace

// The caller supplies the identifier generator, unlike the two callback proxies below, which take
// theirs from ENGINE_THREAD_CONTAINER.
PSTNMediaEngineImpl::EptProxy::EptProxy(MediaEndpointSpec* spec, const char* name, IDGenerator& generator,
                                        PSTNMediaEngineImpl& engine)
    : MediaEngEptProxy<MediaPeerData>(spec, name, generator, engine.getActivationQueue(),
                                      containerOf(engine, EPT_PROXY_CONTAINER)),
      ObjectWithLogger<CachedLLLogger>(CachedLLLogger(engine.MediaEngineImpl::getLogger())),
      m_engine(engine) {
  QUORVEL_TRACE(ObjectWithLogger<CachedLLLogger>::getLogger(), "PSTNMediaEngineImpl::EptProxy ctor");
}

PSTNMediaEngineImpl::EptProxy::~EptProxy() {
  QUORVEL_TRACE(ObjectWithLogger<CachedLLLogger>::getLogger(), "PSTNMediaEngineImpl::EptProxy dtor");
  // The request copies the proxy data, so it can still name the identifier after the proxy is
  // gone. It holds the engine by reference, so the engine must outlive the queued request.
  enqueue(new ProxyDtor_MO(m_engine, getProxyData()), "PSTNMediaEngineImpl::EptProxy dtor");
}

PSTNMediaEngineImpl::InMemoryDeviceProxy::InMemoryDeviceProxy(PSTNMediaEngineImpl& engine, IDGenerator& generator)
    : InMemoryMediaDeviceProxy(generator, engine.getActivationQueue(), containerOf(engine, IN_MEMORY_CONTAINER)),
      m_engine(engine) {}

// The identifier goes back at once: its new holder's binding is queued
// behind this release.
PSTNMediaEngineImpl::InMemoryDeviceProxy::~InMemoryDeviceProxy() {
  enqueue(new ProxyDtor_MO(m_engine, getProxyData()), "InMemoryCallbackProxy dtor");
  // Must stay behind the enqueue. If identifier 7 went back first, another thread could take it
  // and queue its binding ahead of the release, which would then unbind the new holder.
  TaskObjectProxyNoT::proxyDestruction();
}

std::ostream& PSTNMediaEngineImpl::OpStatusProxy::EventWithDir::write(std::ostream& os) const {
  Event::write(os);
  return os << " dir=" << MediaEndpoint::getDirectionString(m_direction);
}

// To be constructed on the engine thread: the identifier is drawn here from the same generator to
// which SameThreadProxyDtor_MO returns it on that thread.
PSTNMediaEngineImpl::OpStatusProxy::OpStatusProxy(PSTNMediaEngineImpl& engine, MediaEndpoint::Direction direction)
    : OpStatusCallbackProxy(containerOf(engine, ENGINE_THREAD_CONTAINER).getIDGenerator(), engine.getActivationQueue(),
                            containerOf(engine, ENGINE_THREAD_CONTAINER)),
      m_engine(engine),
      m_direction(direction) {}

PSTNMediaEngineImpl::OpStatusProxy::~OpStatusProxy() {
  // The last owner may let go on another thread, so the generator is not touched here. One request
  // returns the identifier and then unbinds it, and no other request runs on the engine thread
  // between the two steps.
  enqueue(new SameThreadProxyDtor_MO(m_engine, getProxyData(),
                                     containerOf(m_engine, ENGINE_THREAD_CONTAINER).getIDGenerator()),
          "OpStatusProxy dtor");
}

bool PSTNMediaEngineImpl::OpStatusProxy::post(bool success, const char* name) {
  return enqueueEvent_MO(new EventWithDir(getProxyData(), success, m_direction), name);
}

bool PSTNMediaEngineImpl::OpStatusProxy::opSuccess() { return post(true, "OpStatusCallbackProxy::opSuccess"); }

bool PSTNMediaEngineImpl::OpStatusProxy::opFailure() { return post(false, "OpStatusCallbackProxy::opFailure"); }

PSTNMediaEngineImpl::ToneDetectionCallbackProxy::ToneDetectionCallbackProxy(PSTNMediaEngineImpl& engine)
    : EventProcessorProxy<CloneableEvent>(containerOf(engine, ENGINE_THREAD_CONTAINER).getIDGenerator(),
                                          engine.getActivationQueue(), containerOf(engine, ENGINE_THREAD_CONTAINER)),
      m_engine(engine) {}

// Same release as for OpStatusProxy: the identifier goes back when the engine thread runs the
// request, not when the destructor returns.
PSTNMediaEngineImpl::ToneDetectionCallbackProxy::~ToneDetectionCallbackProxy() {
  enqueue(new SameThreadProxyDtor_MO(m_engine, getProxyData(),
                                     containerOf(m_engine, ENGINE_THREAD_CONTAINER).getIDGenerator()),
          "ToneDetectionCallbackProxy dtor");
}

// The detector may call with its own locks held: a full queue drops the
// tone rather than have the detector wait for the engine.
bool PSTNMediaEngineImpl::ToneDetectionCallbackProxy::toneDetected(unsigned toneId, unsigned toneEventId) {
  constexpr const char* name = "ToneDetectionCallbackProxy::toneDetected";
  auto* request = new Event_MO(getProxyData(), new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, toneId, toneEventId));
  ActivationQueue& queue = m_engine.getActivationQueue();
  // The queue takes an absolute deadline, so the current time means one attempt without waiting. A
  // null deadline would block until there is room.
  ACE_Time_Value now = ACE_OS::gettimeofday();
  if (queue.enqueue(request, &now) >= 0) return true;
  // Saved at once, because later calls may overwrite errno.
  const int error = errno;
  // EWOULDBLOCK and ETIME are how a full queue shows up under an expired deadline. Any other error
  // goes to dropRefused together with the request, which is therefore not deleted on that path.
  if (error != EWOULDBLOCK && error != ETIME) return Task::dropRefused(request, name, error);
  // A refused request was never taken by the queue and still belongs to this method; after a
  // successful enqueue it must not be touched.
  delete request;
  QUORVEL_WARN(m_engine.MediaEngineImpl::getLogger(),
               "engine queue full : dropping detected tone, toneid=" << toneId << ",toneevtid=" << toneEventId);
  return false;
}

}  // namespace Quorvel
