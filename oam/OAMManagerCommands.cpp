/*
 * Carries out commands of the manager's handler table: log levels, alarm reset, memory accounts
 * and core dumps. Each handler's checkUsage judges the arguments and its executeCommand does the
 * work, leaving the text for the operator in the result and returning whether it succeeded. The
 * usage check has to come first, since SetLogLevelHandler and DumpCoreHandler assert on what it
 * admits.
 */
#include "OAMManagerCommands.h"

#include <cstring>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CoreDump>
#include <quorvel/Logger>
#include <quorvel/StaticAccountMemAllocator>

QUORVEL_FILE_LOGGER(oamManagerLogger, "quorvel.oam.manager")

namespace Quorvel {
namespace {

bool isCommand(const OAMCommand& cmd, const char* name) { return std::strcmp(cmd.getName(), name) == 0; }

// How much of a refused logger name the answer and the log repeat.
constexpr std::size_t kShownNameLength = 100;

}  // namespace

bool SetLogLevelHandler::executeCommand(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) {
  // Reads the first argument without a count test: checkUsage admits only one or two arguments,
  // with a level that parses.
  const LogLevel level = parseLogLevelString(cmd.getArg(0));
  Assertion(level != NOT_SET, "logLevel != NOT_SET_LOG_LEVEL", oamManagerLogger(), QUORVEL_FILE, __LINE__);
  if (cmd.getNumArg() == 2) {
    const std::string name = cmd.getArg(1);
    // Any other name would make a logger that lives as long as the process.
    if (!Logger::isKnownName(name)) {
      // A name of 250 characters is cut to its first 100; one of 20 is repeated whole.
      result.m_strStatusText = "no logger named " + name.substr(0, kShownNameLength);
      QUORVEL_INFO(oamManagerLogger(), result.m_strStatusText);
      return false;
    }
    QUORVEL_DEBUG(oamManagerLogger(), "Setting loglevel of logger " << name << " to " << cmd.getArg(0));
    Logger(name).setLogLevel(level);
  } else {
    Logger().setLogLevel(level);
  }
  result.m_strStatusText = "Success";
  return true;
}

std::ostream& SetLogLevelHandler::writeUsage(std::ostream& os) const {
  return os << "set-log-level log-level [logger-name]";
}

bool SetLogLevelHandler::checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) const {
  if (cmd.getNumArg() != 1 && cmd.getNumArg() != 2) return false;
  if (parseLogLevelString(cmd.getArg(0)) != NOT_SET) return true;
  // Appended, so text already in the result stays. A wrong count is refused above without a reason
  // of its own.
  result.m_strStatusText += std::string("Invalid log level : ") + cmd.getArg(0);
  return false;
}

bool ResetAlarmStateHandler::executeCommand(const OAMCommand&, OAMCmdExecuterTaskImpl::ExecResult& result) {
  m_appender.resetAlarmState();
  QUORVEL_INFO(oamManagerLogger(), "Reset alarm state");
  result.m_strStatusText = "Success";
  return true;
}

std::ostream& ResetAlarmStateHandler::writeUsage(std::ostream& os) const { return os << "reset-alarm-state"; }

bool ResetAlarmStateHandler::checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult&) const {
  return isCommand(cmd, "reset-alarm-state") && cmd.getNumArg() == 0;
}

bool GetMemAccountInfoHandler::executeCommand(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) {
  // The stream is a member and holds the previous answer until cleared, so two commands must not
  // run in one handler at once.
  m_text.str("");
  bool found = true;
  if (cmd.getNumArg() == 0) {
    MemAccountInfoHash accounts;
    found = StaticAccountMemAllocator::getMemAccountInfo(accounts);
    if (found) {
      accounts.write(m_text);
    } else {
      m_text << "failed to retrieve memory accounting information for all accounts";
    }
  }
  for (unsigned index = 0; index < cmd.getNumArg(); ++index) {
    if (index > 0) m_text << '\n';
    const char* account = cmd.getArg(index);
    MemAccountInfo info;
    if (StaticAccountMemAllocator::getMemAccountInfo(account, info)) {
      m_text << account << " : ";
      info.write(m_text);
    } else {
      m_text << account << " " << " : failed to retrieve memory accounting information";
      // One failure does not stop the loop: with one known and one unknown account both lines are
      // written and the command returns false.
      found = false;
    }
  }
  result.m_strStatusText = m_text.str();
  return found;
}

std::ostream& GetMemAccountInfoHandler::writeUsage(std::ostream& os) const {
  return os << "get-mem-account-info [account-name1 account-name2 ... ]";
}

bool GetMemAccountInfoHandler::checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult&) const {
  return isCommand(cmd, "get-mem-account-info");
}

bool DumpCoreHandler::executeCommand(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult& result) {
  result.m_strStatusText = "Error";
  Assertion(cmd.getNumArg() == 1, "in_cmd.getNumArg() == 1", oamManagerLogger(), QUORVEL_FILE, __LINE__);
  std::string path = cmd.getNumArg() == 1 ? cmd.getArg(0) : "";
  // The same string is name and result: corePath writes it only on success, as its last step, so
  // after a refusal the text below shows the name as sent.
  if (corePath(path, path) && dumpCore(path.c_str())) {
    result.m_strStatusText = "Successfully wrote core to " + path;
    return true;
  }
  result.m_strStatusText += ". Failed to write core to " + path;
  return false;
}

bool DumpCoreHandler::corePath(const std::string& name, std::string& path) const {
  // Keeps the core in the configured folder: no slash and no two dots in a row, so even "a..b" is
  // refused.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
    QUORVEL_WARN(oamManagerLogger(), "dump-core refused: " << name << " is not a plain file name");
    return false;
  }
  std::string crashPath;
  const TSHandle<ROConfiguration>& config = m_task.getConfiguration();
  if (config.isNull() || !config->getStringParameter("quorvel.infra.coreDump.writeOnCrash.path", crashPath)) {
    QUORVEL_WARN(oamManagerLogger(), "dump-core refused: quorvel.infra.coreDump.writeOnCrash.path is not set");
    return false;
  }
  const std::string::size_type slash = crashPath.rfind('/');
  // A crash path of /var/crash/core and the name "now" give /var/crash/now; a crash path without a
  // slash gives just the name. The right side is complete before the assignment, which matters
  // because name and path may be the same string.
  path = (slash == std::string::npos ? std::string() : crashPath.substr(0, slash + 1)) + name;
  return true;
}

std::ostream& DumpCoreHandler::writeUsage(std::ostream& os) const { return os << "dump-core core-path"; }

bool DumpCoreHandler::checkUsage(const OAMCommand& cmd, OAMCmdExecuterTaskImpl::ExecResult&) const {
  return isCommand(cmd, "dump-core") && cmd.getNumArg() == 1;
}

}  // namespace Quorvel
