/*
 * Turns results and notices for a media endpoint into heap-allocated events and posts them to the
 * media call's machine, so the caller never runs state code itself. Configure, start and stop
 * results become the status events that the endpoint states wait for. Each event carries the
 * direction and the proxy data. Calls that bring an object pass it into the event, or free it when
 * no event can be made. Destruction goes through the same activation queue, as a request that
 * releases the proxy's ID last.
 */
#include <quorvel/MediaEngEptCallbackProxy>

#include <quorvel/AceCleanupLogger>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEngineNotificationEvent>
#include <quorvel/MediaEngineTask>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/MediaPeerData>
#include <quorvel/OpStatusMediaEvent>
#include <quorvel/PeerDataMediaEvent>
#include <quorvel/SetCapacityMediaEvent>
#include <quorvel/TraceScope>

#include "TryNew.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(callbackProxyLogger, "quorvel.media.EngEptCallbackProxy")

namespace {

// Posts an event that takes `owned`; when the event cannot be had, frees
// `owned` and answers false.
template <class Event, class Owned, class... Args>
bool postOwning(MediaCallSMProxy& proxy, const char* name, Owned* owned, Args&&... args) {
  // The owned object is always the last constructor argument, after the forwarded ones; an event
  // type used with this helper must take it there.
  auto* event = tryNew<Event>(std::forward<Args>(args)..., owned);
  if (event == nullptr) {
    delete owned;
    return false;
  }
  return proxy.postEvent(event, name);
}

}  // namespace

// Runs from the queue after the destructor has posted it. The ID is given back only once the task
// has handled the destruction, so it cannot be handed to a new proxy while the old one is still
// being removed.
int MediaEngEptCallbackProxy::ProxyDestruction_MO::call() {
  const MOCallStatus status = m_task.proxyDestruction_i(m_proxyData);
  m_idGenerator.takeBack(m_proxyData.getProxyID());
  return status;
}

// The base class gets the task's activation queue; the task and the generator are also kept here
// because the destructor's request needs them.
MediaEngEptCallbackProxy::MediaEngEptCallbackProxy(IDGenerator& generator, TaskObjectContainer<MediaCallSM>& container,
                                                   MediaEngineGetEndpointImpl* engine, MediaEngineTask& task)
    : MediaCallSMProxy(generator, container, engine, task.getActivationQueue(), callbackProxyLogger()),
      m_task(task),
      m_idGenerator(generator) {}

// The proxy may be gone by the time the request runs, so the request is given the proxy data and
// not the proxy.
MediaEngEptCallbackProxy::~MediaEngEptCallbackProxy() {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy dtor");
  if (auto* request = tryNew<ProxyDestruction_MO>(m_task, getProxyData(), m_idGenerator)) {
    enqueue(request, "MediaEngEptCallbackProxy dtor");
  }
}

// Takes over the capacity in every case, so the caller must not use or free it afterwards, even
// when the answer is false.
bool MediaEngEptCallbackProxy::setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy::setCapacity");
  return postOwning<SetCapacityMediaEvent>(*this, "MediaEngEptCallbackProxy::setCapacity", capacity, direction,
                                           getProxyData());
}

bool MediaEngEptCallbackProxy::getCapacityFailure(MediaEndpoint::Direction direction) {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy::getCapacityFailure");
  return postProxyEvent(MediaEvent::eGET_CAPACITY_FAILURE, direction, "MediaEngEptCallbackProxy::getCapacityFailure");
}

// True means that the status was posted, not that a state has acted on it: a state with no such
// request open drops it.
bool MediaEngEptCallbackProxy::configureStatus(MediaEndpoint::Direction direction, EptOpStatus status) {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy::configureStatus");
  return postStatus(MediaEvent::eCONFIGURE_STATUS, direction, status, "MediaEngEptCallbackProxy::configureStatus");
}

bool MediaEngEptCallbackProxy::startStatus(MediaEndpoint::Direction direction, EptOpStatus status) {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy::startStatus");
  return postStatus(MediaEvent::eSTART_ENDPOINT_STATUS, direction, status, "MediaEngEptCallbackProxy::startStatus");
}

bool MediaEngEptCallbackProxy::stopStatus(MediaEndpoint::Direction direction, EptOpStatus status) {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy::stopStatus");
  return postStatus(MediaEvent::eSTOP_ENDPOINT_STATUS, direction, status, "MediaEngEptCallbackProxy::stopStatus");
}

bool MediaEngEptCallbackProxy::notifyEvent(MediaNotificationEvent* notification) {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy::notifyEvent");
  // Read before the notification is handed over. A null notification is allowed and is posted with
  // an undefined direction.
  const MediaEndpoint::Direction direction =
      notification != nullptr ? static_cast<const MediaEvent&>(*notification).getDirection() : MediaEndpoint::UNDEF_DIRECTION;
  return postOwning<MediaEngineNotificationEvent>(*this, "MediaEngEptCallbackProxy::notifyEvent", notification,
                                                  direction, getProxyData());
}

bool MediaEngEptCallbackProxy::sendPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) {
  const TraceScope trace(m_logger, "MediaEngEptCallbackProxy::sendPeerData");
  return postOwning<PeerDataMediaEvent>(*this, "MediaEngEptCallbackProxy::sendPeerData", peerData, direction,
                                        getProxyData());
}

// Common path of the three status calls, which differ only in the event type. A status owns no
// extra object, so there is nothing to free when the event cannot be allocated.
bool MediaEngEptCallbackProxy::postStatus(MediaEvent::Type type, MediaEndpoint::Direction direction,
                                          EptOpStatus status, const char* name) {
  auto* event = tryNew<OpStatusMediaEvent>(type, direction, getProxyData(), status);
  return event != nullptr && postEvent(event, name);
}

}  // namespace Quorvel
