/*
 * Lets several users share one task by counting starts and stops. The first start runs start_i,
 * and the stop that brings the two counts level runs stop_i or kill_i. A task that is stopping
 * gets back to STOPPED_STATE only through waitUntilDone, so unless m_bWaitOnLastStop makes the
 * last stop call it, a user must, or later starts keep waiting.
 */
#include <quorvel/SharedTaskImpl>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(sharedTaskLogger, "quorvel.thread.SharedTask")

namespace Quorvel {
namespace {

// Hands the condition back so that a caller can report a breach and leave in one test.
bool check(bool condition, const char* text, int line) {
  if (!condition) Assertion::report(text, sharedTaskLogger(), QUORVEL_FILE, line);
  return condition;
}

}  // namespace

SharedTaskImpl::SharedTaskImpl(bool waitOnLastStop) : m_bWaitOnLastStop(waitOnLastStop) {}

SharedTaskImpl::~SharedTaskImpl() {
  check(m_taskState == Task::STOPPED_STATE, "m_taskState == Task::STOPPED_STATE", __LINE__);
}

// The first start runs without the lock so that a failure can be told to
// the starters who waited on it; they fail with it, and the count goes back
// to 0 so that a later start tries afresh.
bool SharedTaskImpl::start() {
  TraceScope trace(sharedTaskLogger(), "SharedTaskImpl::start");
  std::unique_lock<std::mutex> lock(m_mutex);
  // Read before the wait: if it was 0 and is 1 afterwards, the start waited on has failed. A
  // starter that arrives later reads 1 and makes its own attempt.
  const unsigned failuresBefore = m_uiFailedStarts;
  m_changed.wait(lock, [this] {
    return m_taskState != Task::STOPPING_STATE && m_taskState != Task::STARTING_STATE;
  });
  if (m_uiFailedStarts != failuresBefore) return false;
  if (m_uiNumStart == 0) {
    if (!check(m_taskState == Task::STOPPED_STATE, "m_taskState == Task::STOPPED_STATE", __LINE__)) return false;
    m_uiNumStart = 1;
    // Set before the lock is released, so that other starters and stoppers wait while start_i
    // runs.
    m_taskState = Task::STARTING_STATE;
    lock.unlock();
    const bool started = start_i();
    lock.lock();
    if (started) {
      m_taskState = Task::RUNNING_STATE;
    } else {
      m_taskState = Task::STOPPED_STATE;
      m_uiNumStart = 0;
      ++m_uiFailedStarts;
    }
    m_changed.notify_all();
    return started;
  }
  if (!check(m_taskState == Task::RUNNING_STATE, "m_taskState == Task::RUNNING_STATE", __LINE__)) return false;
  ++m_uiNumStart;
  return true;
}

bool SharedTaskImpl::stop() {
  TraceScope trace(sharedTaskLogger(), "SharedTaskImpl::stop");
  return stopOrKill(false);
}

bool SharedTaskImpl::kill() {
  TraceScope trace(sharedTaskLogger(), "SharedTaskImpl::kill");
  return stopOrKill(true);
}

bool SharedTaskImpl::stopOrKill(bool kill) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_taskState != Task::STARTING_STATE; });
  if (!check(m_uiNumStop <= m_uiNumStart, "m_uiNumStop <= m_uiNumStart", __LINE__)) return false;
  // Nothing is left to stop: there was no start, or the last stop has already been made. That is a
  // success unless the task is still running.
  if (m_uiNumStop == m_uiNumStart) {
    return check(m_taskState != Task::RUNNING_STATE, "m_taskState != Task::RUNNING_STATE", __LINE__);
  }
  // After three starts, the first two stops make the count 1 and 2 and return with the task
  // running; the third makes it 3 and goes on to shut down.
  if (++m_uiNumStop != m_uiNumStart) return true;
  m_taskState = Task::STOPPING_STATE;
  // Unlike start_i, these run with the lock held, and it is not recursive: they must not call a
  // method here that takes it.
  bool result = kill ? kill_i() : stop_i();
  lock.unlock();
  // The wait stands first so that it happens even when the stop failed; the other way round, &&
  // would skip it.
  if (m_bWaitOnLastStop) result = waitUntilDone() && result;
  return result;
}

bool SharedTaskImpl::waitUntilDone() {
  TraceScope trace(sharedTaskLogger(), "SharedTaskImpl::waitUntilDone");
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_taskState == Task::STOPPED_STATE) return true;
  if (m_taskState != Task::RUNNING_STATE && m_taskState != Task::STOPPING_STATE) {
    QUORVEL_ERROR(sharedTaskLogger(),
                  Task::getStateString(m_taskState) << " : invalid state in " << "SharedTaskImpl::waitUntilDone");
    return false;
  }
  // One thread does the real wait; the others return true once it is over, whatever its result.
  if (m_bWaiting) {
    m_changed.wait(lock, [this] { return m_taskState == Task::STOPPED_STATE; });
    return true;
  }
  m_bWaiting = true;
  lock.unlock();
  // Called without the lock, so that stops can still come in and end a running task.
  const bool result = waitUntilDone_i();
  lock.lock();
  m_taskState = Task::STOPPED_STATE;
  m_uiNumStart = m_uiNumStop = 0;
  m_bWaiting = false;
  m_changed.notify_all();
  return result;
}

// Observers may change only in STOPPED_STATE; otherwise the caller returns false and its _i method
// is not called.
bool SharedTaskImpl::observersMayChange() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return check(m_taskState == Task::STOPPED_STATE, "m_taskState == Task::STOPPED_STATE", __LINE__);
}

bool SharedTaskImpl::addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) {
  return observersMayChange() && addTaskStateObserver_i(observer, currentState);
}

bool SharedTaskImpl::removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) {
  return observersMayChange() && removeTaskStateObserver_i(observer);
}

}  // namespace Quorvel
