/*
 * Turns calls on an endpoint proxy into requests that run later on the engine's queue, so the
 * caller's thread does not work on the media call itself. The constructor queues an acquire and
 * the destructor a release; in between, each operation wraps its arguments in an event and gives
 * it to post. When such a request runs, it looks the media call up by proxy id in the shared
 * container and lets it process the event. Requests hold references to the engine and the
 * container, so both must outlive whatever is still queued.
 */
#include "KTEndpointProxy.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Task>
#include <quorvel/TraceScope>

#include "KTMediaEngineImpl.h"
#include "KTProxyEvents.h"
#include "KTUnmadeEndpoints.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktProxyLogger, "quorvel.media.kt.KTEndpointProxy")

namespace {

class AcquireKTEndpoint_MO : public ACE_Method_Request {
public:
  AcquireKTEndpoint_MO(KTMediaEngineImpl& engine, TaskObjectContainer<KTMediaCall>& container, unsigned int proxyId,
                       const char* callId, unsigned int endpointId, MediaEngineEndpointCallback* callback,
                       MediaEndpointSpec* spec)
      : m_engine(engine),
        m_container(container),
        m_uiProxyId(proxyId),
        m_strCallId(callId),
        m_uiEndpointId(endpointId),
        m_pCallback(callback),
        m_pSpec(spec) {}
  int call() override {
    QUORVEL_TRACE(ktProxyLogger(), "AcquireKTEndpoint_MO");
    // The spec leaves through release(), so from here on the engine answers for it and the
    // request's destructor finds nothing to delete.
    m_engine.acquireKTEndpoint(m_container, m_uiProxyId, m_strCallId.c_str(), m_uiEndpointId, m_pCallback,
                               m_pSpec.release());
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("AcquireKTEndpoint_MO")

private:
  KTMediaEngineImpl& m_engine;
  TaskObjectContainer<KTMediaCall>& m_container;
  unsigned int m_uiProxyId;
  // A copy, because the request runs after the constructor's caller may have dropped its string.
  // The pointer it is built from must not be null.
  std::string m_strCallId;
  unsigned int m_uiEndpointId;
  // A request that never runs frees both with itself.
  KTUnmadeEndpoints::CallbackPtr m_pCallback;
  std::unique_ptr<MediaEndpointSpec> m_pSpec;
};

// Holds the id and no pointer to the proxy, which may be destroyed before this runs.
class ReleaseKTEndpoint_MO : public ACE_Method_Request {
public:
  ReleaseKTEndpoint_MO(KTMediaEngineImpl& engine, TaskObjectContainer<KTMediaCall>& container, unsigned int proxyId)
      : m_engine(engine), m_container(container), m_uiProxyId(proxyId) {}
  int call() override {
    QUORVEL_TRACE(ktProxyLogger(), "ReleaseKTEndpoint_MO");
    m_engine.releaseKTEndpoint(m_container, m_uiProxyId);
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("ReleaseKTEndpoint_MO")

private:
  KTMediaEngineImpl& m_engine;
  TaskObjectContainer<KTMediaCall>& m_container;
  unsigned int m_uiProxyId;
};

}  // namespace

KTEndpointProxy::KTEndpointProxy(KTMediaEngineImpl& engine, IDGenerator& ids, ActivationQueue& engineQueue,
                                 TaskObjectContainer<KTMediaCall>& pool, const char* callId, unsigned int endpointId,
                                 MediaEngineEndpointCallback* callback, MediaEndpointSpec* spec, const char* name)
    : MediaEngineEndpointImpl(spec, name),
      TaskObjectProxy<KTMediaCall>(ids, engineQueue, pool),
      ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.media.kt.KTEndpointProxy")),
      m_engine(engine) {
  const TraceScope trace(getLogger(), "KTEndpointProxy ctor");
  getLogger().clearLoggingIds();
  getLogger().logCallId(callId);
  getLogger().addLoggingId(("ept-id=" + std::to_string(endpointId)).c_str());
  // The request deletes or gives away the spec it holds, while the base class was given the
  // caller's spec, so the engine gets a clone. A null spec stays null.
  MediaEndpointSpec* engineSpec = spec != nullptr ? spec->clone() : nullptr;
  QUORVEL_DEBUG(getLogger(), "KTEndpointProxy ctor : thread_id = " << ::syscall(SYS_gettid));
  enqueue(new AcquireKTEndpoint_MO(engine, pool, getID(), callId, endpointId, callback, engineSpec),
          "KTEndpointProxy ctor");
}

KTEndpointProxy::~KTEndpointProxy() {
  const TraceScope trace(getLogger(), "KTEndpointProxy::~KTEndpointProxy");
  // The id is read and the release queued before proxyDestruction gives the id up. The other way
  // round, a new proxy could take the same id before this release was in the queue.
  enqueue(new ReleaseKTEndpoint_MO(m_engine, getObjContainer(), getID()), "KTEndpointProxy dtor");
  // The engine's release gives the media call back: only the id goes here.
  TaskObjectProxyNoT::proxyDestruction();
}

// The request owns the event from here on. The result is that of queueing alone: true does not
// mean that the operation worked.
bool KTEndpointProxy::post(KTMediaEvent* event, const char* name) {
  return enqueue(new KT_MediaEngine_MO(m_engine, getProxyData(), event), name);
}

bool KTEndpointProxy::getCapacity(Direction direction) {
  const TraceScope trace(getLogger(), "KTEndpointProxy::getCapacity");
  return post(new KTProxyEvent(KTEventType::eGET_CAPACITY, direction, getID()), "KTEndpointProxy::getCapacity");
}

bool KTEndpointProxy::configure(Direction direction, MediaEndpointConfig* config) {
  const TraceScope trace(getLogger(), "KTEndpointProxy::configure");
  return post(new KTConfigureEvent(KTEventType::eCONFIGURE, direction, config, getID()), "KTEndpointProxy::configure");
}

bool KTEndpointProxy::start(Direction direction, const MediaCallData& callData) {
  const TraceScope trace(getLogger(), "KTEndpointProxy::start");
  return post(new KTMediaCallDataEvent(KTEventType::eSTART, direction, callData, getID()), "KTEndpointProxy::start");
}

bool KTEndpointProxy::stop(Direction direction) {
  const TraceScope trace(getLogger(), "KTEndpointProxy::stop");
  return post(new KTProxyEvent(KTEventType::eSTOP, direction, getID()), "KTEndpointProxy::stop");
}

bool KTEndpointProxy::sendPeerData(Direction direction, const CTBusPeerData& peerData) {
  const TraceScope trace(getLogger(), "KTEndpointProxy::sendPeerData");
  // What the caller sends is incoming data for this endpoint, hence the receive event type.
  return post(new KTPeerDataEvent(KTEventType::eRECV_PEERDATA, direction, peerData, getID()),
              "KTEndpointProxy::sendPeerData");
}

// The lookup waits until the request runs, because the acquire ahead of it in the queue may not
// have run when the event was posted. With no media call under the id, the engine answers the
// event, and the request still counts as a success because it has been dealt with.
int KT_MediaEngine_MO::call() {
  const TaskObjectProxy<KTMediaCall>::ObjPtr object =
      getProxyData().getObjContainer()->getObject(getProxyData().getProxyID());
  if (!object.isNull()) return call_i(object);
  m_engine.answerUnmadeEndpoint(getProxyData().getProxyID(), *m_pEvent);
  return MOCALL_SUCCESS;
}

MOCallStatus KT_MediaEngine_MO::call_i(const TaskObjectProxy<KTMediaCall>::ObjPtr& object) {
  return object->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

}  // namespace Quorvel
