/*
 * Keeps the table of active calls by name and creates their endpoints. A user's getEndpoint
 * returns a proxy at once; getEndpoint_i later finds or makes the call, lets the engine build the
 * endpoint and joins both. Calls come from a pool and return to it when the last proxy bound to
 * them goes, or when the task stops or is killed. The counter of calls whose endpoints are all
 * final must match the table at every step, since a stop completes when it equals the table's
 * size.
 */
#include <quorvel/MediaEngineTask>

#include <memory>

#include <quorvel/AlwaysFailMediaEngineEndpointImpl>
#include <quorvel/Assertion>
#include <quorvel/ConfigCache>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/MediaEndpointProxy>
#include <quorvel/MediaEndpointSpec>
#include <quorvel/MediaEngEptCallbackProxy>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/MediaEventWithDirImpl>
#include <quorvel/TraceScope>

#include "TryNew.h"

namespace Quorvel {

const ROConfiguration* MediaEngineTask::CallServices::getConfigCache() const {
  return m_task.StaticReactorTaskImpl::getConfigCache().get();
}

MediaEngineEndpointNoT* MediaEngineTask::StandInEngine::newEngineEndpoint(const char*, unsigned int,
                                                                         MediaEngineEndpointCallback* callback,
                                                                         MediaEndpointSpec* spec, const char* id) {
  return new AlwaysFailMediaEngineEndpointImpl(spec, id, callback);
}

MediaEngineTask::MediaEngineTask()
    : StaticReactorTaskImpl("Media Engine Task"),
      ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(std::string("quorvel.media.EngineTask"))) {
  // Room for 100 calls up front, so the table need not be rebuilt while it grows to that size.
  m_mediaCallHash.reserve(100);
}

MediaEngineTask::~MediaEngineTask() {
  const TraceScope trace(getLogger(), "MediaEngineTask dtor");
  // Calls still in the table go back while the pools, which are members too, exist.
  returnAllToPool();
}

// Reports a failed check and hands the condition back, so that each caller decides whether to give
// up or go on.
bool MediaEngineTask::assertion(bool condition, const char* text, int line) const {
  if (!condition) Assertion::report(text, getLogger(), "MediaEngineTask", line);
  return condition;
}

bool MediaEngineTask::start() {
  if (getTaskState() != Task::STOPPED_STATE) return true;
  // Set before the base class starts the task, so that it already holds when the task's thread
  // first runs.
  m_bStarted.store(true, std::memory_order_release);
  return StaticReactorTaskImpl::start();
}

void MediaEngineTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

