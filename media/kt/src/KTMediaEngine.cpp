/*
 * Passes the calls of the plug-in interface straight to the inner engine, which is made with the
 * facade and deleted with it. No check or state of its own sits in between, so answers and
 * ownership rules are those of the inner engine. A host gets the facade from LoadMethod, which
 * makes it, hands it out and then configures it.
 */
#include "KTMediaEngine.h"

#include <cstdint>

#include "KTMediaEngineImpl.h"

namespace Quorvel {

KTMediaEngine::KTMediaEngine() : m_pImpl(new KTMediaEngineImpl) {}

KTMediaEngine::~KTMediaEngine() { delete m_pImpl; }

bool KTMediaEngine::configure(const TSHandle<ROConfiguration>& config) { return m_pImpl->configure(config); }

// A refused request answers null with callback and spec already deleted, so the caller must not
// touch either after the call.
MediaEndpoint* KTMediaEngine::getEndpoint(MediaEndpointCallback* callback, const char* name, const char* id,
                                          MediaEndpointSpec* spec) {
  return m_pImpl->getEndpoint(callback, name, id, spec);
}

bool KTMediaEngine::acceptsRemoteRtpPort(unsigned port) const { return m_pImpl->acceptsRemoteRtpPort(port); }

CTBusTonePlayer* KTMediaEngine::getCTBusTonePlayer(const char* name, const Object& owner) {
  return m_pImpl->getCTBusTonePlayer(name, owner);
}

const char* KTMediaEngine::getTonePlayerProviderName() { return m_pImpl->getTonePlayerProviderName(); }
bool KTMediaEngine::start() { return m_pImpl->start(); }
bool KTMediaEngine::stop() { return m_pImpl->stop(); }
bool KTMediaEngine::kill() { return m_pImpl->kill(); }
bool KTMediaEngine::waitUntilDone() { return m_pImpl->waitUntilDone(); }
Task::State KTMediaEngine::getTaskState() const { return m_pImpl->getTaskState(); }
const char* KTMediaEngine::getTaskName() const { return m_pImpl->getTaskName(); }

bool KTMediaEngine::addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) {
  return m_pImpl->addTaskStateObserver(observer, currentState);
}

bool KTMediaEngine::removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) {
  return m_pImpl->removeTaskStateObserver(observer);
}

}  // namespace Quorvel

// The engine is in the out-pointer whatever configure answers: on -1 the
// caller deletes it.
extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::MediaEngine** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
  auto* engine = new Quorvel::KTMediaEngine;
  *out = engine;
  // Only the configuration is read at this point. The board is opened later, when the started task
  // reaches onSvcEntry.
  return engine->configure(config) ? 0 : -1;
}
