// The commands the OAM manager handles through its handler table.
#pragma once

#include <sstream>

#include <quorvel/ManageableTaskImplBase>

#include "AlarmStateAppender.h"
#include "OAMCmdExecuterTaskImpl.h"

namespace Quorvel {

// "set-log-level log-level [logger-name]": the top logger without a name.
class SetLogLevelHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) override;
  std::ostream& writeUsage(std::ostream& os) const override;
  bool checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) const override;
};

// "reset-alarm-state": back to GREEN.
class ResetAlarmStateHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  explicit ResetAlarmStateHandler(AlarmStateAppender& appender) : m_appender(appender) {}
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) override;
  std::ostream& writeUsage(std::ostream& os) const override;
  bool checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) const override;

private:
  AlarmStateAppender& m_appender;
};

// "get-mem-account-info [account-name1 account-name2 ... ]": the named
// accounts, or all of them; fails when one cannot be had.
class GetMemAccountInfoHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) override;
  std::ostream& writeUsage(std::ostream& os) const override;
  bool checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) const override;

private:
  std::ostringstream m_text;
};

// "dump-core core-path": a core file of the process. Any peer of the web
// service may send it, so the name is a plain file name and the core goes
// into the folder of quorvel.infra.coreDump.writeOnCrash.path, read from
// the configuration of the task that runs the command.
class DumpCoreHandler : public OAMCmdExecuterTaskImpl::CmdExecutionHandler {
public:
  explicit DumpCoreHandler(const ManageableTaskImplBase& task) : m_task(task) {}
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) override;
  std::ostream& writeUsage(std::ostream& os) const override;
  bool checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) const override;

private:
  // The core's path for that name; false for a name that is not a plain
  // file name, or without a crash path.
  bool corePath(const std::string& name, std::string& path) const;

  const ManageableTaskImplBase& m_task;
};

}  // namespace Quorvel
