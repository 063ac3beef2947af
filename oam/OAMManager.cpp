/*
 * Answers OM questions and runs operator commands for an application. A synchronous question
 * starts in askOM on the caller's thread, is queued as a SynchGetOM_MO and reaches getOM_i on the
 * manager's thread, which answers from the manager's own table or asks the reporters through
 * proxies tied to a pooled GetOMSM. The answer comes back through a future on which the caller
 * waits. Commands enter at executeCommand, which serves get-om and set-param itself and leaves the
 * others to the base class and the handler table.
 */
#include "OAMManager.h"

#include <cstring>
#include <sstream>

#include <net/HostInfo.h>
#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/FileAppender>
#include <quorvel/Logger>
#include <quorvel/RWGlobalConfig>

#include "OAMManagerCommands.h"
#include "OneShotFuture.h"
#include "OMObserverProxy.h"

QUORVEL_FILE_LOGGER(managerLogger, "quorvel.oam.manager")

namespace Quorvel {

// Carries one synchronous OM question to the manager's thread. It owns copies of the name and the
// future, since the caller may give up on a time-out and be gone before the request is run.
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

namespace {

// The host name, taken once; "???" when it cannot be had.
class HostnameOMHandler : public OMReporterTaskImpl::OMHandler {
public:
  HostnameOMHandler() {
    if (!Net::getHostname(m_strHostname)) m_strHostname = "???";
  }
  bool getOM(const char*, ParameterValue& value) override {
    value = m_strHostname.c_str();
    return true;
  }

private:
  std::string m_strHostname;
};

class AlarmStateOMHandler : public OMReporterTaskImpl::OMHandler {
public:
  explicit AlarmStateOMHandler(const AlarmStateAppender& appender) : m_appender(appender) {}
  bool getOM(const char*, ParameterValue& value) override {
    value = AlarmStateAppender::alarmStateString(m_appender.getAlarmState());
    return true;
  }

private:
  const AlarmStateAppender& m_appender;
};

// The message of the last alarm; empty when there is none.
class LastAlarmOMHandler : public OMReporterTaskImpl::OMHandler {
public:
  explicit LastAlarmOMHandler(const AlarmStateAppender& appender) : m_appender(appender) {}
  bool getOM(const char*, ParameterValue& value) override {
    const auto event = m_appender.getAlarmEvent();
    value = event ? event->getMessage().c_str() : "";
    return true;
  }

private:
  const AlarmStateAppender& m_appender;
};

// The peers' faults stay in the log and raise no alarm, which is the
// gateway's own state: what a peer sent ("quorvel.sip.message") and what it
// did that the gateway refuses ("quorvel.peer").
std::vector<std::string> peerFaultLoggers() { return {"quorvel.sip.message", "quorvel.peer"}; }

}  // namespace

OAMManager::OAMManager(const char* name) : OAMManager(getDefaultConfiguration(), name) {}

// The raw pointer is declared first, so it is set before m_pAppender is made from it; m_pAppender
// then holds the count that keeps the appender alive.
OAMManager::OAMManager(const TSHandle<ROConfiguration>& config, const char* name)
    : StaticReactorTaskImpl(config, name),
      m_pAlarmStateAppender(new AlarmStateAppender(peerFaultLoggers())),
      m_pAppender(m_pAlarmStateAppender),
      m_getOMSMPool("! pGetOMSM.isNull()", "Pool took back a GetOMSM") {
  // Named before it is installed, because the install and the destructor look the appender up by
  // this name.
  m_pAppender->setName(std::string(name) + " - AlarmStateAppender");
  m_omReporterCache.reserve(100);
  m_cmdHandlerHash.reserve(100);
  installAlarmStateAppender();
  populateOMHash();
  populateCmdExecutionHandlerHash();
}

OAMManager::~OAMManager() {
  // Only our own appender: another manager's may bear the same name.
  Logger top;
  if (top.getAppender(m_pAppender->getName()) == m_pAppender) top.removeAppender(m_pAppender);
}

bool OAMManager::initialize(const TSHandle<ROConfiguration>& config) {
  // An appender taken off the top logger since the constructor would leave the alarm state blind;
  // with one of that name still attached this does nothing.
  installAlarmStateAppender();
  configure(config);
  return true;
}

void OAMManager::installAlarmStateAppender() {
  Logger top;
  if (top.getAppender(m_pAppender->getName())) return;
  // Attached before the failures are told again, or the alarm would miss them.
  top.addAppender(m_pAppender);
  // A log file that failed before (a disk full at the start) is told once
  // an episode: again, for the alarm.
  FileAppender::retellFailures();
}

void OAMManager::populateOMHash() {
  m_omHash.clear();
  m_omHash["quorvel.om.OAMManager.hostname"] = OMHandlerPtr(new HostnameOMHandler);
  m_omHash["quorvel.om.OAMManager.alarmState"] = OMHandlerPtr(new AlarmStateOMHandler(*m_pAlarmStateAppender));
  m_omHash["quorvel.om.OAMManager.lastAlarm"] = OMHandlerPtr(new LastAlarmOMHandler(*m_pAlarmStateAppender));
}

// get-om and set-param have no entry, because executeCommand answers them before the table is
// consulted. The dump-core handler gets the manager itself, whose configuration it reads when the
// command runs.
void OAMManager::populateCmdExecutionHandlerHash() {
  m_cmdHandlerHash.clear();
  m_cmdHandlerHash["set-log-level"] = CmdExecutionHandlerPtr(new SetLogLevelHandler);
  m_cmdHandlerHash["reset-alarm-state"] = CmdExecutionHandlerPtr(new ResetAlarmStateHandler(*m_pAlarmStateAppender));
  m_cmdHandlerHash["get-mem-account-info"] = CmdExecutionHandlerPtr(new GetMemAccountInfoHandler);
  m_cmdHandlerHash["dump-core"] = CmdExecutionHandlerPtr(new DumpCoreHandler(*this));
}

bool OAMManager::addCmdExecutionHandler(const std::string& name, const CmdExecutionHandlerPtr& handler) {
  return m_cmdHandlerHash.emplace(name, handler).second;
}

OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr OAMManager::findCmdExecHandler_i(const OAMCommand& cmd) const {
  const auto found = m_cmdHandlerHash.find(cmd.getName());
  return found == m_cmdHandlerHash.end() ? CmdExecutionHandlerPtr() : found->second;
}

void OAMManager::getSupportedCommands(StringVector& commands) const {
  commands.clear();
  commands.push_back("get-om");
  commands.push_back("set-param");
  for (const auto& entry : m_cmdHandlerHash) commands.push_back(entry.first);
}

// The return value tells whether the command got an answer, m_bExecSuccess whether it worked. For
// get-om, a wrong argument count or an unknown OM returns true with m_bExecSuccess false; a
// question left without an answer returns false, which the SOAP operation turns into a fault.
bool OAMManager::executeCommand(const OAMCommand& cmd, ExecResult& result, ACE_Time_Value timeout) {
  if (std::strcmp(cmd.getName(), "get-om") == 0) {
    result.m_bExecSuccess = false;
    if (cmd.getNumArg() != 1) {
      result.m_strStatusText = "usage: get-om om-name";
      return true;
    }
    ParameterValue value;
    switch (askOM(cmd.getArg(0), value, timeout)) {
      case OMAnswer::VALUE:
        break;
      case OMAnswer::UNKNOWN:
        // An operator's mistake, answered: no fault of the service.
        result.m_strStatusText = std::string("unknown OM ") + cmd.getArg(0);
        QUORVEL_INFO(managerLogger(), "Refused " << cmd << " : " << result.m_strStatusText);
        return true;
      case OMAnswer::NONE:
        result.m_strStatusText = "Error";
        QUORVEL_DEBUG(managerLogger(), "Error executing command " << cmd << " : " << lastErrorText());
        return false;
    }
    std::ostringstream text;
    text << value;
    result.m_bExecSuccess = true;
    result.m_strStatusText = text.str();
    return true;
  }
  if (std::strcmp(cmd.getName(), "set-param") == 0) {
    setParam(cmd, result);
    return true;
  }
  return OAMCmdExecuterTaskImpl::executeCommand(cmd, result, timeout);
}

void OAMManager::setParam(const OAMCommand& cmd, ExecResult& result) {
  result.m_bExecSuccess = false;
  if (cmd.getNumArg() != 2) {
    result.m_strStatusText = "usage: set-param param-name param-value";
    return;
  }
  ParameterValue value;
  value.initFromText(cmd.getArg(1), ParameterValue::UNDEF_TYPE, true);
  std::ostringstream text;
  // Set on the caller's thread, in the global configuration. The answer shows the value as parsed
  // on success, the text as sent on failure.
  if (RWGlobalConfig::getInstance()->setParameter(cmd.getArg(0), value)) {
    result.m_bExecSuccess = true;
    text << "Successfully set parameter " << cmd.getArg(0) << " to " << value;
  } else {
    text << "Failed to set parameter " << cmd.getArg(0) << " to " << cmd.getArg(1);
  }
  result.m_strStatusText = text.str();
}

// A reporter's index stands for it in m_omReporterCache and in the proxies, so reporters may only
// be appended, not moved or taken out.
void OAMManager::addOMReporter(const OMReporterPtr& reporter) { m_vOMReporter.push_back(reporter); }

bool OAMManager::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "OAMManager::getOM");
}

