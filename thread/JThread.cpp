/*
 * Runs a JRunnable on a thread spawned from an ACE thread manager and keeps a task state that
 * observers can follow. start() hands the new thread a pointer to m_thrFuncData, which holds the
 * runnable, the state and the observers. The runnable reports back through runnableRunning() and
 * runnableStopping(), while stop() and kill() come in from other threads, so the state changes
 * under one mutex. The JThread must outlive its thread, and the runnable and the observers may be
 * changed only while the state is STOPPED.
 */
#include <quorvel/JThread>

#include <algorithm>

#include <ace/Thread_Manager.h>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {
namespace {

ACE_THR_FUNC_RETURN runThread(void* data) {
  auto* const threadFuncData = static_cast<JThread::ThreadFuncData*>(data);
  if (threadFuncData == nullptr) {
    Assertion::report("in_pThreadFuncData != 0", Logger("quorvel.thread.JThread"), QUORVEL_FILE, __LINE__);
    return reinterpret_cast<ACE_THR_FUNC_RETURN>(-1);
  }
  TraceScope trace(threadFuncData->m_logger, "JThread::_JThread_thr_func");
  QUORVEL_DEBUG(threadFuncData->m_logger, "JRunnable '" << threadFuncData->getName() << "' starting");
  const unsigned long result = threadFuncData->m_pRunnable->run();
  // The runnable reports running and stopping but not stopped, so the thread does it once run()
  // has returned. After this the owner may replace the runnable.
  threadFuncData->newTaskState(Task::STOPPED_STATE);
  return reinterpret_cast<ACE_THR_FUNC_RETURN>(result);
}

}  // namespace

void JThread::ThreadFuncData::runnableRunning() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_jThreadState == Task::STARTING_STATE) {
    setStateLocked(Task::RUNNING_STATE);
    return;
  }
  // A stop that came before the body declared itself running wins.
  Assertion(m_jThreadState == Task::STOPPING_STATE, "m_jThreadState == Task::STOPPING_STATE", m_logger,
            QUORVEL_FILE, __LINE__);
}

void JThread::ThreadFuncData::runnableStopping() {
  TraceScope trace(m_logger, "JThread::ThreadFuncData::runnableStopping");
  newTaskState(Task::STOPPING_STATE);
}

Task::State JThread::ThreadFuncData::getState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_jThreadState;
}

void JThread::ThreadFuncData::newTaskState(Task::State state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  setStateLocked(state);
}

// Tells terminate() whether the runnable still has to be asked. In STOPPING only again == true
// (kill) gets through; in STOPPED nothing does. Check and change share one lock, so of two stop()
// calls at once just one reaches the runnable.
bool JThread::ThreadFuncData::enterStopping(bool again) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_jThreadState == Task::STOPPED_STATE) return false;
  if (m_jThreadState == Task::STOPPING_STATE && !again) return false;
  setStateLocked(Task::STOPPING_STATE);
  return true;
}

// Observers hear each real change under the lock, so two threads changing
// the state never tell them in the wrong order.
void JThread::ThreadFuncData::setStateLocked(Task::State state) {
  TraceScope trace(m_logger, "JThread::ThreadFuncData::newTaskState");
  if (m_jThreadState == state) return;
  m_jThreadState = state;
  // Called with m_mutex held, which is not recursive: an observer that asks this JThread for its
  // state from here would deadlock.
  for (const auto& observer : m_observers) observer->newTaskState(getName(), state);
}

JThread::JThread(JRunnable* runnable, ACE_Thread_Manager& threadManager)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.thread.JThread")),
      m_thrFuncData(getLogger()),
      m_threadManager(threadManager) {
  TraceScope trace(getLogger(), "JThread ctor");
  takeRunnable(runnable);
}

JThread::~JThread() {
  TraceScope trace(getLogger(), "JThread dtor");
  Assertion(getTaskState() == Task::STOPPED_STATE, "getTaskState() == Task::STOPPED_STATE", getLogger(),
            QUORVEL_FILE, __LINE__);
}

void JThread::takeRunnable(JRunnable* runnable) {
  // The runnable held before is let go here, which is why setRunnable() demands the STOPPED state:
  // a running thread would still be using it.
  m_thrFuncData.m_pRunnable.reset(runnable);
  getLogger().clearLoggingIds();
  if (runnable == nullptr) return;
  getLogger().addLoggingId(runnable->getName());
  runnable->setRunningObserver(&m_thrFuncData);
}

void JThread::setRunnable(JRunnable* runnable) {
  TraceScope trace(getLogger(), "JThread::setRunnable");
  Assertion(getTaskState() == Task::STOPPED_STATE, "getTaskState() == Task::STOPPED_STATE", getLogger(),
            QUORVEL_FILE, __LINE__);
  takeRunnable(runnable);
}

bool JThread::start() {
  TraceScope trace(getLogger(), "JThread::start");
  if (!m_thrFuncData.m_pRunnable) {
    Assertion::report("! m_thrFuncData.m_pRunnable.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Set before the spawn, since the new thread may report itself running before spawn() returns,
  // and runnableRunning() moves to RUNNING only from STARTING.
  m_thrFuncData.newTaskState(Task::STARTING_STATE);
  m_iGroupId = m_threadManager.spawn(runThread, &m_thrFuncData);
  if (m_iGroupId != -1) return true;
  // No thread will ever report STOPPED for us.
  QUORVEL_ERROR(getLogger(), "JThread::start : cannot spawn the thread of JRunnable " << getTaskName());
  m_thrFuncData.newTaskState(Task::STOPPED_STATE);
  return false;
}

bool JThread::terminate(bool again) {
  // Nothing left to ask counts as success, so stopping a stopped thread returns true.
  if (!m_thrFuncData.enterStopping(again)) return true;
  return m_thrFuncData.m_pRunnable->terminate();
}

bool JThread::stop() {
  TraceScope trace(getLogger(), "JThread::stop");
  return terminate(false);
}

bool JThread::kill() {
  TraceScope trace(getLogger(), "JThread::kill");
  return terminate(true);
}

bool JThread::waitUntilDone() {
  TraceScope trace(getLogger(), "JThread::waitUntilDone");
  // The group id is -1 after a failed spawn, so there is no thread to wait for.
  if (m_iGroupId == -1) return true;
  return m_threadManager.wait_grp(m_iGroupId) != -1;
}

Task::State JThread::getTaskState() const { return m_thrFuncData.getState(); }

const char* JThread::getTaskName() const { return m_thrFuncData.getName(); }

bool JThread::addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) {
  if (getTaskState() != Task::STOPPED_STATE) {
    Assertion::report("getTaskState() == Task::STOPPED_STATE", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Added without the mutex: in the STOPPED state no thread is walking the list. For the same
  // reason the state handed back is a constant.
  m_thrFuncData.m_observers.push_back(observer);
  currentState = Task::STOPPED_STATE;
  return true;
}

bool JThread::removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) {
  if (getTaskState() != Task::STOPPED_STATE) {
    Assertion::report("getTaskState() == Task::STOPPED_STATE", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  auto& observers = m_thrFuncData.m_observers;
  // Observers are matched by address, and only the first match goes: one added twice must be
  // removed twice.
  const auto found =
      std::find_if(observers.begin(), observers.end(), [&](const auto& o) { return o.get() == observer.get(); });
  if (found == observers.end()) return false;
  observers.erase(found);
  return true;
}

}  // namespace Quorvel
