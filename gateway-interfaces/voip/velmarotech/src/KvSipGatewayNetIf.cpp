/*
 * Passes each gateway operation to the KvVoipGatewayNetIf it owns and returns that object's
 * result, with no lock, check or state of its own. The inner object's rules therefore hold for
 * callers too: the SIP stack starts once per process, so a second start is refused even through a
 * new wrapper.
 */
#include "KvSipGatewayNetIf.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvVoipGatewayNetIf.h"

QUORVEL_FILE_LOGGER(sipGatewayNetIfLogger, "quorvel.voip.KvVoipGatewayNetIf")

namespace Quorvel {

KvSipGatewayNetIf::KvSipGatewayNetIf() : m_pNetIf(new KvVoipGatewayNetIf) {
  TraceScope trace(sipGatewayNetIfLogger(), "KvSipGatewayNetIf ctor");
}

KvSipGatewayNetIf::~KvSipGatewayNetIf() {
  TraceScope trace(sipGatewayNetIfLogger(), "KvSipGatewayNetIf dtor");
  // Reset by hand so that the inner object's teardown falls within the trace scope; left to the
  // member's own destruction, it would run after the scope had closed.
  m_pNetIf.reset();
}

bool KvSipGatewayNetIf::configure(const TSHandle<ROConfiguration>& config) { return m_pNetIf->configure(config); }
bool KvSipGatewayNetIf::start() { return m_pNetIf->start(); }
bool KvSipGatewayNetIf::stop() { return m_pNetIf->stop(); }
bool KvSipGatewayNetIf::kill() { return m_pNetIf->kill(); }
bool KvSipGatewayNetIf::waitUntilDone() { return m_pNetIf->waitUntilDone(); }
const char* KvSipGatewayNetIf::getTaskName() const { return m_pNetIf->getTaskName(); }
Task::State KvSipGatewayNetIf::getTaskState() const { return m_pNetIf->getTaskState(); }

bool KvSipGatewayNetIf::addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) {
  return m_pNetIf->addTaskStateObserver(observer, currentState);
}

bool KvSipGatewayNetIf::removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) {
  return m_pNetIf->removeTaskStateObserver(observer);
}

void KvSipGatewayNetIf::setCallEngine(LimitedObjPtr<CallEngine> engine) { m_pNetIf->setCallEngine(engine); }

// Gives false unless the task is stopped. An engine set before configure is used as it is, and
// configure then loads no media library.
bool KvSipGatewayNetIf::setMediaEngine(const DynLibObjPtr<MediaEngine>& engine) {
  return m_pNetIf->setMediaEngine(engine);
}

OutCallLeg* KvSipGatewayNetIf::getOutCallLeg(CallOutInterface* callback, const char* callId) {
  return m_pNetIf->getOutCallLeg(callback, callId);
}

bool KvSipGatewayNetIf::getOM(const char* name, OMObserver* observer) { return m_pNetIf->getOM(name, observer); }

bool KvSipGatewayNetIf::executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) {
  return m_pNetIf->executeCommand(cmd, observer);
}

}  // namespace Quorvel
