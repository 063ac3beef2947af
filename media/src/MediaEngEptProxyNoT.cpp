/*
 * Turns requests on a media endpoint into events and queues them, so no request is carried out
 * before its method returns. The returned bool tells only whether the event was handed over, not
 * how the request ended. Requests share post(), which also accepts the null event left by a failed
 * allocation and answers false for it. Destruction is queued as well, as a request to release the
 * object and its ID.
 */
#include <quorvel/MediaEngEptProxyNoT>

#include <quorvel/AceCleanupLogger>
#include <quorvel/MediaPeerData>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/TraceScope>

#include "TryNew.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(engEptProxyLogger, "quorvel.media.EngEptProxy")

MediaEngEptProxyNoT::MediaEngEptProxyNoT(MediaEndpointSpec* spec, const char* id, IDGenerator& generator,
                                         ActivationQueue& queue,
                                         TaskObjectContainer<EventProcessor<CloneableEvent>>& container)
    : MediaEngineEndpointImpl(spec, id), EventProcessorProxy<CloneableEvent>(generator, queue, container),
      m_idGenerator(generator) {}

MediaEngEptProxyNoT::~MediaEngEptProxyNoT() {
  const TraceScope trace(engEptProxyLogger(), "MediaEngEptProxyNoT dtor");
  if (auto* request = tryNew<ReleaseObjectAndID_MO>(m_idGenerator, getID(), getObjContainer())) {
    enqueue(request, "TaskObjectProxy<T>::proxyDestruction");
  }
}

bool MediaEngEptProxyNoT::post(MediaEvent* event, const char* name) {
  return event != nullptr && enqueueEvent_MO(event, name);
}

bool MediaEngEptProxyNoT::getCapacity(Direction direction) {
  return post(tryNew<ProxyEvt>(MediaEvent::eGET_CAPACITY, direction), "MediaEngEptProxyNoT::getCapacity");
}

bool MediaEngEptProxyNoT::configure(Direction direction, MediaEndpointConfig* config) {
  auto* event = tryNew<ConfigProxyEvt>(direction, config);
  // Without an event to take it over, the configuration is still owned here and would leak; post()
  // then turns the null event into false.
  if (event == nullptr) delete config;
  return post(event, "MediaEngEptProxyNoT::configure");
}

// The engine endpoint has no use for the call data when it is configured.
bool MediaEngEptProxyNoT::configure(Direction direction, MediaEndpointConfig* config, const MediaCallData&) {
  return configure(direction, config);
}

bool MediaEngEptProxyNoT::stop(Direction direction) {
  return post(tryNew<ProxyEvt>(MediaEvent::eSTOP_ENDPOINT, direction), "MediaEngEptProxyNoT::stop");
}

bool MediaEngEptProxyNoT::start(Direction direction, const MediaCallData& callData) {
  return post(tryNew<MediaCallDataProxyEvt>(MediaEvent::eSTART_ENDPOINT, direction, callData),
              "MediaEngEptProxyNoT::start");
}

bool MediaEngEptProxyNoT::postPeerData(Direction direction, MediaPeerData* peerData) {
  auto* event = tryNew<PeerDataMediaEvent>(direction, TaskObjectProxyData<MediaCallSM>(), peerData);
  // Freed only when no event was made: an existing event holds this pointer and would be left with
  // a dangling one.
  if (event == nullptr) delete peerData;
  return post(event, "MediaEngEptProxyNoT::sendPeerData");
}

}  // namespace Quorvel
