/*
 * Runs a body, run_i(), on the calling thread and moves the task state through STARTING, STOPPING
 * and STOPPED around it. newTaskState() passes RUNNING and STOPPING on to the running observer,
 * and no other state. terminate() only sets a flag, so a body that does not look at it runs on to
 * its own end.
 */
#include <quorvel/JRunnableImpl>

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/ThreadProfileTimer>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(runnableLogger, "quorvel.thread.JRunnableImpl")

namespace Quorvel {

unsigned long JRunnableImpl::run() {
  TraceScope trace(runnableLogger(), "JRunnableImpl::run");
  // Refuses a run that would overlap another one; 4294967295 is the result that tells the caller
  // so.
  if (m_taskState != Task::STOPPED_STATE) {
    Assertion::report("m_taskState == Task::STOPPED_STATE", runnableLogger(), QUORVEL_FILE, __LINE__);
    return 4294967295UL;
  }
  newTaskState(Task::STARTING_STATE);

  ThreadProfileTimer profileTimer;
  profileTimer.start();
  const unsigned long result = run_i();
  profileTimer.stop();
  profileTimer.logStatistics(runnableLogger(), std::string(getName()) + " JRunnampleImpl time statistics");

  newTaskState(Task::STOPPING_STATE);
  newTaskState(Task::STOPPED_STATE);
  // Cleared after the body and not before it, so a terminate() that comes ahead of run() is still
  // there for run_i().
  m_bTerminationRequested = false;
  return result;
}

bool JRunnableImpl::terminate() {
  TraceScope trace(runnableLogger(), "JRunnableImpl::terminate");
  QUORVEL_DEBUG(runnableLogger(), "JRunnableImpl::terminate : temination requested for JRunnable " << getName());
  m_bTerminationRequested = true;
  return true;
}

bool JRunnableImpl::setRunningObserver(LimitedObjPtr<RunningObserver> observer) {
  TraceScope trace(runnableLogger(), "JRunnableImpl::setRunningObserver");
  if (m_taskState != Task::STOPPED_STATE) {
    Assertion::report("m_taskState == Task::STOPPED_STATE", runnableLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  m_pRunningObserver = observer;
  return true;
}

void JRunnableImpl::newTaskState(Task::State state) {
  TraceScope trace(runnableLogger(), "JRunnableImpl::newTaskState");
  // The exchange yields the old state, so setting a state twice informs the observer once.
  if (m_taskState.exchange(state) == state) return;
  if (m_pRunningObserver) {
    if (state == Task::RUNNING_STATE) m_pRunningObserver->runnableRunning();
    if (state == Task::STOPPING_STATE) m_pRunningObserver->runnableStopping();
  }
  QUORVEL_DEBUG(runnableLogger(), getName() << " state = " << Task::getStateString(state));
}

}  // namespace Quorvel
