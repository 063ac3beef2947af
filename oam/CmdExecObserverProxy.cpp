/*
 * Carries the outcome of one command to its CmdExecSM through the executer task's queue. Each
 * answer is packed into a method object with its own copies of the command name, the data and the
 * executer index, and call_i later hands these to the machine. Both answer methods mark the proxy
 * as answered; the destructor reports a failure if neither was called, then queues the notice that
 * this proxy is gone.
 */
#include "CmdExecObserverProxy.h"

#include "OAMCmdExecuterTaskImpl.h"

namespace Quorvel {

class CmdExecObserverProxy::CmdSuccess_MO : public TaskObjectProxy<CmdExecSM>::MethodObject {
public:
  CmdSuccess_MO(const TaskObjectProxyData<CmdExecSM>& proxyData, const std::string& cmdName,
                const SoapOAM::SoapOAM__OAMCommandExecResult& result, unsigned executerIndex)
      : MethodObject(proxyData), m_strCmdName(cmdName), m_result(result), m_uiExecuterIndex(executerIndex) {}

  QUORVEL_STATIC_MEM_ACCOUNT("CmdSuccess_MO")

protected:
  // A false return from the machine becomes MOCALL_FAILURE, so a refused answer is visible to the
  // code that runs the method object.
  MOCallStatus call_i(const ObjPtr& machine) override {
    return machine->executeCommandSuccess(m_strCmdName.c_str(), m_result, m_uiExecuterIndex) ? MOCALL_SUCCESS
                                                                                             : MOCALL_FAILURE;
  }

private:
  std::string m_strCmdName;
  SoapOAM::SoapOAM__OAMCommandExecResult m_result;
  unsigned m_uiExecuterIndex;
};

class CmdExecObserverProxy::CmdFailure_MO : public TaskObjectProxy<CmdExecSM>::MethodObject {
public:
  CmdFailure_MO(const TaskObjectProxyData<CmdExecSM>& proxyData, const std::string& cmdName,
                const StringVector& supportedCommands, unsigned executerIndex)
      : MethodObject(proxyData),
        m_strCmdName(cmdName),
        m_supportedCommands(supportedCommands),
        m_uiExecuterIndex(executerIndex) {}

  QUORVEL_STATIC_MEM_ACCOUNT("CmdFailure_MO")

protected:
  MOCallStatus call_i(const ObjPtr& machine) override {
    return machine->commandNotSupported(m_strCmdName.c_str(), m_supportedCommands, m_uiExecuterIndex)
               ? MOCALL_SUCCESS
               : MOCALL_FAILURE;
  }

private:
  std::string m_strCmdName;
  StringVector m_supportedCommands;
  unsigned m_uiExecuterIndex;
};

CmdExecObserverProxy::CmdExecObserverProxy(MachinePool<CmdExecSM>& pool, OAMCmdExecuterTaskImpl& executer,
                                           const char* cmdName, unsigned executerIndex)
    : TaskObjectProxy<CmdExecSM>(pool.getIDGenerator(), executer.getActivationQueue(), pool.getRegistry()),
      m_executer(executer),
      m_strCmdName(cmdName),
      m_uiExecuterIndex(executerIndex) {}

CmdExecObserverProxy::~CmdExecObserverProxy() {
  // An executer that drops the proxy without answering still produces an outcome: a failure with
  // an empty list of supported commands. It must be queued ahead of the destruction notice below.
  if (!m_bAnswered) executeCommandFailure(StringVector());
  enqueue(new OAMCmdExecuterTaskImpl::ProxyDestruction_MO(m_executer, getID()),
          "CmdExecObserverProxy::~CmdExecObserverProxy");
}

bool CmdExecObserverProxy::executeCommandSuccess(const SoapOAM::SoapOAM__OAMCommandExecResult& result) {
  // Set before queueing and whatever enqueue returns, so the destructor does not add a failure
  // after a success was attempted.
  m_bAnswered = true;
  return enqueue(new CmdSuccess_MO(getProxyData(), m_strCmdName, result, m_uiExecuterIndex),
                 "CmdExecObserverProxy::executeCommandSuccess");
}

bool CmdExecObserverProxy::executeCommandFailure(const StringVector& supportedCommands) {
  m_bAnswered = true;
  return enqueue(new CmdFailure_MO(getProxyData(), m_strCmdName, supportedCommands, m_uiExecuterIndex),
                 "CmdExecObserverProxy::executeCommandFailure");
}

}  // namespace Quorvel
