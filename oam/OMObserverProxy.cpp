/*
 * Turns a reporter's answer into a method object that is queued to the manager and there calls the
 * question's GetOMSM machine. The reporter index travels with each answer, so the machine is told
 * which reporter it came from. The destructor uses the same path, first for a failure if nothing
 * was answered, then for the notice that the proxy is gone.
 */
#include "OMObserverProxy.h"

#include "OAMManager.h"

namespace Quorvel {

class OMObserverProxy::OMSuccess_MO : public TaskObjectProxy<GetOMSM>::MethodObject {
public:
  OMSuccess_MO(const TaskObjectProxyData<GetOMSM>& proxyData, const char* name, const ParameterValue& value,
               unsigned reporterIndex)
      : MethodObject(proxyData), m_strName(name), m_value(value), m_uiReporterIndex(reporterIndex) {}

  QUORVEL_STATIC_MEM_ACCOUNT("OMObserverProxy::OMSuccess_MO")

protected:
  MOCallStatus call_i(const ObjPtr& machine) override {
    return machine->getOMSuccess(m_strName.c_str(), m_value, m_uiReporterIndex) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  // A copy, since the caller's name pointer need not stay valid until the queued object runs.
  std::string m_strName;
  ParameterValue m_value;
  unsigned m_uiReporterIndex;
};

class OMObserverProxy::OMFailure_MO : public TaskObjectProxy<GetOMSM>::MethodObject {
public:
  OMFailure_MO(const TaskObjectProxyData<GetOMSM>& proxyData, const char* name, unsigned reporterIndex)
      : MethodObject(proxyData), m_strName(name), m_uiReporterIndex(reporterIndex) {}

  QUORVEL_STATIC_MEM_ACCOUNT("OMObserverProxy::OMFailure_MO")

protected:
  MOCallStatus call_i(const ObjPtr& machine) override {
    return machine->getOMFailure(m_strName.c_str(), m_uiReporterIndex) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  std::string m_strName;
  unsigned m_uiReporterIndex;
};

OMObserverProxy::OMObserverProxy(MachinePool<GetOMSM>& pool, OAMManager& manager, const char* name,
                                 unsigned reporterIndex)
    : TaskObjectProxy<GetOMSM>(pool.getIDGenerator(), manager.getActivationQueue(), pool.getRegistry()),
      m_oamManager(manager),
      m_strOMName(name),
      m_uiReporterIndex(reporterIndex) {}

OMObserverProxy::~OMObserverProxy() {
  // Must come before the destruction notice, so that the failure is queued first. Called from a
  // destructor, it runs this class's own getOMFailure, with the members still intact.
  if (!m_bAnswered) getOMFailure(m_strOMName.c_str());
  enqueue(new OAMManager::ProxyDestruction_MO(m_oamManager, getID()), "OMObserverProxy::~OMObserverProxy");
}

bool OMObserverProxy::getOMSuccess(const char* name, const ParameterValue& value) {
  // Set even if enqueue returns false, so the destructor does not add a failure after an attempted
  // success.
  m_bAnswered = true;
  return enqueue(new OMSuccess_MO(getProxyData(), name, value, m_uiReporterIndex), "OMObserverProxy::getOMSuccess");
}

bool OMObserverProxy::getOMFailure(const char* name) {
  m_bAnswered = true;
  return enqueue(new OMFailure_MO(getProxyData(), name, m_uiReporterIndex), "OMObserverProxy::getOMFailure");
}

}  // namespace Quorvel
