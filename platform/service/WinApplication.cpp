/*
 * Connects an application to systemd in two roles. Called from the command line, it installs,
 * removes, starts and stops its own unit by handling the unit's files and running systemctl. The
 * installed unit launches the same executable with the recorded arguments and the service option.
 * In that role runService() opens the notification socket, starts the application and waits for
 * its end, while the state observer passes task states on to systemd. The notifier exists just
 * during that run, and the observer tests for it before sending.
 */
#include <service/WinApplication.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/syslogappender.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Logger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include <service/ProcessPriority.h>
#include <service/ServiceNotifier.h>
#include <service/Systemctl.h>
#include <service/SystemdUnit.h>

QUORVEL_FILE_LOGGER(winApplicationLogger, "quorvel.thread.WinApplication")
QUORVEL_FILE_LOGGER(adminLogger, "quorvel.admin")

extern char** environ;

namespace Quorvel {
namespace {

constexpr const char* s_szProductNameVariable = "QUORVEL_PRODUCT_NAME";
constexpr const char* s_szGlobalConfigOption = "global-config";
constexpr auto s_stopPollInterval = std::chrono::seconds(1);

// The words start with a blank because they are appended to the service name. A value outside the
// four states gives nullptr, which newTaskState() tests for before going on.
const char* stateWord(Task::State state) {
  switch (state) {
    case Task::STOPPED_STATE: return " Stopped";
    case Task::STARTING_STATE: return " Starting";
    case Task::RUNNING_STATE: return " Running";
    case Task::STOPPING_STATE: return " Stopping";
  }
  return nullptr;
}

// What systemd is told on each state: the status line, and readiness or
// the stop where they begin.
std::string notification(const std::string& serviceName, Task::State state) {
  // stateWord() must not return null here, which newTaskState() has ruled out. For "Gateway"
  // entering RUNNING_STATE the message is "READY=1" and, on a second line, "STATUS=Gateway
  // Running".
  const std::string status = "STATUS=" + serviceName + stateWord(state);
  if (state == Task::RUNNING_STATE) return "READY=1\n" + status;
  if (state == Task::STOPPING_STATE) return "STOPPING=1\n" + status;
  return status;
}

// The service runs in a folder of its own choosing: a file named on the
// command line is given by its full path.
std::string absolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // From /srv/x, "../a.cfg" becomes "/srv/a.cfg". Normalising works on the text alone and follows
  // no symbolic links; on an error the path is returned as given.
  return error ? path : absolute.lexically_normal().string();
}

bool isActive(const std::string& state) { return state == "active" || state == "activating" || state == "reloading"; }

}  // namespace

WinApplication* WinApplication::s_pSingleton = nullptr;

WinApplication::WinApplication(const char* serviceName) : ServiceAppImpl(serviceName), m_stateObserver(*this) {
  QUORVEL_ASSERT_LOG(s_pSingleton == nullptr, winApplicationLogger());
  s_pSingleton = this;
  setLogger(LoggingIdLogger(winApplicationLogger()));
}

WinApplication::~WinApplication() {
  QUORVEL_ASSERT_LOG(s_pSingleton == this, winApplicationLogger());
  s_pSingleton = nullptr;
}

std::string WinApplication::getUnitDirectory() {
  const char* directory = std::getenv(getUnitDirectoryVariableName());
  return directory != nullptr && directory[0] != '\0' ? directory : "/etc/systemd/system";
}

// ---------------------------------------------------------------- logging

bool WinApplication::configureLoggerDefault(int in_argc, char** in_argv) {
  // Scans the raw arguments for the full spelling of the service option and remembers the mode,
  // which the overload without arguments uses until m_runMode is valid.
  const std::string serviceOption = std::string("--") + getServiceOptionName();
  m_defaultLoggingMode = CONSOLE_MODE;
  for (int i = 1; i < in_argc; ++i) {
    if (serviceOption == in_argv[i]) m_defaultLoggingMode = SERVICE_MODE;
  }
  return configureLoggerDefault(m_defaultLoggingMode);
}

bool WinApplication::configureLoggerDefault() {
  return configureLoggerDefault(m_runMode.valid() ? m_runMode.getValue() : m_defaultLoggingMode);
}