bool OAMManager::getOM(const char* name, ParameterValue& value, ACE_Time_Value timeout) {
  return askOM(name, value, timeout) == OMAnswer::VALUE;
}

// Queues the question and waits for the future. It must not be called on the manager's own thread,
// which would then wait for a request only it can run, until the time-out.
OAMManager::OMAnswer OAMManager::askOM(const char* name, ParameterValue& value, ACE_Time_Value timeout) {
  QUORVEL_DEBUG(managerLogger(), "OAMManager::getOM : getting OM " << name);
  GetOMSM::OMFuture future;
  if (!enqueue(new SynchGetOM_MO(*this, name, future), "OAMManager::getOM")) return OMAnswer::NONE;
  Fallible<ParameterValue> answer;
  // After a time-out the request may still run; its own copy of the future takes the late answer.
  if (!future.get(answer, timeout)) {
    QUORVEL_DEBUG(managerLogger(), "Error getting OM " << name << " : " << lastErrorText());
    return OMAnswer::NONE;
  }
  if (answer.failed()) {
    QUORVEL_DEBUG(managerLogger(), "Error getting OM " << name << " : fallible OM is invalid");
    return OMAnswer::UNKNOWN;
  }
  value = answer.getConstRef();
  return OMAnswer::VALUE;
}

