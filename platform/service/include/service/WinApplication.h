// The console and service half of a program's frame on Linux, where the
// service manager is systemd. A console run is the frame's; a "service"
// run reports the state of the program's global task manager on the
// socket systemd names in NOTIFY_SOCKET, and systemd's SIGTERM reaches the
// program's stop triggers like any other stop signal. "install-service"
// writes a unit of type notify (into /etc/systemd/system, or the folder
// that QUORVEL_SYSTEMD_UNIT_DIR names), "remove-service",
// "start-service" and "stop-service" work through systemctl. A service
// logs its warnings and errors to syslog. The frame also sets the process
// priority from quorvel.win32ProcessPriority.
#pragma once

#include <memory>
#include <string>

#include <quorvel/LoggingIdLogger>
#include <quorvel/ServiceAppImpl>
#include <quorvel/TaskStateObserver>

namespace Quorvel {

namespace Service {
class ServiceNotifier;
struct SystemdUnit;
}

class WinApplication : public ServiceAppImpl {
public:
  // Logs on "quorvel.thread.WinApplication"; one per process.
  explicit WinApplication(const char* serviceName);
  ~WinApplication() override;

  // Logs each state of the observed task on quorvel.admin and, in a
  // service run, reports it to the service manager.
  class StateObserver : public TaskStateObserver {
  public:
    explicit StateObserver(WinApplication& application) : m_application(application) {}
    void newTaskState(const char* taskName, Task::State state) override;

  private:
    WinApplication& m_application;
  };

  LimitedObjPtr<TaskStateObserver> getTaskStateObserver() override { return &m_stateObserver; }

  // Where install-service writes the unit.
  static std::string getUnitDirectory();
  static const char* getUnitDirectoryVariableName() { return "QUORVEL_SYSTEMD_UNIT_DIR"; }
  static const char* getPriorityParamName() { return "quorvel.win32ProcessPriority"; }

protected:
  // The run mode seen in the raw arguments chooses the default logging.
  bool configureLoggerDefault(int in_argc, char** in_argv) override;
  bool configureLoggerDefault() override;
  // Console output; a service adds syslog (ident the service name,
  // facility daemon, pattern "%m") as "NTEVENTLOG" and logs at WARN.
  virtual bool configureLoggerDefault(RunMode runMode);

  // The process priority.
  bool configure_i(const ROConfiguration& config) override;

  bool runService() override;
  bool CmdInstallService() override;
  bool CmdRemoveService() override;
  bool CmdStartService() override;
  bool CmdStopService() override;

private:
  // Builds the unit of the install; false (logged) when it cannot.
  bool makeUnit(Service::SystemdUnit& unit);
  // False, logged as the failed opening of the service, when the unit file is missing.
  bool unitExists() const;
  std::string unitName() const { return m_strServiceName + ".service"; }
  // systemctl's account of the unit ("active", "deactivating", ...).
  std::string activeState();
  // Asks for the stop, then polls each second while it is deactivating;
  // true when the service ended stopped.
  bool stopAndWait();
  bool systemctl(const char* call, std::initializer_list<std::string> arguments);
  // The stand-in for the Windows error of a call: "<call> : <reason>" at ERROR on quorvel.admin.
  void logServiceError(const char* call, const std::string& reason) const;
  bool notify(const std::string& lines) const;

  static WinApplication* s_pSingleton;

  StateObserver m_stateObserver;
  RunMode m_defaultLoggingMode = CONSOLE_MODE;
  std::unique_ptr<Service::ServiceNotifier> m_pNotifier;   // during a service run
};

}  // namespace Quorvel