bool WinApplication::configureLoggerDefault(RunMode runMode) {
  if (!ApplicationImpl::configureLoggerDefault()) return false;
  if (runMode != SERVICE_MODE) return true;
  log4cplus::helpers::Properties properties;
  properties.setProperty(LOG4CPLUS_TEXT("ident"), m_strServiceName);
  properties.setProperty(LOG4CPLUS_TEXT("facility"), LOG4CPLUS_TEXT("daemon"));
  log4cplus::SharedAppenderPtr syslog(new log4cplus::SysLogAppender(properties));
  syslog->setName(LOG4CPLUS_TEXT("NTEVENTLOG"));
  // The bare message is enough, as syslog adds the time and the ident itself.
  syslog->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%m")));
  // Through our own logger, so that every cached level follows (the empty
  // name is log4cplus's root).
  Logger root{std::string()};
  root.addAppender(syslog);
  // Loggers that take their level from the root drop INFO and DEBUG in service mode, for the other
  // appenders too.
  root.setLogLevel(WARN);
  return true;
}

// ---------------------------------------------------------------- priority

bool WinApplication::configure_i(const ROConfiguration& config) {
  TraceScope scope(getLogger(), "WinApplication::configure_i");
  std::string text;
  // Without the parameter the process keeps the priority it was started with.
  if (!config.getStringParameter(getPriorityParamName(), text)) return true;
  const Fallible<Service::ProcessPriority> priority = Service::parseProcessPriority(text);
  if (priority.failed()) {
    QUORVEL_ERROR(getLogger(), "Valid values for property " << getPriorityParamName()
                                                            << " are: \"NORMAL\" (default), \"HIGH\" or \"REALTIME\"");
    return false;
  }
  std::string reason;
  // "HIGH" and "REALTIME" normally need more rights than an ordinary user has. A refusal makes the
  // configuration fail.
  if (!Service::setProcessPriority(priority.getConstRef(), reason)) {
    QUORVEL_ERROR(getLogger(), "Could not set base priority for process to \"" << text << "\" as set via "
                                                                               << getPriorityParamName() << " : "
                                                                               << reason);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- service run

void WinApplication::StateObserver::newTaskState(const char*, Task::State state) {
  const char* word = stateWord(state);
  if (word == nullptr) {
    QUORVEL_ERROR(adminLogger(), "unexpected Task state : " << Task::getStateString(state));
    return;
  }
  QUORVEL_INFO(adminLogger(), m_application.m_strServiceName << word);
  // STOPPED_STATE is not forwarded because runService() sends the closing status itself, once it
  // knows whether the run succeeded. Without a notifier the state is just logged.
  if (state == Task::STOPPED_STATE || !m_application.m_pNotifier) return;
  if (!m_application.notify(notification(m_application.m_strServiceName, state))) {
    QUORVEL_ERROR(m_application.getLogger(), "reportStatusToSCMgr failed");
  }
}

bool WinApplication::notify(const std::string& lines) const {
  // Needs a non-null m_pNotifier: the observer tests it, and runService() calls this between
  // setting and resetting it. errno is read right after the failure, before another call can
  // change it.
  if (m_pNotifier->notify(lines)) return true;
  logServiceError("sd_notify", std::strerror(errno));
  return false;
}

bool WinApplication::runService() {
  TraceScope scope(getLogger(), "WinApplication::runService");
  QUORVEL_DEBUG(getLogger(), "running as a service");
  auto notifier = std::make_unique<Service::ServiceNotifier>();
  if (!notifier->isOpen()) {
    logServiceError("StartServiceCtrlDispatcher", notifier->getError());
    return false;
  }
  // Set before start(), so that the observer can report the first state changes.
  m_pNotifier = std::move(notifier);
  startProfileTimer();
  const bool started = start();
  // Called even when start() failed; success needs both results.
  const bool done = waitUntilDone();
  stopProfileTimer();
  logProfileStats();
  // systemd also learns of a failure from the exit code.
  const bool succeeded = started && done;
  notify("STATUS=" + m_strServiceName + (succeeded ? stateWord(Task::STOPPED_STATE) : " failed"));
  m_pNotifier.reset();
  return succeeded;
}

void WinApplication::logServiceError(const char* call, const std::string& reason) const {
  QUORVEL_ERROR(adminLogger(), call << " : " << reason);
}

// ---------------------------------------------------------------- install

bool WinApplication::makeUnit(Service::SystemdUnit& unit) {
  unit.name = m_strServiceName;
  unit.description = m_strServiceDescription;
  char path[PATH_MAX];
  // readlink() writes no terminator, so the length is passed on below. The link names the running
  // program whatever its first argument says.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    QUORVEL_ERROR(getLogger(), "::GetModuleFileName failed");
    return false;
  }
  unit.command.emplace_back(path, static_cast<std::size_t>(length));
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    QUORVEL_ERROR(getLogger(), "_getcwd failed");
    return false;
  }
  // The unit text sets no working directory, so the folder of the install call travels as an
  // argument.
  unit.command.push_back(std::string("--") + getSetCwdOptionName());
  unit.command.emplace_back(cwd);

  const std::string installOption = std::string("--") + getInstallServiceOptionName();
  const std::string dependOption = std::string("--") + getServiceDependOptionName();
  const std::string setCwdOption = std::string("--") + getSetCwdOptionName();
  const std::string configOption = std::string("--") + s_szGlobalConfigOption;
  bool installFound = false;
  for (std::size_t i = 1; i < m_origArgVector.size(); ++i) {
    const std::string& argument = m_origArgVector[i];
    if (argument == dependOption || argument == setCwdOption) {
      ++i;   // and its value; the unit's own --setcwd is the folder it named
    } else if (argument.rfind(dependOption + "=", 0) == 0 || argument.rfind(setCwdOption + "=", 0) == 0) {
      // rfind(text, 0) == 0 tests for a prefix. In the "=" form the value is part of the same
      // argument, so no second one is skipped.
      continue;
    } else if (argument == installOption) {
      installFound = true;
      // The service option takes the install option's place, so the unit runs the service instead
      // of installing it again.
      unit.command.push_back(std::string("--") + getServiceOptionName());
    } else if (argument == configOption && i + 1 < m_origArgVector.size()) {
      // The option as last argument, without a value, fails the range test and is copied unchanged
      // by the final branch.
      unit.command.push_back(argument);
      unit.command.push_back(absolutePath(m_origArgVector[++i]));
    } else if (argument.rfind(configOption + "=", 0) == 0) {
      // Run in /srv, "--global-config=etc/a.cfg" becomes "--global-config=/srv/etc/a.cfg".
      unit.command.push_back(configOption + "=" + absolutePath(argument.substr(configOption.size() + 1)));
    } else {
      unit.command.push_back(argument);
    }
  }
  // A shortened install option was copied above like other arguments, so the command would lack
  // the service option.
  if (!installFound) {
    QUORVEL_ERROR(getLogger(), "you must use the full option name i.e. " << installOption);
    return false;
  }
  for (const std::string& dependency : m_serviceDependencyVector) {
    const std::string unitName = Service::dependencyUnitName(dependency);
    if (unitName.empty()) {
      QUORVEL_ERROR(getLogger(), "svc-depend " << dependency << " is no unit name");
      return false;
    }
    unit.dependencies.push_back(unitName);
  }
  bool productNamed = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // systemd does not hand the installing shell's environment to a service, so variables with
    // this prefix are saved for the environment file.
    if (std::strncmp(*entry, "QUORVEL", 7) != 0) continue;
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (!Service::isEnvironmentName(name)) {
      QUORVEL_WARN(getLogger(), "The environment variable named \"" << Service::escapeControls(name)
                                                                   << "\" is not passed on: it is no valid name");
      continue;
    }
    unit.environment.emplace_back(*entry);
    productNamed = productNamed || std::strncmp(*entry, s_szProductNameVariable, std::strlen(s_szProductNameVariable)) == 0;
  }
  if (!productNamed) unit.environment.push_back(std::string(s_szProductNameVariable) + "=" + m_strServiceName);
  return true;
}

