/*
 * Turns a call into a request on the task's queue and, on the task's thread, into an answer to the
 * command's observer. Both executeCommand methods post an ExecCmd_MO; the synchronous one then
 * waits on a future that its own observer completes. executeCommand_i answers from a handler or
 * with the list of supported commands, or passes the observer on to a CmdExecSM shared by one
 * proxy per child. The pool takes that machine back as the proxies go.
 */
#include "OAMCmdExecuterTaskImpl.h"

#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/ActivationQueue>
#include <quorvel/Assertion>

#include "CmdExecObserverProxy.h"

QUORVEL_FILE_LOGGER(cmdExecuterLogger, "quorvel.oam.OAMCmdExecuterTaskImpl")

namespace Quorvel {

bool OAMCmdExecuterTaskImpl::CmdExecutionHandler::validateUsage(const OAMCommand& cmd, ExecResult& result) const {
  result.m_strStatusText.clear();
  if (checkUsage(cmd, result)) {
    result.m_bExecSuccess = true;
    return true;
  }
  std::ostringstream usage;
  usage << "Incorrect Usage\nusage : ";
  writeUsage(usage);
  // A reason from checkUsage comes first: "Bad path" gives "Bad path. Incorrect Usage", then the
  // usage line.
  if (!result.m_strStatusText.empty()) result.m_strStatusText += ". ";
  result.m_strStatusText += usage.str();
  result.m_bExecSuccess = false;
  return false;
}

bool OAMCmdExecuterTaskImpl::FutureCmdExecObserver::executeCommandSuccess(const ExecResult& result) {
  m_future.set(result);
  return true;
}

bool OAMCmdExecuterTaskImpl::FutureCmdExecObserver::executeCommandFailure(const StringVector& supportedCommands) {
  ExecResult result;
  result.m_bExecSuccess = false;
  result.m_strStatusText = "Command not supported. Supported commands :";
  for (const std::string& command : supportedCommands) result.m_strStatusText += "\n" + command;
  m_future.set(result);
  return true;
}

OAMCmdExecuterTaskImpl::OAMCmdExecuterTaskImpl()
    : m_cmdExecSMPool("! pCmdExecSM.isNull()", "Pool took back a CmdExecSM") {}

OAMCmdExecuterTaskImpl::~OAMCmdExecuterTaskImpl() = default;

void OAMCmdExecuterTaskImpl::addCmdExecuter(const OAMCmdExecuterPtr& child) {
  const bool stopped = getTaskState() == STOPPED_STATE;
  Assertion(stopped, "getTaskState() == STOPPED_STATE", cmdExecuterLogger(), QUORVEL_FILE, __LINE__);
  // The task's thread reads this list without a lock, and a child's place in it is the index its
  // answers carry, so it must not change while the task runs.
  if (stopped) m_vChildOAMCmdExecuter.push_back(child);
}

bool OAMCmdExecuterTaskImpl::executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) {
  // The request owns a clone, as the caller's command may be gone by the time it runs.
  return getActivationQueue().enqueueMO(new ExecCmd_MO(*this, cmd.clone(), observer),
                                        "OAMCmdExecuterTaskImpl::executeCommand");
}

bool OAMCmdExecuterTaskImpl::executeCommand(const OAMCommand& cmd, ExecResult& result, ACE_Time_Value timeout) {
  // Stands whenever false is returned: the answer goes to a local first and is copied only when it
  // has come in time.
  result.m_bExecSuccess = false;
  result.m_strStatusText = "Error";
  OneShotFuture<ExecResult> future;
  if (!getActivationQueue().enqueueMO(new ExecCmd_MO(*this, cmd.clone(), new FutureCmdExecObserver(future)),
                                      "OAMCmdExecuterTaskImpl::executeCommand")) {
    return false;
  }
  ExecResult answer;
  if (!future.get(answer, timeout)) {
    QUORVEL_DEBUG(cmdExecuterLogger(), "Error executing command " << cmd << " : " << lastErrorText());
    return false;
  }
  result.m_bExecSuccess = answer.m_bExecSuccess;
  result.m_strStatusText = answer.m_strStatusText;
  return true;
}

bool OAMCmdExecuterTaskImpl::executeCommand_i(const OAMCommand& cmd, OAMCmdExecObserver* observer) {
  // Frees the observer on each way out but the one that releases it to offerToChildren.
  std::unique_ptr<OAMCmdExecObserver> owned(observer);
  QUORVEL_DEBUG(cmdExecuterLogger(), "OAMCmdExecuterTaskImpl::executeCommand_i" << " : " << cmd);
  const CmdExecutionHandlerPtr handler = findCmdExecHandler_i(cmd);
  if (!handler.isNull()) {
    QUORVEL_DEBUG(cmdExecuterLogger(), "OAMCmdExecuterTaskImpl::executeCommand_i" << " : (" << cmd
                                                                                  << ") cmd handled by "
                                                                                  << getTaskName());
    ExecResult result;
    // Wrong usage also goes out through executeCommandSuccess, with m_bExecSuccess false: the name
    // was recognised, so no child is asked.
    if (handler->validateUsage(cmd, result)) result.m_bExecSuccess = handler->executeCommand(cmd, result);
    return owned->executeCommandSuccess(result);
  }
  QUORVEL_DEBUG(cmdExecuterLogger(), "OAMCmdExecuterTaskImpl::executeCommand_i" << " : (" << cmd
                                                                                << ") cmd NOT handled by "
                                                                                << getTaskName());
  if (!m_vChildOAMCmdExecuter.empty()) return offerToChildren(cmd, owned.release());
  StringVector supportedCommands;
  getSupportedCommands(supportedCommands);
  return owned->executeCommandFailure(supportedCommands);
}

bool OAMCmdExecuterTaskImpl::offerToChildren(const OAMCommand& cmd, OAMCmdExecObserver* observer) {
  const MachinePool<CmdExecSM>::SMPtr machine = m_cmdExecSMPool.getMachine();
  machine->initialize(this, cmd, observer);
  // A child that refuses has dropped its proxy, which answers a refusal
  // for it: the others are still asked.
  bool allQueued = true;
  for (unsigned index = 0; index < m_vChildOAMCmdExecuter.size(); ++index) {
    auto* proxy = new CmdExecObserverProxy(m_cmdExecSMPool, *this, cmd.getName(), index);
    // Registered before the child sees the proxy, so the machine can be found under its identifier
    // when the proxy's destruction is handled.
    m_cmdExecSMPool.registerProxy(proxy->getID(), machine);
    if (!m_vChildOAMCmdExecuter[index]->executeCommand(cmd, proxy)) {
      QUORVEL_ERROR(cmdExecuterLogger(), "executeCommand failed");
      allQueued = false;
    }
  }
  return allQueued;
}

// With three children the machine has three registrations; the third proxy to go sends it back to
// the pool.
MOCallStatus OAMCmdExecuterTaskImpl::proxyDestruction_i(unsigned proxyId) {
  return m_cmdExecSMPool.proxyDestruction_i(proxyId, cmdExecuterLogger());
}

}  // namespace Quorvel
