/*
 * Lets a client drive a media endpoint through requests on the engine task's activation queue. The
 * constructor queues the request that obtains the endpoint, later calls queue events for the same
 * call, and the destructor queues a last event followed by the end of the binding. The requests
 * share the proxy data that ties them to one MediaCallSM, and their order in the queue matters.
 */
#include <quorvel/MediaEndpointProxy>

#include <quorvel/AceCleanupLogger>
#include <quorvel/ConfigureMediaEvent>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaEndpointSpec>
#include <quorvel/MediaEngineTask>
#include <quorvel/TraceScope>

#include "TryNew.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(endpointProxyLogger, "quorvel.media.EndpointProxy")

MediaEndpointProxy::GetEndpoint_MO::GetEndpoint_MO(MediaEngineGetEndpointImpl* engine, MediaEngineTask& task,
                                                   const TaskObjectProxyData<MediaCallSM>& proxyData,
                                                   MediaEndpointCallback* callback, const char* name,
                                                   MediaEndpointSpec* spec, const char* id)
    : m_pEngine(engine),
      m_task(task),
      m_proxyData(proxyData),
      m_strName(name),
      m_strId(id != nullptr ? id : ""),
      m_pCallback(callback),
      m_pSpec(spec) {}

MediaEndpointProxy::GetEndpoint_MO::~GetEndpoint_MO() = default;

// release() gives up the request's hold on the callback and the spec and passes them to
// getEndpoint_i, so a request can deliver them only once.
int MediaEndpointProxy::GetEndpoint_MO::call() {
  return m_task.getEndpoint_i(m_proxyData, m_pEngine, m_pCallback.release(), m_strName.c_str(), m_strId.c_str(),
                              m_pSpec.release());
}

int MediaEndpointProxy::ProxyDestruction_MO::call() { return m_task.proxyDestruction_i(m_proxyData); }

MediaEndpointProxy::MediaEndpointProxy(IDGenerator& generator, TaskObjectContainer<MediaCallSM>& container,
                                       MediaEngineGetEndpointImpl* engine, MediaEngineTask& task,
                                       MediaEndpointCallback* callback, const char* name, MediaEndpointSpec* spec,
                                       const char* id)
    : MediaCallSMProxy(generator, container, engine, task.getActivationQueue(), endpointProxyLogger()),
      m_task(task),
      m_strEptId(id != nullptr ? id : "") {
  const TraceScope trace(m_logger, "MediaEndpointProxy ctor");
  // These guards own the callback and the spec until a request exists, so both are deleted if
  // tryNew returns null and the constructor leaves early.
  std::unique_ptr<MediaEndpointCallback> ownedCallback(callback);
  std::unique_ptr<MediaEndpointSpec> ownedSpec(spec);
  auto* request = tryNew<GetEndpoint_MO>(engine, task, getProxyData(), ownedCallback.get(), name, ownedSpec.get(),
                                         id);
  if (request == nullptr) return;
  // From here the request holds both objects; keeping the guards as well would delete them twice.
  ownedCallback.release();
  ownedSpec.release();
  enqueue(request, "MediaEndpointProxy ctor");
}

MediaEndpointProxy::~MediaEndpointProxy() {
  const TraceScope trace(m_logger, "MediaEndpointProxy dtor");
  // The call stops and releases the endpoint before the binding ends: both
  // requests go to the same queue.
  if (auto* event = tryNew<ProxyMediaEvent>(MediaEvent::eMEDIA_PROXY_DTOR, RXTX_DIRECTION, getProxyData())) {
    postEvent(event, "MediaEndpointProxy dtor");
  }
  // This is tried even if the event above could not be created, so the binding is still ended.
  if (auto* request = tryNew<ProxyDestruction_MO>(m_task, getProxyData())) enqueue(request, "MediaEndpointProxy dtor");
  TaskObjectProxyNoT::proxyDestruction();
}

bool MediaEndpointProxy::getCapacity(Direction direction) {
  return postProxyEvent(MediaEvent::eGET_CAPACITY, direction, "MediaEndpointProxy::getCapacity");
}

// The caller gives up config in either case: it goes into the event, or is deleted here if the
// event cannot be created.
bool MediaEndpointProxy::configure(Direction direction, MediaEndpointConfig* config) {
  auto* event = tryNew<ConfigureMediaEvent>(direction, getProxyData(), config);
  if (event == nullptr) {
    delete config;
    return false;
  }
  return postEvent(event, "MediaEndpointProxy::configure");
}

// The returned value tells only how queuing went. The outcome of the start itself reaches the
// client through MediaEndpointSM::startStatus and the callback.
bool MediaEndpointProxy::start(Direction direction) {
  return postProxyEvent(MediaEvent::eSTART_ENDPOINT, direction, "MediaEndpointProxy::start");
}

bool MediaEndpointProxy::stop(Direction direction) {
  return postProxyEvent(MediaEvent::eSTOP_ENDPOINT, direction, "MediaEndpointProxy::stop");
}

}  // namespace Quorvel