bool WinApplication::CmdInstallService() {
  TraceScope scope(getLogger(), "WinApplication::CmdInstallService");
  QUORVEL_INFO(getLogger(), "Installing service " << m_strServiceName);
  Service::SystemdUnit unit;
  // Stands when makeUnit() fails, which logs the detail itself; a failing write() replaces it with
  // the actual cause.
  std::string reason = "invalid command line";
  bool installed = makeUnit(unit) && unit.write(getUnitDirectory(), reason);
  if (installed) {
    QUORVEL_INFO(getLogger(), m_strServiceName << " successfully installed");
    // systemd keeps unit files in memory and has to be told to read them again after a change.
    const Service::SystemctlResult reload = Service::runSystemctl({"daemon-reload"});
    installed = reload.succeeded();
    if (!installed) reason = "systemctl daemon-reload : " + reload.output;
  }
  if (!installed) QUORVEL_ERROR(getLogger(), "failed to install " << m_strServiceName << " - " << reason);
  return installed;
}

// ---------------------------------------------------------------- remove, start, stop

bool WinApplication::unitExists() const {
  const std::string path = getUnitDirectory() + "/" + unitName();
  if (::access(path.c_str(), F_OK) == 0) return true;
  logServiceError("OpenService", "no unit " + path);
  return false;
}

