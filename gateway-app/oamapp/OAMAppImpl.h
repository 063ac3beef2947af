// The frame of the programs that offer operations, administration and
// maintenance. It owns the process's task structure: the Global Task
// Manager at the top, under it the OM Task Manager (the program's working
// tasks, which setupTasks adds), the OAM Manager, the thread of the SOAP
// OAM web service and, when quorvel.webserver.configFile is set, the
// thread of the embedded web server. Stop triggers: the stop signals,
// and 'q' on the console; the first runs the Global Task Manager's
// stop-kill-exit sequence, once the manager runs. Once the Global Task
// Manager runs, the global configuration is declared run-time.
#pragma once

#include <atomic>
#include <string>

#include <quorvel/CountedObjPtr>
#include <quorvel/DottedRevision>
#include <quorvel/JRunnable>
#include <quorvel/JThread>
#include <quorvel/TSReferenceCount>
#include <quorvel/UserDefHandlerTaskManager>

#include <service/WinApplication.h>

#include "OAMManager.h"
#include "OMTaskManager.h"

namespace Quorvel {

class OAMAppImpl : public WinApplication {
public:
  using OMTaskManagerPtr = CountedObjPtr<OMTaskManager, TSReferenceCount>;
  using OAMManagerPtr = CountedObjPtr<OAMManager, TSReferenceCount>;
  using JThreadPtr = CountedObjPtr<JThread, TSReferenceCount>;

  // The version text must parse as a dotted revision.
  OAMAppImpl(const char* appName, const char* dottedRevision);
  ~OAMAppImpl() override;

  bool start() override;
  // Stop-kill-exit with quorvel.killTimeoutSec and quorvel.exitTimeoutSec.
  bool stop() override;
  // False, as a failed run, when the Global Task Manager stopped without
  // ever running: a task failed to start.
  bool waitUntilDone() override;

  const OMTaskManagerPtr& getOMTaskManager() const { return m_pOMTaskManager; }
  const OAMManagerPtr& getOAMManager() const { return m_pOAMManager; }
  UserDefHandlerTaskManager& getGlobalTaskManager() { return m_globalTaskManager; }

protected:
  // A run (console or service) takes the stop signals first: one that
  // comes while the configuration loads or the tasks start stops the run
  // once it is up, instead of ending the process at once.
  bool configure(const ROConfiguration& config) override;
  // Builds the task structure from the global configuration.
  bool configure_i(const ROConfiguration& config) override;
  // The program's working tasks, added to the OM Task Manager and
  // registered with the OAM Manager; true when all were made.
  virtual bool setupTasks() = 0;
  // The body of the web-server thread, configured; null (logged) when it
  // cannot be had. This one is the generic web server.
  virtual JRunnable* newWebServerRunnable() const;
  // The stop triggers' handler: stopOnceRunning.
  UserDefHandlerTaskManager::Handler* newTaskManagerHandler();

  // Configures the runnable from the global configuration; deletes it and
  // answers null, after an ERROR line, when that fails.
  template <class Runnable>
  JRunnable* configuredWebServer(Runnable* runnable) const {
    if (runnable->configure(getConfig())) return runnable;
    logWebServerFailure();
    delete runnable;
    return nullptr;
  }

private:
  class StopTrigger;
  // Once the Global Task Manager runs: the configuration is declared
  // run-time, and a stop asked for during the start begins.
  class RunTimeDeclarer : public TaskStateObserver {
  public:
    explicit RunTimeDeclarer(OAMAppImpl& application) : m_application(application) {}
    void newTaskState(const char* taskName, Task::State state) override;
    // Whether the Global Task Manager has been RUNNING.
    bool ran() const { return m_bRan; }

  private:
    OAMAppImpl& m_application;
    std::atomic<bool> m_bRan{false};
  };

  // The first stop trigger's stop: at once when the Global Task Manager
  // runs; asked for before, it waits for the start to end, so that the
  // tasks stop from RUNNING as on any stop, and the exit timer runs from
  // the request, so that a start that hangs still ends.
  void stopOnceRunning();
  // The manager runs: a stop asked for meanwhile begins.
  void onRunning();
  // The stop signals to the Global Task Manager's reactor, which reads
  // them once it runs; SIGPIPE ignored.
  bool routeStopSignals();
  // 'q' on the console.
  bool registerStopChar();
  bool addOAMWebService();
  void addWebServer();
  void logWebServerFailure() const;

  std::string m_strAppName;
  DottedRevision m_dottedRevision;
  RunTimeDeclarer m_runTimeDeclarer{*this};   // outlives the manager it observes
  // s_uiStopAsked and s_uiRunning, each set once.
  std::atomic<unsigned> m_uiStopSteps{0};
  // Destroyed from the last: the Global Task Manager first.
  OMTaskManagerPtr m_pOMTaskManager;
  OAMManagerPtr m_pOAMManager;
  JThreadPtr m_pOAMWebServiceThread;
  JThreadPtr m_pWebServerThread;
  UserDefHandlerTaskManager m_globalTaskManager;
};

}  // namespace Quorvel
