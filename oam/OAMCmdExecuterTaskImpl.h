// The executer side of a task that executes OAM commands: a command runs
// on the task's thread through the handler the derived class finds for its
// name; a name without handler is offered to every child executer at once,
// and the first child that handles it answers. When all refuse, the answer
// lists every command the executer and its children support. The concrete
// executer also derives a task implementation, which runs the requests; it
// lists that base first, so that the children, whose answers still reach
// its queue as they go, are destroyed before the queue is.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include <ace/Method_Request.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/MOCallStatus>
#include <quorvel/ManageableTask>
#include <quorvel/ObjectWithActivationQueue>
#include <quorvel/StaticMemAllocator>
#include <quorvel/StringVector>
#include <quorvel/TSReferenceCount>

#include "CmdExecSM.h"
#include "MachinePool.h"
#include "OneShotFuture.h"
#include "OAMCmdExecuter.h"
#include "SynchronousOAMCmdExecuter.h"

namespace Quorvel {

class OAMCmdExecuterTaskImpl : public OAMCmdExecuter,
                               public SynchronousOAMCmdExecuter,
                               public virtual ObjectWithActivationQueue,
                               public virtual ManageableTask {
public:
  using ExecResult = SoapOAM::SoapOAM__OAMCommandExecResult;
  using OAMCmdExecuterPtr = CountedObjPtr<OAMCmdExecuter, TSReferenceCount>;

  class CmdExecutionHandler;
  using CmdExecutionHandlerPtr = CountedObjPtr<CmdExecutionHandler, ReferenceCount>;
  class ExecCmd_MO;
  using ProxyDestruction_MO = ProxyDestructionMO<OAMCmdExecuterTaskImpl>;
  class FutureCmdExecObserver;

  OAMCmdExecuterTaskImpl();
  ~OAMCmdExecuterTaskImpl() override;

  // Only while the task is stopped.
  void addCmdExecuter(const OAMCmdExecuterPtr& child);

  bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) override;
  bool executeCommand(const OAMCommand& cmd, ExecResult& result, ACE_Time_Value timeout) override;

  // On the task's thread; takes the observer.
  virtual bool executeCommand_i(const OAMCommand& cmd, OAMCmdExecObserver* observer);
  // The handler of the command's name; null when the executer has none.
  virtual CmdExecutionHandlerPtr findCmdExecHandler_i(const OAMCommand& cmd) const = 0;
  // The commands of the executer itself.
  virtual void getSupportedCommands(StringVector& commands) const { commands.clear(); }

  MOCallStatus proxyDestruction_i(unsigned proxyId);

private:
  friend class CmdExecSM;

  // Offers the command to every child; false when one refused it.
  bool offerToChildren(const OAMCommand& cmd, OAMCmdExecObserver* observer);

  MachinePool<CmdExecSM> m_cmdExecSMPool;
  // After the pool: a child that goes with its parent may still drop the
  // observers it holds.
  std::vector<OAMCmdExecuterPtr> m_vChildOAMCmdExecuter;
};

// One command: its usage check and its execution.
class OAMCmdExecuterTaskImpl::CmdExecutionHandler : public virtual Object {
public:
  // Whether the command succeeded; may write m_strStatusText.
  virtual bool executeCommand(const OAMCommand& cmd, ExecResult& result) = 0;
  // The one-line usage, for example "dump-core core-path".
  virtual std::ostream& writeUsage(std::ostream& os) const = 0;
  // checkUsage, and on refusal the usage text after checkUsage's reason.
  bool validateUsage(const OAMCommand& cmd, ExecResult& result) const;
  // Name, number and form of the arguments; may append a reason to
  // m_strStatusText when it refuses.
  virtual bool checkUsage(const OAMCommand& cmd, ExecResult& result) const = 0;
};

// One command posted to the executer; one that never runs destroys its
// observer unanswered.
class OAMCmdExecuterTaskImpl::ExecCmd_MO : public ACE_Method_Request {
public:
  ExecCmd_MO(OAMCmdExecuterTaskImpl& executer, OAMCommand* cmd, OAMCmdExecObserver* observer)
      : m_executer(executer), m_pCommand(cmd), m_pObserver(observer) {}
  int call() override {
    return m_executer.executeCommand_i(*m_pCommand, m_pObserver.release()) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("ExecCmd_MO")

private:
  OAMCmdExecuterTaskImpl& m_executer;
  std::unique_ptr<OAMCommand> m_pCommand;
  std::unique_ptr<OAMCmdExecObserver> m_pObserver;
};

// The observer of a synchronous command: it completes the caller's future.
class OAMCmdExecuterTaskImpl::FutureCmdExecObserver : public OAMCmdExecObserver {
public:
  explicit FutureCmdExecObserver(const OneShotFuture<ExecResult>& future) : m_future(future) {}

  bool executeCommandSuccess(const ExecResult& result) override;
  // "Command not supported. Supported commands :", a line for each.
  bool executeCommandFailure(const StringVector& supportedCommands) override;

  QUORVEL_STATIC_MEM_ACCOUNT("FutureCmdExecObserver")

private:
  OneShotFuture<ExecResult> m_future;
};

}  // namespace Quorvel
