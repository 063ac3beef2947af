#include "OAMManager.h"

#include <quorvel/AceCleanupLogger>

#include "OneShotFuture.h"
#include "OMObserverProxy.h"

QUORVEL_FILE_LOGGER(managerLogger, "quorvel.oam.manager")

namespace Quorvel {

class OAMManager::SynchGetOM_MO : public ACE_Method_Request {
public:
  SynchGetOM_MO(OAMManager& manager, const char* name, const GetOMSM::OMFuture& future)
      : m_manager(manager), m_strName(name), m_future(future) {}
  int call() override { return m_manager.getOM_i(m_strName.c_str(), m_future); }

  QUORVEL_STATIC_MEM_ACCOUNT("OAMManager::SynchGetOM_MO")

private:
  OAMManager& m_manager;
  std::string m_strName;
  GetOMSM::OMFuture m_future;
};

OAMManager::OAMManager(const char* name) : OAMManager(getDefaultConfiguration(), name) {}

OAMManager::OAMManager(const TSHandle<ROConfiguration>& config, const char* name)
    : StaticReactorTaskImpl(config, name), m_getOMSMPool("! pGetOMSM.isNull()", "Pool took back a GetOMSM") {
  m_omReporterCache.reserve(100);
}

OAMManager::~OAMManager() = default;

void OAMManager::addOMReporter(const OMReporterPtr& reporter) { m_vOMReporter.push_back(reporter); }

bool OAMManager::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "OAMManager::getOM");
}

bool OAMManager::getOM(const char* name, ParameterValue& value, ACE_Time_Value timeout) {
  QUORVEL_DEBUG(managerLogger(), "OAMManager::getOM : getting OM " << name);
  GetOMSM::OMFuture future;
  if (!enqueue(new SynchGetOM_MO(*this, name, future), "OAMManager::getOM")) return false;
  Fallible<ParameterValue> answer;
  if (!future.get(answer, timeout)) {
    QUORVEL_DEBUG(managerLogger(), "Error getting OM " << name << " : " << lastErrorText());
    return false;
  }
  if (answer.failed()) {
    QUORVEL_DEBUG(managerLogger(), "Error getting OM " << name << " : fallible OM is invalid");
    return false;
  }
  value = answer.getConstRef();
  return true;
}

MOCallStatus OAMManager::getOM_i(const char* name, GetOMSM::OMFuture& future) {
  if (OMHandler* handler = findOMHandler(name)) {
    QUORVEL_DEBUG(managerLogger(), name << " is handled by the OAMManager");
    ParameterValue value;
    future.set(handler->getOM(name, value) ? Fallible<ParameterValue>(value) : Fallible<ParameterValue>());
    return MOCALL_SUCCESS;
  }
  if (m_vOMReporter.empty()) {
    QUORVEL_WARN(managerLogger(), "OAMManager has no registered OMReporter. No OM available!");
    future.set(Fallible<ParameterValue>());
    return MOCALL_SUCCESS;
  }
  const GetOMSM::SMPtr machine = m_getOMSMPool.getMachine();
  const auto cached = m_omReporterCache.find(name);
  const bool askAll = cached == m_omReporterCache.end();
  machine->initialize(this, name, future, askAll);
  if (!askAll) return askReporter(machine, name, cached->second) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  // A reporter that refuses has dropped its proxy, which answers a failure
  // for it: the others are still asked.
  bool allQueued = true;
  for (unsigned index = 0; index < m_vOMReporter.size(); ++index) {
    allQueued = askReporter(machine, name, index) && allQueued;
  }
  return allQueued ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

bool OAMManager::askReporter(const GetOMSM::SMPtr& machine, const char* name, unsigned index) {
  auto* proxy = new OMObserverProxy(m_getOMSMPool, *this, name, index);
  m_getOMSMPool.registerProxy(proxy->getID(), machine);
  return m_vOMReporter[index]->getOM(name, proxy);
}

MOCallStatus OAMManager::proxyDestruction_i(unsigned proxyId) {
  return m_getOMSMPool.proxyDestruction_i(proxyId, managerLogger());
}

void OAMManager::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

void OAMManager::handleMOCallStop() { stopCompleted(); }

}  // namespace Quorvel
