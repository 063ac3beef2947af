// The observer an executer hands to one child for one command: it carries
// the child's answer back to the executer's thread, where the command's
// machine takes it. A proxy destroyed without having answered (the
// command dropped or refused) answers a refusal as it goes, so every child
// asked counts once.
#pragma once

#include <string>

#include <quorvel/TaskObjectProxy>

#include "CmdExecSM.h"
#include "MachinePool.h"
#include "OAMCmdExecObserver.h"

namespace Quorvel {

class OAMCmdExecuterTaskImpl;

class CmdExecObserverProxy : public OAMCmdExecObserver, public TaskObjectProxy<CmdExecSM> {
public:
  class CmdSuccess_MO;
  class CmdFailure_MO;

  CmdExecObserverProxy(MachinePool<CmdExecSM>& pool, OAMCmdExecuterTaskImpl& executer, const char* cmdName,
                       unsigned executerIndex);
  // Posts the proxy's destruction to the executer.
  ~CmdExecObserverProxy() override;

  bool executeCommandSuccess(const SoapOAM::SoapOAM__OAMCommandExecResult& result) override;
  bool executeCommandFailure(const StringVector& supportedCommands) override;

  QUORVEL_STATIC_MEM_ACCOUNT("CmdExecObserverProxy")

private:
  OAMCmdExecuterTaskImpl& m_executer;
  std::string m_strCmdName;
  unsigned m_uiExecuterIndex;
  bool m_bAnswered = false;
};

}  // namespace Quorvel
