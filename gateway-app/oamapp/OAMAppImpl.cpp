#include "OAMAppImpl.h"

#include <csignal>

#include <ace/Thread_Manager.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/RWGlobalConfig>
#include <quorvel/TraceScope>

#include <webserver/ShttpdWebServerRunnable.h>

#include "OAMManagerWsJRunnable.h"

QUORVEL_FILE_LOGGER(oamAppLogger, "quorvel.oam.OAMAppImpl")
QUORVEL_FILE_LOGGER(oamAdminLogger, "quorvel.admin")

namespace Quorvel {
namespace {

// The stop signals go back to being ignored once the first of them has
// triggered the stop, so a second one cannot end the process midway.
void ignoreStopSignals(const ACE_Sig_Set& signals) {
  for (int signum = 1; signum < NSIG; ++signum) {
    if (signals.is_member(signum) != 0) std::signal(signum, SIG_IGN);
  }
}

constexpr unsigned s_uiStopAsked = 1;
constexpr unsigned s_uiRunning = 2;

}  // namespace

class OAMAppImpl::StopTrigger : public UserDefHandlerTaskManager::Handler {
public:
  explicit StopTrigger(OAMAppImpl& application) : m_application(application) {}
  void onTrigger() override { m_application.stopOnceRunning(); }

private:
  OAMAppImpl& m_application;
};

OAMAppImpl::OAMAppImpl(const char* appName, const char* dottedRevision)
    : WinApplication(appName),
      m_strAppName(appName),
      m_pOMTaskManager(new OMTaskManager("OM Task Manager")),
      m_pOAMManager(new OAMManager("OAM Manager")),
      m_pOAMWebServiceThread(new JThread(nullptr, *ACE_Thread_Manager::instance())),
      m_pWebServerThread(new JThread(nullptr, *ACE_Thread_Manager::instance())),
      m_globalTaskManager("Global Task Manager") {
  // "set-log-level" takes the names the build listed: a logger made under
  // another tells that the list is short.
  Logger::reportUnlistedNames(true);
  if (!m_dottedRevision.initFrom(dottedRevision)) {
    Assertion::report("m_dottedRevision.initFrom(in_szDottedRevision)", getLogger(), QUORVEL_FILE, __LINE__);
  }
}

OAMAppImpl::~OAMAppImpl() = default;

void OAMAppImpl::RunTimeDeclarer::newTaskState(const char*, Task::State state) {
  if (state != Task::RUNNING_STATE) return;
  m_bRan = true;
  // From here on only the parameters declared run-time may change.
  RWGlobalConfig::getInstance()->declareRunTime();
  m_application.onRunning();
}

void OAMAppImpl::stopOnceRunning() {
  const unsigned before = m_uiStopSteps.fetch_or(s_uiStopAsked);
  if ((before & s_uiStopAsked) != 0) return;
  if ((before & s_uiRunning) != 0) {
    stop();
    return;
  }
  QUORVEL_INFO(oamAdminLogger(), m_strAppName << " stops once its start is complete");
  m_globalTaskManager.scheduleExit(m_exitTimeout);
}

void OAMAppImpl::onRunning() {
  // The exit timer runs since the request.
  const unsigned before = m_uiStopSteps.fetch_or(s_uiRunning);
  if ((before & s_uiStopAsked) != 0) m_globalTaskManager.stopKillExit(m_killTimeout, ACE_Time_Value::max_time);
}

bool OAMAppImpl::configure_i(const ROConfiguration& config) {
  TraceScope scope(getLogger(), "OAMAppImpl::configure_i");
  if (m_globalConfigFileVector.empty() && !m_bHelp && m_paramInfoRegexVector.empty()) {
    QUORVEL_ERROR(getLogger(), "Must supply at least one properties file to initialize the global configuration");
    logHelpMessage();
    return false;
  }
  if (!WinApplication::configure_i(config)) return false;
  {
    std::ostringstream version;
    m_dottedRevision.write(version);
    QUORVEL_INFO(oamAdminLogger(), m_strAppName << " version " << version.str());
  }
  // Help and parameter information leave the run mode unset.
  if (m_runMode.valid() && m_runMode.getValue() != CONSOLE_MODE && m_runMode.getValue() != SERVICE_MODE) {
    Assertion::report("(runMode == CONSOLE_MODE) || (runMode == SERVICE_MODE)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (m_globalConfigFileVector.empty()) return true;

  if (!m_pOAMManager->initialize(getConfig())) {
    QUORVEL_ERROR(getLogger(), "failed to init OAMManager");
    return false;
  }
  m_pOMTaskManager->clearTasks();
  m_pOAMManager->addOMReporter(OAMManager::OMReporterPtr(m_pOMTaskManager));
  m_globalTaskManager.clearTasks();
  m_globalTaskManager.addTask(TaskManager::TaskHandle(m_pOMTaskManager));
  m_globalTaskManager.addTask(TaskManager::TaskHandle(m_pOAMManager));
  Task::State current = Task::STOPPED_STATE;
  m_globalTaskManager.addTaskStateObserver(getTaskStateObserver(), current);
  m_globalTaskManager.addTaskStateObserver(&m_runTimeDeclarer, current);
  if (m_runMode.getValue() == CONSOLE_MODE && !registerStopChar()) return false;
  if (!setupTasks()) return false;
  if (!addOAMWebService()) return false;
  addWebServer();
  return true;
}

bool OAMAppImpl::configure(const ROConfiguration& config) {
  const bool runs = !m_bHelp && m_runMode.valid() && m_runMode.getValue() <= SERVICE_MODE;
  if (runs && !routeStopSignals()) return false;
  return WinApplication::configure(config);
}

bool OAMAppImpl::routeStopSignals() {
  UserDefHandlerTaskManager::ignoreSigPipe();
  const ACE_Sig_Set signals = UserDefHandlerTaskManager::getStopSignalSet();
  ignoreStopSignals(signals);
  return m_globalTaskManager.registerSignalHandler(signals, newTaskManagerHandler());
}

bool OAMAppImpl::registerStopChar() {
  return m_globalTaskManager.registerStdinHandler('q', newTaskManagerHandler());
}

bool OAMAppImpl::addOAMWebService() {
  auto* runnable = new OAMManagerWsJRunnable;
  if (!runnable->configure(getConfig())) {
    QUORVEL_ERROR(getLogger(), "failed to configure web service");
    delete runnable;
    return false;
  }
  runnable->setOAMManager(m_pOAMManager);
  m_pOAMWebServiceThread->setRunnable(runnable);
  m_globalTaskManager.addTask(TaskManager::TaskHandle(m_pOAMWebServiceThread));
  return true;
}

// A web server that cannot be configured leaves the program without pages,
// not without its other services: no thread is added for it.
void OAMAppImpl::addWebServer() {
  std::string configFile;
  if (!getConfig()->getStringParameter(ShttpdWebServerRunnable::getServerConfigFileParamName(), configFile)) return;
  QUORVEL_DEBUG(oamAppLogger(), "Configuring the gateway web server");
  JRunnable* runnable = newWebServerRunnable();
  if (runnable == nullptr) return;
  m_pWebServerThread->setRunnable(runnable);
  m_globalTaskManager.addTask(TaskManager::TaskHandle(m_pWebServerThread));
}

JRunnable* OAMAppImpl::newWebServerRunnable() const {
  return configuredWebServer(new ShttpdWebServerRunnable("Gateway Web Server"));
}

void OAMAppImpl::logWebServerFailure() const { QUORVEL_ERROR(getLogger(), "failed to configure gateway web server"); }

UserDefHandlerTaskManager::Handler* OAMAppImpl::newTaskManagerHandler() { return new StopTrigger(*this); }

bool OAMAppImpl::start() {
  TraceScope scope(getLogger(), "OAMAppImpl::start");
  return m_globalTaskManager.start();
}

bool OAMAppImpl::stop() {
  TraceScope scope(getLogger(), "OAMAppImpl::stop");
  return m_globalTaskManager.stopKillExit(m_killTimeout, m_exitTimeout);
}

bool OAMAppImpl::waitUntilDone() {
  TraceScope scope(getLogger(), "OAMAppImpl::waitUntilDone");
  const bool done = m_globalTaskManager.waitUntilDone();
  if (m_runTimeDeclarer.ran()) return done;
  QUORVEL_ERROR(getLogger(), m_strAppName << " did not start: a task failed to start");
  return false;
}

}  // namespace Quorvel
