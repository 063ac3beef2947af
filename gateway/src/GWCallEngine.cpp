/*
 * Puts a plain forwarding shell around the pooled call engine, so that users of the exported class
 * need not see the engine's own types. The shell adds trace lines and owns the engine; threading
 * and ownership rules are those of the engine method behind each call.
 */
#include "GWCallEngine.h"

#include <quorvel/TraceScope>

#include "GWCallEngineImpl.h"
#include "GWCallSMImplBase.h"

namespace Quorvel {

GWCallEngine::GWCallEngine(const TSHandle<ROConfiguration>& configuration)
    : m_logger("quorvel.gw.CallEngine"), m_pEngine(new GW::CallEngineImpl<GW::CallSM>(configuration)) {
  TraceScope trace(m_logger, "GWCallEngine ctor");
}

// Defined here because the header just declares the engine type, and the owning pointer needs the
// complete type to delete it.
GWCallEngine::~GWCallEngine() {
  TraceScope trace(m_logger, "GWCallEngine dtor");
  // Resetting inside the body keeps the engine's destruction within the trace scope.
  m_pEngine.reset();
}

bool GWCallEngine::getOM(const char* name, OMObserver* observer) { return m_pEngine->getOM(name, observer); }

void GWCallEngine::setRoutingEngine(const CountedObjPtr<RoutingEngine, TSReferenceCount>& routingEngine) {
  m_pEngine->setRoutingEngine(routingEngine);
}

unsigned GWCallEngine::getNumActiveCalls() const { return m_pEngine->getNumActiveCalls(); }

unsigned GWCallEngine::getNumStartedCalls() const { return m_pEngine->getNumStartedCalls(); }

bool GWCallEngine::start() { return m_pEngine->start(); }

bool GWCallEngine::stop() {
  TraceScope trace(m_logger, "GWCallEngine::stop");
  return m_pEngine->stop();
}

bool GWCallEngine::kill() {
  TraceScope trace(m_logger, "GWCallEngine::kill");
  return m_pEngine->kill();
}

bool GWCallEngine::waitUntilDone() { return m_pEngine->waitUntilDone(); }

const char* GWCallEngine::getTaskName() const { return m_pEngine->getTaskName(); }

Task::State GWCallEngine::getTaskState() const { return m_pEngine->getTaskState(); }

bool GWCallEngine::addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) {
  return m_pEngine->addTaskStateObserver(observer, currentState);
}

bool GWCallEngine::removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) {
  return m_pEngine->removeTaskStateObserver(observer);
}

// A null result means the leg is already destroyed, so the caller must not use it again.
CallInInterface* GWCallEngine::getCall(InCallLeg* leg, const char* callId) { return m_pEngine->getCall(leg, callId); }

}  // namespace Quorvel
