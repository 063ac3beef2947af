/*
 * Holds a task's name and state and tells observers of each state change. One recursive lock
 * covers the observer list and the state, so an observer joins the list and learns the current
 * state in one step, with no change slipping in between.
 */
#include <quorvel/ManageableTaskManageableImpl>

#include <algorithm>

#include <ace/Guard_T.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

QUORVEL_FILE_LOGGER(manageableTaskLogger, "quorvel.thread.ManageableTask")

namespace Quorvel {

ManageableTaskManageableImpl::ManageableTaskManageableImpl() : ManageableTaskManageableImpl(nullptr) {}

ManageableTaskManageableImpl::ManageableTaskManageableImpl(const char* name) { setTaskName(name); }

ManageableTaskManageableImpl::~ManageableTaskManageableImpl() {
  TraceScope trace(manageableTaskLogger(), "ManageableTaskManageableImpl dtor", manageableTaskLogger().getLogLevel());
}

void ManageableTaskManageableImpl::setTaskName(const char* name) {
  // A null name, which the default constructor passes, is replaced by the text of a UUID; an empty
  // string is kept as it is.
  m_strTaskName = name != nullptr ? std::string(name) : std::string(UUID());
}

bool ManageableTaskManageableImpl::addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer,
                                                        Task::State& currentState) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_stateLock);
  if (observer.isNull()) {
    Assertion(false, "! in_pStateObserver.isNull()", manageableTaskLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Duplicates are not looked for: an observer added twice is told twice and takes two removals,
  // as each removal erases the first match alone.
  m_observers.push_back(observer.get());
  currentState = getTaskState();
  return true;
}

bool ManageableTaskManageableImpl::removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_stateLock);
  const auto found = std::find(m_observers.begin(), m_observers.end(), observer.get());
  if (found == m_observers.end()) return false;
  m_observers.erase(found);
  return true;
}

void ManageableTaskManageableImpl::setTaskState(Task::State state) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(m_stateLock);
  setTaskState_i(state);
}

void ManageableTaskManageableImpl::setTaskState_i(Task::State state) {
  TraceScope trace(manageableTaskLogger(), "ManageableTaskManageableImpl::setTaskState_i");
  if (state == getTaskState()) return;
  // Stored before anyone is told, so an observer that asks for the state gets the new one. An
  // observer added while the others are told is not in the copy and misses this change.
  storeTaskState(state);
  // A copy: an observer may remove itself while it is told.
  const std::vector<TaskStateObserver*> observers(m_observers);
  for (TaskStateObserver* observer : observers) observer->newTaskState(getTaskName(), state);
  QUORVEL_DEBUG(manageableTaskLogger(), getTaskName() << " state = " << Task::getStateString(state));
}

}  // namespace Quorvel