bool WinApplication::systemctl(const char* call, std::initializer_list<std::string> arguments) {
  const Service::SystemctlResult result = Service::runSystemctl(arguments);
  if (!result.succeeded()) logServiceError(call, result.output);
  return result.succeeded();
}

std::string WinApplication::activeState() {
  // is-active answers inactive units with a non-zero exit code: only the text counts.
  const Service::SystemctlResult result = Service::runSystemctl({"is-active", unitName()});
  // An empty result means that systemctl could not be run. Otherwise it is the printed state, such
  // as "active", whose line end runSystemctl() has removed.
  if (!result.ran) logServiceError("QueryServiceStatus", result.output);
  return result.ran ? result.output : "";
}

bool WinApplication::stopAndWait() {
  QUORVEL_DEBUG(getLogger(), "Stopping service " << m_strServiceName);
  // With --no-block the call returns once the stop job is queued, which is why the state is polled
  // afterwards.
  if (!systemctl("ControlService", {"stop", "--no-block", unitName()})) return false;
  std::string state;
  do {
    // Sleeping first gives the queued job time to begin. The loop has no time limit of its own and
    // ends when systemd leaves "deactivating".
    std::this_thread::sleep_for(s_stopPollInterval);
    state = activeState();
  } while (state == "deactivating");
  // "failed" also means that the service no longer runs. An empty state, when systemctl could not
  // be run, counts as a failure to stop.
  if (state == "inactive" || state == "failed") {
    QUORVEL_DEBUG(getLogger(), m_strServiceName << " service stopped");
    return true;
  }
  QUORVEL_ERROR(getLogger(), "failed to stop service " << m_strServiceName);
  return false;
}

bool WinApplication::CmdRemoveService() {
  TraceScope scope(getLogger(), "WinApplication::CmdRemoveService");
  QUORVEL_INFO(getLogger(), "Removing service " << m_strServiceName);
  if (!unitExists()) return false;
  // A service that does not stop is removed all the same.
  if (isActive(activeState())) stopAndWait();
  // Filled with the name alone, to get the same file names that the installation used.
  Service::SystemdUnit unit;
  unit.name = m_strServiceName;
  const std::string directory = getUnitDirectory() + "/";
  // The chain ends at the first failure: if the unit cannot be deleted, its environment file stays
  // for it. A missing environment file is accepted, and the reload then lets systemd drop the
  // deleted unit.
  const bool removed = ::unlink((directory + unit.unitFileName()).c_str()) == 0 &&
                       (::unlink((directory + unit.environmentFileName()).c_str()) == 0 || errno == ENOENT) &&
                       systemctl("DeleteService", {"daemon-reload"});
  if (removed) {
    QUORVEL_INFO(getLogger(), m_strServiceName << " service removed");
  } else {
    QUORVEL_ERROR(getLogger(), "failed to remove service " << m_strServiceName);
  }
  return removed;
}

bool WinApplication::CmdStartService() {
  TraceScope scope(getLogger(), "WinApplication::CmdStartService");
  if (!unitExists()) return false;
  // True means that the start was queued, not that the service has reported READY=1.
  return systemctl("StartService", {"start", "--no-block", unitName()});
}

bool WinApplication::CmdStopService() {
  TraceScope scope(getLogger(), "WinApplication::CmdStopService");
  if (!unitExists()) return false;
  // A service that does not run refuses the stop control: nothing to do.
  const std::string state = activeState();
  // activeState() has already logged why the state is unknown.
  if (state.empty()) return false;
  if (!isActive(state)) return true;
  return stopAndWait();
}

}  // namespace Quorvel
