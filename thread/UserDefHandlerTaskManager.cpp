/*
 * Runs a group of tasks as one. Its thread starts them together in onSvcEntry; their state reports
 * are queued by newTaskState and handled by newTaskState_i on the manager's loop, which derives
 * the manager's own state from how many tasks are in which state. Stop and kill requests walk the
 * tasks from the back, and the stop completes once the last one reports STOPPED. Stops can also be
 * triggered by signals, through a pipe to the reactor, or by a character on stdin; those handlers
 * stay registered until replaced or removed.
 */
#include <quorvel/UserDefHandlerTaskManager>

#include <csignal>
#include <string>

#include <ace/Method_Request.h>
#include <ace/Reactor.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/StdinStopCharHandler>
#include <quorvel/StopOnSignalEventHandler>
#include <quorvel/TraceScope>

#include "SignalPipe.h"

QUORVEL_FILE_LOGGER(userDefTaskManagerLogger, "quorvel.thread.TaskManager")

namespace Quorvel {

// Stops every task at once; the manager's loop goes on until their reports
// complete the stop.
class UserDefHandlerTaskManager::Kill_MO : public ACE_Method_Request {
public:
  explicit Kill_MO(UserDefHandlerTaskManager& manager) : m_manager(manager) {}
  int call() override {
    // The state changes before the tasks are killed, since newTaskState_i completes a stop in
    // STOPPING_STATE alone; in STARTING_STATE it would take their reports for a failed start.
    m_manager.setTaskState(Task::STOPPING_STATE);
    m_manager.handleMOCallKill();
    return MOCALL_SUCCESS;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("UserDefHandlerTaskManager::Kill_MO")

private:
  UserDefHandlerTaskManager& m_manager;
};

// Carries one state report from the reporting thread to the manager's loop.
class UserDefHandlerTaskManager::NewTaskState_MO : public ACE_Method_Request {
public:
  NewTaskState_MO(UserDefHandlerTaskManager& manager, const char* taskName, Task::State state)
      : m_manager(manager), m_strTaskName(taskName), m_state(state) {}
  int call() override { return m_manager.newTaskState_i(m_strTaskName.c_str(), m_state); }
  QUORVEL_STATIC_MEM_ACCOUNT("UserDefHandlerTaskManager::NewTaskState_MO")

private:
  UserDefHandlerTaskManager& m_manager;
  // A copy, because the request runs later, when the reporter's string may be gone.
  const std::string m_strTaskName;
  const Task::State m_state;
};

UserDefHandlerTaskManager::UserDefHandlerTaskManager(const char* name) : StaticReactorTaskImpl(name) {}

UserDefHandlerTaskManager::~UserDefHandlerTaskManager() {
  TraceScope trace(userDefTaskManagerLogger(), "UserDefHandlerTaskManager dtor");
  // The owner must have stopped the manager and waited for it; waitUntilDone leaves this state
  // behind.
  Assertion(getTaskState() == Task::STOPPED_STATE, "getTaskState() == Task::STOPPED_STATE", userDefTaskManagerLogger(),
            QUORVEL_FILE, __LINE__);
  // The stop handlers may hold a reference to this manager (see StopHandler(*this)), so they go
  // while it is still whole.
  removeStdinHandler();
  removeSignalHandler();
  removeAllTasks();
}

// ---------------------------------------------------------------- operations

bool UserDefHandlerTaskManager::kill() {
  // The answer tells about the posting, not about the tasks, which are killed later on the
  // manager's thread.
  return enqueue(new Kill_MO(*this), "UserDefHandlerTaskManager::kill");
}

// m_killExitMutex guards the kill and exit timers, which this method and scheduleExit set and
// close cancels, possibly on different threads.
bool UserDefHandlerTaskManager::stopKillExit(const ACE_Time_Value& killDelay, const ACE_Time_Value& exitDelay) {
  std::lock_guard<std::mutex> lock(m_killExitMutex);
  return ManageableTaskImplBase::stopKillExit(killDelay, exitDelay);
}

void UserDefHandlerTaskManager::scheduleExit(const ACE_Time_Value& exitDelay) {
  std::lock_guard<std::mutex> lock(m_killExitMutex);
  ManageableTaskImplBase::scheduleExit(exitDelay);
}

int UserDefHandlerTaskManager::close(u_long flags) {
  TraceScope trace(userDefTaskManagerLogger(), "UserDefHandlerTaskManager::close");
  {
    // Held for the cancelling alone: the base class's close runs after the block has released it.
    std::lock_guard<std::mutex> lock(m_killExitMutex);
    cancelKillExitTimers();
  }
  return StaticReactorTaskImpl::close(flags);
}

// Waits for the manager's thread first and then for the tasks from the back. A failed wait is
// logged and turns the answer to false, but the remaining tasks are still waited for.
bool UserDefHandlerTaskManager::waitUntilDone() {
  TraceScope trace(userDefTaskManagerLogger(), "UserDefHandlerTaskManager::waitUntilDone");
  bool done = true;
  if (!waitUntilDoneNoStateChange()) {
    QUORVEL_ERROR(userDefTaskManagerLogger(), "failed to waitUntilDone the TaskManager's thread " << getTaskName());
    done = false;
  }
  if (!m_taskVector.empty()) {
    QUORVEL_DEBUG(userDefTaskManagerLogger(), "Waiting for " << m_taskVector.size() << " task(s) to be done");
    for (auto taskData = m_taskVector.rbegin(); taskData != m_taskVector.rend(); ++taskData) {
      QUORVEL_DEBUG(userDefTaskManagerLogger(), "Waiting for " << taskData->m_strName << " to be done");
      if (!taskData->m_hTask->waitUntilDone()) {
        QUORVEL_ERROR(userDefTaskManagerLogger(),
                      "TaskManager::waitUntilDone : failed to waitUntilDone task " << taskData->m_strName);
        done = false;
      }
    }
  }
  // Set whatever the waits answered, and not before the tasks were waited for; hence the wait
  // without a state change above.
  setTaskState(Task::STOPPED_STATE);
  return done;
}

// Raises the log levels when the configuration asks for it; a missing configuration or parameter
// counts as no. The levels belong to the named loggers, not to this manager, and are not set back
// here after the stop.
void UserDefHandlerTaskManager::configureTraceShutdown() {
  const TSHandle<ROConfiguration>& configuration = getConfiguration();
  bool traceShutdown = false;
  if (configuration.isNull() || !configuration->getBoolParameter(getTraceShutdownParamName(), traceShutdown) ||
      !traceShutdown) {
    return;
  }
  Logger("quorvel.ace").setLogLevel(WARN);
  Logger("quorvel").setLogLevel(TRACE);
  Logger("quorvel.thread").setLogLevel(TRACE);
  Logger("quorvel.thread.TaskManager").setLogLevel(TRACE);
  QUORVEL_DEBUG(userDefTaskManagerLogger(), "Tracing shutdown");
}

// ---------------------------------------------------------------- reports

void UserDefHandlerTaskManager::newTaskState(const char* taskName, Task::State state) {
  // Posted even when the caller is on the manager's thread, so that reports are handled one at a
  // time on its loop.
  enqueue(new NewTaskState_MO(*this, taskName, state), "UserDefHandlerTaskManager::newTaskState");
}

// What a report means depends on the manager's state. With three tasks, the first two RUNNING
// reports leave a starting manager as it is and the third makes it RUNNING; while it is stopping,
// the third STOPPED report completes the stop.
MOCallStatus UserDefHandlerTaskManager::newTaskState_i(const char* name, Task::State state) {
  TraceScope trace(userDefTaskManagerLogger(), "UserDefHandlerTaskManager::newTaskState_i");
  // Null means there is no task to act for, and the report ends here.
  if (recordTaskState(name, state) == nullptr) return MOCALL_SUCCESS;
  switch (getTaskState()) {
    case Task::STOPPED_STATE:
      // A task that starts takes a stopped manager along into STARTING_STATE.
      if (state == Task::STARTING_STATE) setTaskState(Task::STARTING_STATE);
      break;
    case Task::STARTING_STATE:
      if (state == Task::RUNNING_STATE) {
        if (allTasksIn(Task::RUNNING_STATE)) setTaskState(Task::RUNNING_STATE);
      } else if (state != Task::STARTING_STATE) {
        // STOPPING or STOPPED before the whole group was running counts as a failed start and ends
        // the others too.
        stopOnFailedStart();
      }
      break;
    case Task::RUNNING_STATE: stopWhenNoTaskRuns(); break;
    case Task::STOPPING_STATE:
      if (state == Task::STOPPED_STATE && allTasksIn(Task::STOPPED_STATE)) stopCompleted();
      break;
  }
  return MOCALL_SUCCESS;
}

void UserDefHandlerTaskManager::stopOnFailedStart() {
  QUORVEL_INFO(userDefTaskManagerLogger(), "One task failed to start, stopping TaskManager " << getTaskName());
  stop();
}

// A single task that ends does not stop the manager. With counts of 0 starting, 1 running and 2
// stopped it goes on; when that last one leaves RUNNING_STATE, both counts are 0 and it stops.
void UserDefHandlerTaskManager::stopWhenNoTaskRuns() {
  if (m_uiStateCountVector[Task::STARTING_STATE] == 0 && m_uiStateCountVector[Task::RUNNING_STATE] == 0) stop();
}

// ---------------------------------------------------------------- hooks

void UserDefHandlerTaskManager::onSvcEntry() {
  TraceScope trace(userDefTaskManagerLogger(), "UserDefHandlerTaskManager::onSvcEntry");
  for (TaskData& taskData : m_taskVector) {
    Assertion(taskData.m_bStartIssued == false, "taskData.m_bStartIssued == false", userDefTaskManagerLogger(),
              QUORVEL_FILE, __LINE__);
    // The first refusal ends the loop, so the tasks behind it are not started at all.
    if (!startTask(taskData)) {
      // The tasks started so far are stopped again.
      stop();
      return;
    }
  }
  // Covers tasks that were running as soon as startTask returned; otherwise the last RUNNING
  // report does this in newTaskState_i.
  if (allTasksIn(Task::RUNNING_STATE)) setTaskState(Task::RUNNING_STATE);
}

void UserDefHandlerTaskManager::handleMOCallStop() {
  TraceScope trace(userDefTaskManagerLogger(), "UserDefHandlerTaskManager::handleMOCallStop");
  configureTraceShutdown();
  bool allDone = true;
  // From the back, so that a task goes before those started ahead of it. The loop does not wait
  // for one to end before it stops the next.
  for (auto taskData = m_taskVector.rbegin(); taskData != m_taskVector.rend(); ++taskData) {
    const std::string& name = taskData->m_strName;
    QUORVEL_DEBUG(userDefTaskManagerLogger(), "UserDefHandlerTaskManager::handleMOCallStop stopping task " << name);
    if (!taskData->needsStop()) {
      QUORVEL_DEBUG(userDefTaskManagerLogger(), "Task " << name << " does not need to be stopped");
      continue;
    }
    // Also cleared for a task whose stop was issued earlier: it has yet to report STOPPED, and
    // completing now would fail the count assertions in onStopCompleted.
    allDone = false;
    if (taskData->m_bStopIssued) {
      QUORVEL_DEBUG(userDefTaskManagerLogger(), "Stop already issued for task " << name);
    } else {
      stopTask(*taskData);
    }
  }
  // Reached with true when no task needed a stop, so there is no report to wait for.
  if (allDone) stopCompleted();
}

void UserDefHandlerTaskManager::handleMOCallKill() {
  TraceScope trace(userDefTaskManagerLogger(), "UserDefHandlerTaskManager::handleMOCallKill");
  configureTraceShutdown();
  for (auto taskData = m_taskVector.rbegin(); taskData != m_taskVector.rend(); ++taskData) {
    // A task that never ran would keep the kill queued for its next start.
    if (!taskData->needsStop()) continue;
    // Set but not tested: a task whose stop was issued and hangs is still killed, while a later
    // stop request passes it over.
    taskData->m_bStopIssued = true;
    if (!taskData->m_hTask->kill()) {
      QUORVEL_ERROR(userDefTaskManagerLogger(), "TaskManager::kill : failed to kill task " << taskData->m_strName);
    }
  }
  StaticReactorTaskImpl::handleMOCallKill();
  completeStopIfAllStopped();
}

void UserDefHandlerTaskManager::completeStopIfAllStopped() {
  // No report would come to complete it.
  if (allTasksIn(Task::STOPPED_STATE)) stopCompleted();
}

// Requires that the reports have accounted for the whole group: no task starting, running or
// stopping, and as many stopped as there are tasks.
void UserDefHandlerTaskManager::onStopCompleted() {
  const Logger& logger = userDefTaskManagerLogger();
  Assertion(m_uiStateCountVector[Task::STARTING_STATE] == 0, "m_uiStateCountVector[Task::STARTING_STATE] == 0",
            logger, QUORVEL_FILE, __LINE__);
  Assertion(m_uiStateCountVector[Task::RUNNING_STATE] == 0, "m_uiStateCountVector[Task::RUNNING_STATE] == 0", logger,
            QUORVEL_FILE, __LINE__);
  Assertion(m_uiStateCountVector[Task::STOPPING_STATE] == 0, "m_uiStateCountVector[Task::STOPPING_STATE] == 0",
            logger, QUORVEL_FILE, __LINE__);
  Assertion(m_uiStateCountVector[Task::STOPPED_STATE] == m_taskVector.size(),
            "m_uiStateCountVector[Task::STOPPED_STATE] == m_taskVector.size()", logger, QUORVEL_FILE, __LINE__);
  // The manager may be started again.
  for (TaskData& taskData : m_taskVector) {
    Assertion(taskData.m_taskState == Task::STOPPED_STATE, "taskData.m_taskState == Task::STOPPED_STATE", logger,
              QUORVEL_FILE, __LINE__);
    // With these left set, the next onSvcEntry would fail its assertion and the next stop would
    // pass the task over.
    taskData.m_bStartIssued = false;
    taskData.m_bStopIssued = false;
  }
}

// ---------------------------------------------------------------- stop triggers

bool UserDefHandlerTaskManager::registerSignalHandler(const ACE_Sig_Set& signals, Handler* handler) {
  // One pipe at a time: the earlier one is closed before its pointer is overwritten.
  removeSignalHandler();
  bool complete = false;
  m_pSignalPipe = SignalPipe::open(*getReactor(), signals, new StopOnSignalEventHandler(handler), complete);
  // False can also mean that a pipe is open but not complete; it stays in m_pSignalPipe until
  // removeSignalHandler closes it.
  return m_pSignalPipe != nullptr && complete;
}

bool UserDefHandlerTaskManager::registerStopOnSignalHandler(const ACE_Sig_Set& signals) {
  return registerSignalHandler(signals, new StopHandler(*this));
}

void UserDefHandlerTaskManager::removeSignalHandler() {
  if (m_pSignalPipe == nullptr) return;
  m_pSignalPipe->close();
  m_pSignalPipe = nullptr;
}

bool UserDefHandlerTaskManager::registerStdinHandler(int stopChar, Handler* handler) {
  removeStdinHandler();
  // The reference that comes with creation is the manager's own; removeStdinHandler gives it back.
  m_pStdinHandler = new StdinStopCharHandler(stopChar, handler);
  // A file or /dev/null never makes its reader wait: no reactor waits on
  // it, but the manager's reads it to its end, once it runs, as it would
  // read a console (a stop read while the program configures would come
  // before anything started).
  if (!StdinStopCharHandler::stdinWaitable()) {
    // The notification makes the reactor call the handler's handle_exception from its event loop,
    // hence not before that loop runs.
    if (getReactor()->notify(m_pStdinHandler, ACE_Event_Handler::EXCEPT_MASK) == 0) return true;
    QUORVEL_ERROR(userDefTaskManagerLogger(), "failed to post the reading of stdin to the reactor");
    removeStdinHandler();
    return false;
  }
  // On Linux ACE registers the handler for input on ACE_STDIN; the thread manager and THR_DETACHED
  // matter on platforms where it reads stdin in a thread.
  if (ACE_Event_Handler::register_stdin_handler(m_pStdinHandler, getReactor(), getThreadManager(), THR_DETACHED) ==
      -1) {
    QUORVEL_ERROR(userDefTaskManagerLogger(), "failed to register the stdin stop char handler");
    removeStdinHandler();
    return false;
  }
  return true;
}

bool UserDefHandlerTaskManager::registerStopOnStdinHandler(int stopChar) {
  return registerStdinHandler(stopChar, new StopHandler(*this));
}

// Undoes both ways of registering and does nothing without a handler. The manager's reference is
// dropped last, because the steps before it still use the pointer.
void UserDefHandlerTaskManager::removeStdinHandler() {
  if (m_pStdinHandler == nullptr) return;
  m_pStdinHandler->disarm();
  // The notification from registerStdinHandler may still be queued with a pointer to this handler.
  getReactor()->purge_pending_notifications(m_pStdinHandler);
  // Nothing to remove when it removed itself. The handler found comes with
  // a reference of its own.
  if (ACE_Event_Handler* registered = getReactor()->find_handler(ACE_STDIN)) {
    // A stdin handler that someone else put in the reactor stays registered.
    if (registered == m_pStdinHandler) ACE_Event_Handler::remove_stdin_handler(getReactor(), getThreadManager());
    registered->remove_reference();
  }
  m_pStdinHandler->remove_reference();
  m_pStdinHandler = nullptr;
}

namespace {

// The signals whose default action ends the process, less those a fault
// raises (SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGSYS: the
// crash handling's) and SIGPIPE (ignored); the real-time ones come on top.
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// A function instead of SIG_IGN, since the trial has to show that a handler is accepted. A signal
// that arrives during the trial ends here without effect.
void ignoreTrial(int) {}

// Whether the system takes a handler of the signal: a tool that runs the
// program (valgrind keeps a real-time signal) may refuse one while it
// reports the default action. The trial's own handler holds only for the
// moment between the two calls.
bool acceptsHandler(int signum, const struct sigaction& current) {
  // The pipe's handler is in place, which answers the question; a trial would displace it for a
  // moment.
  if (SignalPipe::routes(signum)) return true;
  struct sigaction trial {};
  trial.sa_handler = ignoreTrial;
  sigemptyset(&trial.sa_mask);
  // A failed sigaction changes nothing, so there is nothing to restore.
  if (::sigaction(signum, &trial, nullptr) != 0) return false;
  ::sigaction(signum, &current, nullptr);
  return true;
}

// Whether another part of the process (a profiler's SIGPROF, a tool loaded
// with the program) handles the signal already, or the system lets nobody.
bool handledElsewhere(int signum) {
  struct sigaction current {};
  // With a null new action the call just reads the current one; a signal it cannot read counts as
  // taken.
  if (::sigaction(signum, nullptr, &current) != 0) return true;
  // SIG_IGN counts as free, like SIG_DFL, and so do signals the pipe routes already: asking again
  // after registering does not lose them.
  if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN && !SignalPipe::routes(signum)) return true;
  return !acceptsHandler(signum, current);
}

}  // namespace

// The set reflects the moment of the call: a handler that another part installs later is not
// noticed, so such parts should come first.
ACE_Sig_Set UserDefHandlerTaskManager::getStopSignalSet() {
  ACE_Sig_Set signals;
  const auto add = [&signals](int signum) {
    if (!handledElsewhere(signum)) signals.sig_add(signum);
  };
  // The real-time signals need a loop of their own because glibc works out SIGRTMIN at run time,
  // which a constexpr table cannot hold.
  for (const int signum : kEndingSignals) add(signum);
  // SIGRTMIN is above those the C library keeps for its threads.
  for (int signum = SIGRTMIN; signum <= SIGRTMAX; ++signum) add(signum);
  return signals;
}

// Holds for the whole process: writing to a pipe or socket whose reader has gone then fails with
// EPIPE instead of ending the program.
bool UserDefHandlerTaskManager::ignoreSigPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

}  // namespace Quorvel