MediaEndpoint* MediaEngineTask::getEndpoint(MediaEngineGetEndpointImpl* engine, MediaEndpointCallback* callback,
                                            const char* name, const char* id, MediaEndpointSpec* spec) {
  const TraceScope trace(getLogger(), "MediaEngineTask::getEndpoint");
  // Both are taken over at once, so that the early returns below free them.
  std::unique_ptr<MediaEndpointCallback> ownedCallback(callback);
  std::unique_ptr<MediaEndpointSpec> ownedSpec(spec);
  if (!isStarted()) {
    QUORVEL_ERROR(getLogger(), "MediaEngineTask::getEndpoint"
                                   << " : Not accepting work because the MediaEngineTask is not started");
    return nullptr;
  }
  if (!assertion(callback != nullptr, "! pCallback.isNull()", __LINE__)) return nullptr;
  CallPool::ProxyData& container = m_mediaCallPool.getThreadProxyData();
  // The allocation comes before the arguments are evaluated: when it fails,
  // the callback and the description are still ours to free.
  try {
    return new MediaEndpointProxy(container.getIDGenerator(), container, engine, *this, ownedCallback.release(), name,
                                  ownedSpec.release(), id);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

MediaEngEptCallbackProxy* MediaEngineTask::newCallbackProxy(MediaEngineGetEndpointImpl* engine, const CallPtr& call) {
  CallPool::ProxyData& container = m_mediaCallPool.getThreadProxyData();
  auto* proxy = new MediaEngEptCallbackProxy(container.getIDGenerator(), container, engine, *this);
  // Ties the proxy's ID to the call, so that what the engine reports through the proxy finds its
  // call. The binding is also a reference to the call, and keeps it from being unique in the
  // table.
  container.insertObject(proxy->getID(), call);
  return proxy;
}

// The counter follows the call through this method. A new call has no endpoint and counts as
// final, is taken out before it receives the endpoint, and is put back only if it is still final
// afterwards. On an empty table the counter goes 0, 1, 0 for an accepted active endpoint, and back
// to 1 for a refused one.
MOCallStatus MediaEngineTask::getEndpoint_i(const ProxyData& proxyData, MediaEngineGetEndpointImpl* engine,
                                            MediaEndpointCallback* callback, const char* name, const char* id,
                                            MediaEndpointSpec* spec) {
  const TraceScope trace(getLogger(), "MediaEngineTask::getEndpoint_i");
  std::unique_ptr<MediaEndpointCallback> ownedCallback(callback);
  std::unique_ptr<MediaEndpointSpec> ownedSpec(spec);
  QUORVEL_DEBUG(getLogger(), "Adding an endpoint to media call " << name);
  // One lookup serves both cases: an unknown name gets an entry with a null handle, which must be
  // filled or erased before returning.
  const auto [entry, isNew] = m_mediaCallHash.try_emplace(name);
  QUORVEL_DEBUG(getLogger(), "There are " << m_mediaCallHash.size() << " active media call(s)");
  if (isNew) {
    entry->second = m_mediaCallPool.getObject();
    if (!entry->second->initialize(name, &m_callServices)) {
      // Nothing refers to it yet: it leaves the table at once.
      returnToPool(entry->second);
      m_mediaCallHash.erase(entry);
      return MOCALL_FAILURE;
    }
    ++m_uiNumCallAllEptInFinalState;   // no endpoint yet
  }
  const CallPtr call = entry->second;
  if (!assertion(!call.isNull(), "! pMediaCall.isNull()", __LINE__)) return MOCALL_FAILURE;
  // This binding leads the user's later requests to the call and keeps the call out of the pool
  // until proxyDestruction_i releases it. A proxy that is no longer active is not bound.
  if (proxyData.proxyActive() && !proxyData.getObjContainer().isNull()) {
    proxyData.getObjContainer()->insertObject(proxyData.getProxyID(), call);
  }

  MediaEngEptCallbackProxy* callbackProxy = newCallbackProxy(engine, call);
  // Copied before the engine receives the proxy, because from then on the proxy is no longer ours
  // to read.
  ProxyData callbackProxyData = callbackProxy->getProxyData();
  std::unique_ptr<MediaEngineEndpointNoT> engineEndpoint(
      engine->newEngineEndpoint(name, call->numEndpoint(), callbackProxy, ownedSpec.release(), id));

  // The call leaves the set of all-final calls while it takes the endpoint.
  if (call->allEndpointInFinalState()) {
    if (!assertion(m_uiNumCallAllEptInFinalState > 0, "m_uiNumCallAllEptInFinalState > 0", __LINE__)) {
      return MOCALL_FAILURE;
    }
    --m_uiNumCallAllEptInFinalState;
  }
  MediaEngineGetEndpointImpl* owner = engine;
  if (!engineEndpoint) {
    QUORVEL_ERROR(getLogger(), "failed to create Media Engine Endpoint for call " << name);
    // A stand-in answers every request of the user with a failure.
    owner = &m_standInEngine;
    callbackProxy = newCallbackProxy(owner, call);
    callbackProxyData = callbackProxy->getProxyData();
    engineEndpoint.reset(owner->newEngineEndpoint(name, call->numEndpoint(), callbackProxy, nullptr, id));
  }
  const bool added =
      call->addEndpoint(proxyData, ownedCallback.release(), callbackProxyData, engineEndpoint.release(), owner, id);
  // A refused endpoint leaves the call as it was.
  if (call->allEndpointInFinalState()) ++m_uiNumCallAllEptInFinalState;
  return added ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

void MediaEngineTask::allEndpointInFinalState() {
  const TraceScope trace(getLogger(), "MediaEngineTask::allEndpointInFinalState");
  // Must run once for each time a call becomes final. Counting a call twice would carry the
  // counter past the table's size, and the test for equality that ends a stop would no longer
  // hold.
  ++m_uiNumCallAllEptInFinalState;
  assertion(m_uiNumCallAllEptInFinalState <= m_mediaCallHash.size(),
            "m_uiNumCallAllEptInFinalState <= m_mediaCallHash.size()", __LINE__);
  if (getTaskState() == Task::STOPPING_STATE) completeStopWhenAllFinal();
}

void MediaEngineTask::completeStopWhenAllFinal() {
  QUORVEL_DEBUG(getLogger(), "Number of CallSM in final state " << m_uiNumCallAllEptInFinalState
                                                                << ", CallSM hash size " << m_mediaCallHash.size());
  // With three calls of which two are final, the stop goes on waiting; the third makes it 3 == 3.
  // An empty table gives 0 == 0 and completes at once.
  if (m_uiNumCallAllEptInFinalState != m_mediaCallHash.size()) return;
  QUORVEL_DEBUG(getLogger(), "MediaEngineTask stop completed");
  stopCompleted();
}

// Releases the user's proxy from its call. The call itself leaves the table only when no other
// proxy refers to it.
MOCallStatus MediaEngineTask::proxyDestruction_i(ProxyData& proxyData) {
  const TraceScope trace(getLogger(), "MediaEngineTask::proxyDestruction_i");
  const LimitedObjPtr<TaskObjectContainer<MediaCallSM>> container = proxyData.getObjContainer();
  if (!assertion(!container.isNull(), "! in_proxyData.getObjContainer().isNull()", __LINE__)) return MOCALL_FAILURE;
  CallPtr call = container->getObject(proxyData.getProxyID());
  if (!assertion(!call.isNull(), "! objPtr.isNull()", __LINE__)) return MOCALL_FAILURE;
  const auto entry = m_mediaCallHash.find(call->getName());
  if (!assertion(entry != m_mediaCallHash.end(), "m_scratchCallIter != m_mediaCallHash.end()", __LINE__)) {
    return MOCALL_FAILURE;
  }
  container->releaseObject(proxyData.getProxyID());
  proxyData.setProxyActive(false);
  // This local handle is a reference too: while it is held, the entry below could not be unique.
  call = CallPtr();
  if (!entry->second.unique()) return MOCALL_SUCCESS;

  // Read before returnToPool resets the call, because the counter must be corrected by the state
  // the call had while it was in the table.
  const bool allFinal = entry->second->allEndpointInFinalState();
  if (!returnToPool(entry->second)) return MOCALL_FAILURE;
  m_mediaCallHash.erase(entry);
  if (allFinal) {
    if (!assertion(m_uiNumCallAllEptInFinalState > 0, "m_uiNumCallAllEptInFinalState > 0", __LINE__)) {
      return MOCALL_FAILURE;
    }
    --m_uiNumCallAllEptInFinalState;
  }
  QUORVEL_DEBUG(getLogger(), "MediaEngineTask pool took back a MediaCallSM");
  return MOCALL_SUCCESS;
}

// Fails only for a null handle. A call that is not final, or that the pool does not take, is
// reported but has been reset all the same. The table entry and the counter are left to the
// caller.
bool MediaEngineTask::returnToPool(CallPtr& call) {
  if (!assertion(!call.isNull(), "! pCall.isNull()", __LINE__)) return false;
  assertion(call->allEndpointInFinalState(), "pCall->allEndpointInFinalState()", __LINE__);
  call->reset();
  // A call still bound to a proxy stays with it.
  assertion(m_mediaCallPool.takeBack(call), "m_mediaCallPool.takeBack(pCall)", __LINE__);
  return true;
}

// Drops the references made by newCallbackProxy. This has to come before returnAllToPool, which
// would otherwise find the calls shared and only reset them instead of pooling them.
void MediaEngineTask::releaseCallbackBindings() {
  m_mediaCallPool.getThreadProxyData().dropAllObjects();
}

void MediaEngineTask::returnAllToPool() {
  for (auto& entry : m_mediaCallHash) {
    // A kill does not wait for the endpoints' users to let go of their
    // proxies: a call one of them still holds is emptied here, and goes
    // back to the pool with that proxy.
    if (!entry.second.unique()) {
      entry.second->reset();
      continue;
    }
    returnToPool(entry.second);
  }
  m_mediaCallHash.clear();
  // The counter must fall with the table, or the next start would begin with final calls that do
  // not exist.
  m_uiNumCallAllEptInFinalState = 0;
  // Every endpoint record is back: a stopped task keeps none idle.
  m_endpointPool.clearStack();
}

// Sends one event to the calls in turn. A stop goes to all of them, a kill skips those already
// final. A call that fails to process the event is reported and the loop moves on to the next.
void MediaEngineTask::processOnAllCalls(MediaEvent::Type type, bool unfinishedOnly) {
  const MediaEventWithDirImpl event(type, MediaEndpoint::RXTX_DIRECTION);
  for (const auto& entry : m_mediaCallHash) {
    const CallPtr call = entry.second;   // the table may change under a report
    if (call.isNull() || (unfinishedOnly && call->allEndpointInFinalState())) continue;
    assertion(call->processEvent(event), type == MediaEvent::eSTOP ? "pCall->stop()" : "pCall->kill()", __LINE__);
  }
}

void MediaEngineTask::handleMOCallStop() {
  const TraceScope trace(getLogger(), "MediaEngineTask::handleMOCallStop");
  assertion(getTaskState() == Task::STOPPING_STATE, "getTaskState() == STOPPING_STATE", __LINE__);
  // With every call final, nothing will report: the stop completes now.
  // Otherwise the last call to become final completes it.
  if (m_uiNumCallAllEptInFinalState == m_mediaCallHash.size()) {
    completeStopWhenAllFinal();
    return;
  }
  processOnAllCalls(MediaEvent::eSTOP, false);
}

void MediaEngineTask::handleMOCallStopCompleted() {
  const TraceScope trace(getLogger(), "MediaEngineTask::handleMOCallStopCompleted");
  releaseCallbackBindings();
  returnAllToPool();
}

// Unlike a stop, a kill waits for no report: calls get the event, lose their bindings and leave
// the table in one pass. The base class finishes the kill last, when no call is left in the table.
void MediaEngineTask::handleMOCallKill() {
  const TraceScope trace(getLogger(), "MediaEngineTask::handleMOCallKill");
  processOnAllCalls(MediaEvent::eKILL, true);
  releaseCallbackBindings();
  returnAllToPool();
  StaticReactorTaskImpl::handleMOCallKill();
}

// The pointer carries no reference, so it is good only while the call stays in use; null means no
// call has that name.
const MediaCallSM* MediaEngineTask::findCall(const std::string& name) const {
  const auto found = m_mediaCallHash.find(name);
  return found != m_mediaCallHash.end() ? found->second.get() : nullptr;
}

std::ostream& MediaEngineTask::write(std::ostream& os) const {
  const TraceScope trace(getLogger(), "MediaEngineTask::write");
  os << m_mediaCallHash.size() << " active MediaCallSM:" << '\n';
  unsigned position = 0;
  for (const auto& entry : m_mediaCallHash) {
    // The number is just the place in this walk through the table, not an identity of the call.
    os << "State machine " << position++ << ":";
    if (assertion(!entry.second.isNull(), "!pObj.isNull()", __LINE__)) os << *entry.second;
    os << '\n';
  }
  return os << m_mediaCallHash.size() << " active state-machine found";
}

}  // namespace Quorvel
