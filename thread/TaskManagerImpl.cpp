/*
 * Keeps a manager's tasks in the order they were added, with an index by name and a count of tasks
 * in each state. addTask() makes the manager an observer of the task, and recordTaskState() then
 * moves a reporting task from one count to another. startTask() and stopTask() pass the order on
 * and note in the entry that it was issued. The counts add up to the number of tasks as long as
 * each change goes through recordTaskState().
 */
#include <quorvel/TaskManagerImpl>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TaskWithStateImpl>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(taskManagerLogger, "quorvel.thread.TaskManager")

namespace Quorvel {

TaskManagerImpl::TaskManagerImpl() { m_taskIndex.reserve(100); }

bool TaskManagerImpl::addTask(TaskHandle in_hTask, const char* name) {
  TraceScope trace(taskManagerLogger(), "TaskManagerImpl::addTask");
  if (getTaskState() != Task::STOPPED_STATE) {
    Assertion(false, "getTaskState() == Task::STOPPED_STATE", taskManagerLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (in_hTask.isNull()) {
    Assertion(false, "!in_hTask.isNull()", taskManagerLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // A null name becomes the empty one, which is a name like any other: a second task without a
  // name is refused.
  const std::string taskName = name != nullptr ? name : "";
  if (m_taskIndex.count(taskName) != 0) {
    QUORVEL_ERROR(taskManagerLogger(),
                  "adding a task to task manager. Task with name " << taskName << " already there");
    return false;
  }
  TaskData taskData;
  taskData.m_strName = taskName;
  taskData.m_hTask = in_hTask;
  // The entry starts from the task's state at the moment it is observed,
  // so it misses no change after it.
  if (!in_hTask->addTaskStateObserver(this, taskData.m_taskState)) {
    QUORVEL_ERROR(taskManagerLogger(), "TaskManager::addTask : failed to setTaskStateObserver on task " << taskName);
    return false;
  }
  QUORVEL_DEBUG(taskManagerLogger(), "Task Manager added Task " << taskName << " in state "
                                                                << Task::getStateString(taskData.m_taskState));
  // The task enters the counts, the index and the vector only once it is observed, so a refused
  // one leaves no trace in them.
  ++m_uiStateCountVector[taskData.m_taskState];
  // The size before the push is the position of the new entry, 0 for the first task. Positions
  // stay right because entries are not removed singly, only all together.
  m_taskIndex.emplace(taskName, m_taskVector.size());
  m_taskVector.push_back(std::move(taskData));
  return true;
}

void TaskManagerImpl::clearTasks() {
  Assertion(getTaskState() == Task::STOPPED_STATE, "getTaskState() == Task::STOPPED_STATE", taskManagerLogger(),
            QUORVEL_FILE, __LINE__);
  removeAllTasks();
}

std::vector<std::string> TaskManagerImpl::getTaskNames() const {
  std::vector<std::string> names;
  for (const TaskData& taskData : m_taskVector) names.push_back(taskData.m_strName);
  return names;
}

void TaskManagerImpl::removeAllTasks() {
  // The manager stops observing every task before the first one is let go, so none reports to it
  // while the entries disappear. The loop below gives the order of release, which clear() would
  // not promise.
  for (TaskData& taskData : m_taskVector) taskData.m_hTask->removeTaskStateObserver(this);
  // A task added later may still hold proxies into an earlier one (a network
  // interface's call legs post to the call engine as they go): last added,
  // first gone.
  while (!m_taskVector.empty()) m_taskVector.pop_back();
  m_taskIndex.clear();
  m_uiStateCountVector.fill(0);
}

// Takes in a task's report and answers its entry, or null when the name is unknown or the change
// is not legal; the counts then stay as they were. With counts 2 0 1 0, a change from STOPPED to
// STARTING makes them 1 1 1 0.
TaskManagerImpl::TaskData* TaskManagerImpl::recordTaskState(const char* name, Task::State state) {
  const Logger& logger = taskManagerLogger();
  QUORVEL_DEBUG(logger, "TaskManager state = " << Task::getStateString(getTaskState()));
  QUORVEL_DEBUG(logger, "m_uiStateCountVector=" << m_uiStateCountVector[0] << ' ' << m_uiStateCountVector[1] << ' '
                                                << m_uiStateCountVector[2] << ' ' << m_uiStateCountVector[3]);
  const auto found = m_taskIndex.find(name);
  if (found == m_taskIndex.end()) {
    QUORVEL_ERROR(logger, "Task manager failed to retrieve task with name " << name);
    return nullptr;
  }
  TaskData& taskData = m_taskVector[found->second];
  const Task::State current = taskData.m_taskState;
  QUORVEL_DEBUG(logger, name << " reporting " << Task::getStateString(current) << " --> "
                             << Task::getStateString(state));
  // Checked against the state last recorded here. A report of that same state passes too: the
  // counts come out unchanged, but the pending mark is still cleared.
  if (!TaskWithStateImpl::validateTaskStateChange(current, state)) {
    TaskWithStateImpl::logInvalidTaskChange(current, state, name, ERROR, logger);
    return nullptr;
  }
  // A count at 0 is not lowered, since an unsigned one would wrap round to a huge value.
  if (m_uiStateCountVector[current] > 0) {
    --m_uiStateCountVector[current];
  } else {
    Assertion(false, "m_uiStateCountVector[currentState] > 0", logger, QUORVEL_FILE, __LINE__);
  }
  ++m_uiStateCountVector[state];
  taskData.m_taskState = state;
  taskData.m_bStartReportPending = false;
  return &taskData;
}

bool TaskManagerImpl::startTask(TaskData& taskData) {
  // On failure the marks keep their former values, so only a start that was accepted counts as
  // issued.
  if (!taskData.m_hTask->start()) {
    QUORVEL_ERROR(taskManagerLogger(), "TaskManager::start : failed to start task " << taskData.m_strName);
    return false;
  }
  taskData.m_bStartIssued = true;
  // The task may have reported already while start() ran, and then the entry has left STOPPED and
  // no report is awaited. If it still says STOPPED, the first accepted report clears the mark.
  taskData.m_bStartReportPending = taskData.m_taskState == Task::STOPPED_STATE;
  return true;
}

bool TaskManagerImpl::stopTask(TaskData& taskData) {
  if (!taskData.m_hTask->stop()) {
    QUORVEL_ERROR(taskManagerLogger(), "TaskManager::stop : failed to stop task " << taskData.m_strName);
    return false;
  }
  // Set only after stop() has succeeded, as with a start.
  taskData.m_bStopIssued = true;
  return true;
}

}  // namespace Quorvel
