/*
 * Moves media events from the threads that raise them onto the engine's queue, each in a request
 * with its media id. The call is looked up only when the request runs, so one that ended meanwhile
 * is not found and the request still succeeds.
 */
#include "KTEventProcessor.h"

#include <quorvel/MOCallStatus>
#include <quorvel/TraceScope>

namespace Quorvel {

int KTMediaCall_MO::call() {
  const KTCallContainer::CallPtr call = m_container.find(m_uiMediaId);
  if (call.isNull()) return MOCALL_SUCCESS;
  return call->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

KTEventProcessorProxy::KTEventProcessorProxy(ActivationQueue& engineQueue, KTCallContainer& container)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.quorvel.voip.KTEventProcessorProxy")),
      m_queue(engineQueue),
      m_container(container) {
  const TraceScope trace(getLogger(), "KTEventProcessorProxy ctor");
}

bool KTEventProcessorProxy::processEvent(KTMediaEvent* event, unsigned int mediaId) {
  const TraceScope trace(getLogger(), "KTEventProcessorProxy::processEvent");
  auto* request = new KTMediaCall_MO(m_container, event, mediaId);
  const int result = m_queue.enqueue(request);
  if (result < 0) {
    // Frees the event too, which the request owns: the caller must not use it after false either.
    delete request;
    QUORVEL_ERROR(getLogger(), "KTMediaCall_MO enqueue failed : " << result);
    return false;
  }
  return true;
}

}  // namespace Quorvel
