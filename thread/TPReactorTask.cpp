/*
 * Runs a reactor's event loop on a pool of threads, as many as the configuration asks for.
 * configure() reads the number, open() starts the threads, and each svc() stays in the loop until
 * the reactor ends it. The threads count themselves in m_uiThreadsInLoop under the state lock: the
 * first one in enters the event loop for the task, and the last one out leaves it and discards the
 * queue.
 */
#include <quorvel/TPReactorTask>

#include <string>

#include <ace/Guard_T.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/OS>
#include <quorvel/TaskReactorImplementation>
#include <quorvel/ThreadProfileTimer>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(tpReactorTaskLogger, "quorvel.thread.TPReactorTask")

namespace Quorvel {

TPReactorTask::TPReactorTask(ACE_Thread_Manager* threadManager, const TSHandle<ROConfiguration>& configuration,
                             const char* name)
    // The tasks' reactor takes a pool of threads in its event loop.
    : ReactorTaskImplBase(configuration, name, newTaskReactorImplementation()) {
  // A null manager leaves the task with the one it already has.
  if (threadManager != nullptr) setThreadManager(threadManager);
  configure(configuration);
}

TPReactorTask::~TPReactorTask() {
  TraceScope trace(tpReactorTaskLogger(), "TPReactorTask dtor");
  // Calls the base class directly, because this class's configure() refuses a null handle.
  ManageableTaskImplBase::configure(TSHandle<ROConfiguration>());
}

bool TPReactorTask::configure(const TSHandle<ROConfiguration>& configuration) {
  TraceScope trace(tpReactorTaskLogger(), "TPReactorTask::configure");
  if (configuration.isNull()) {
    Assertion::report("! in_hConfig.isNull()", tpReactorTaskLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!ManageableTaskImplBase::configure(configuration)) return false;
  int numThread = 1;
  // Checked while still signed: -1 cast to unsigned would ask for 4294967295 threads. A refused
  // number leaves m_uiNumThread as it was.
  if (configuration->getIntParameter(getNumThreadParamName(), numThread) && numThread < 1) {
    QUORVEL_ERROR(tpReactorTaskLogger(), getNumThreadParamName() << " parameter must be > 0");
    return false;
  }
  m_uiNumThread = static_cast<unsigned>(numThread);
  return true;
}

int TPReactorTask::open(void*) {
  TraceScope trace(tpReactorTaskLogger(), "TPReactorTask::open");
  QUORVEL_DEBUG(tpReactorTaskLogger(), "Starting TPReactorTask " << getTaskName() << " with " << m_uiNumThread
                                                                 << " thread(s)");
  // The threads run svc() from here on, perhaps before activate() returns, so the number of
  // threads must be settled by now.
  if (activate(THR_NEW_LWP | THR_JOINABLE, static_cast<int>(m_uiNumThread)) == -1) {
    QUORVEL_ERROR(tpReactorTaskLogger(), "Failed to open task");
    return -1;
  }
  return 0;
}

int TPReactorTask::svc() {
  TraceScope trace(tpReactorTaskLogger(), "TPReactorTask::svc");
  const TaskThreadScope taskThread(*this);
  const unsigned long threadId = OS::getCurrentThreadId();
  QUORVEL_DEBUG(tpReactorTaskLogger(), "Task " << getTaskName() << " has thread id " << threadId);
  {
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
    // The old value is tested, so only a thread that finds nobody in the loop enters it for the
    // task.
    if (m_uiThreadsInLoop++ == 0) enterEventLoop();
    // Started without a state change, as a shared task may be.
    if (getTaskState() == Task::STOPPED_STATE) {
      // Still under the lock, so a second thread that starts at the same time finds the state
      // already moved on and leaves it alone.
      setTaskState_i(Task::STARTING_STATE);
      setTaskState_i(Task::RUNNING_STATE);
    }
  }

  ThreadProfileTimer profileTimer;
  profileTimer.start();
  // Blocks for as long as the loop runs; the pool's threads are all in this call together and each
  // returns from it by itself.
  const int result = getReactor()->run_reactor_event_loop();
  profileTimer.stop();
  profileTimer.logStatistics(tpReactorTaskLogger(), std::string(getTaskName()) + " (thread=" +
                                                        std::to_string(threadId) + ") task time statistics");

  // The last thread out refuses later posts and deletes what is left.
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  // With two threads in the loop, the first out brings the count to 1 and touches nothing, as the
  // other still serves posts; the second brings it to 0. The refusal comes before the discard, or
  // a post in between could stay behind.
  if (--m_uiThreadsInLoop == 0) {
    leaveEventLoop();
    discardQueue();
  }
  return result;
}

int TPReactorTask::close(u_long flags) {
  TraceScope trace(tpReactorTaskLogger(), "TPReactorTask::close");
  return ReactorTaskImplBase::close(flags);
}

}  // namespace Quorvel