// Tries the manager's own table, then the reporter that last answered this name or, when none is
// cached, all reporters. Each path sets the future or passes it to a machine.
MOCallStatus OAMManager::getOM_i(const char* name, GetOMSM::OMFuture& future) {
  if (OMHandler* handler = findOMHandler(name)) {
    QUORVEL_DEBUG(managerLogger(), name << " is handled by the OAMManager");
    ParameterValue value;
    future.set(handler->getOM(name, value) ? Fallible<ParameterValue>(value) : Fallible<ParameterValue>());
    return MOCALL_SUCCESS;
  }
  if (m_vOMReporter.empty()) {
    QUORVEL_WARN(managerLogger(), "OAMManager has no registered OMReporter. No OM available!");
    // Answered at once, or the caller would wait its whole time-out for nothing.
    future.set(Fallible<ParameterValue>());
    return MOCALL_SUCCESS;
  }
  const GetOMSM::SMPtr machine = m_getOMSMPool.getMachine();
  const auto cached = m_omReporterCache.find(name);
  const bool askAll = cached == m_omReporterCache.end();
  // The machine gets the future before any proxy exists, so that an answer finds it ready however
  // soon it comes.
  machine->initialize(this, name, future, askAll);
  if (!askAll) return askReporter(machine, name, cached->second) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  // A reporter that refuses has dropped its proxy, which answers a failure
  // for it: the others are still asked.
  bool allQueued = true;
  for (unsigned index = 0; index < m_vOMReporter.size(); ++index) {
    // askReporter stands left of && so that it runs even after a refusal: if the second of three
    // refuses, allQueued goes true, false, false, yet the third is asked.
    allQueued = askReporter(machine, name, index) && allQueued;
  }
  return allQueued ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

bool OAMManager::askReporter(const GetOMSM::SMPtr& machine, const char* name, unsigned index) {
  auto* proxy = new OMObserverProxy(m_getOMSMPool, *this, name, index);
  // Registered before the reporter sees the proxy, so that the machine can be found by the proxy's
  // ID. After getOM the proxy may already be gone and must not be touched.
  m_getOMSMPool.registerProxy(proxy->getID(), machine);
  return m_vOMReporter[index]->getOM(name, proxy);
}

MOCallStatus OAMManager::proxyDestruction_i(unsigned proxyId) {
  return m_getOMSMPool.proxyDestruction_i(proxyId, managerLogger());
}

void OAMManager::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

void OAMManager::handleMOCallStop() { stopCompleted(); }

}  // namespace Quorvel
