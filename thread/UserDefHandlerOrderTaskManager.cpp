/*
 * Starts a manager's tasks one after another in the order of m_taskVector and stops them from the
 * back. The first step comes from onSvcEntry or handleMOCallStop; after that the tasks' own state
 * reports drive newTaskState_i, which calls startNextTask or stopNextTask according to the
 * manager's state. The flags m_bStartIssued and m_bStopIssued mark how far each direction has
 * come.
 */
#include <quorvel/UserDefHandlerOrderTaskManager>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(orderTaskManagerLogger, "quorvel.thread.TaskManager")

namespace Quorvel {

// False when a task refuses to start, but also when none was left to start.
bool UserDefHandlerOrderTaskManager::startNextTask() {
  bool started = false;
  for (TaskData& taskData : m_taskVector) {
    if (taskData.m_bStartIssued) continue;
    if (!startTask(taskData)) return false;
    started = true;
    // A task still starting ends the round; its RUNNING report lets newTaskState_i go on from
    // there. With A running at once and B not, one call starts both and leaves C for B's report.
    if (taskData.m_taskState != Task::RUNNING_STATE) break;
    // It was running already: on with the next one.
    if (allTasksIn(Task::RUNNING_STATE)) setTaskState(Task::RUNNING_STATE);
  }
  return started;
}

bool UserDefHandlerOrderTaskManager::stopNextTask() {
  TraceScope trace(orderTaskManagerLogger(), "UserDefHandlerOrderTaskManager::stopNextTask");
  for (auto taskData = m_taskVector.rbegin(); taskData != m_taskVector.rend(); ++taskData) {
    const std::string& name = taskData->m_strName;
    if (!taskData->needsStop()) {
      QUORVEL_DEBUG(orderTaskManagerLogger(), "Task " << name << " does not need to be stopped");
    } else if (taskData->m_bStopIssued) {
      QUORVEL_DEBUG(orderTaskManagerLogger(), "Stop already issued for task " << name);
    } else {
      QUORVEL_DEBUG(orderTaskManagerLogger(), "Stopping task " << name);
      return stopTask(*taskData);
    }
  }
  return false;
}

void UserDefHandlerOrderTaskManager::onSvcEntry() {
  TraceScope trace(orderTaskManagerLogger(), "UserDefHandlerOrderTaskManager::onSvcEntry");
  Assertion(!m_taskVector.empty(), "!m_taskVector.empty()", orderTaskManagerLogger(), QUORVEL_FILE, __LINE__);
  // The vector is not empty, so false means a refusal; stop() also takes back the tasks started
  // before it.
  if (!startNextTask()) stop();
}

void UserDefHandlerOrderTaskManager::handleMOCallStop() {
  TraceScope trace(orderTaskManagerLogger(), "UserDefHandlerOrderTaskManager::handleMOCallStop");
  configureTraceShutdown();
  // With no task to stop there is no report to wait for, so the stop is completed here.
  if (m_taskVector.empty() || !stopNextTask()) stopCompleted();
}

void UserDefHandlerOrderTaskManager::handleMOCallKill() {
  TraceScope trace(orderTaskManagerLogger(), "UserDefHandlerOrderTaskManager::handleMOCallKill");
  configureTraceShutdown();
  // Issues the stops back to back instead of waiting for a report between them, until stopNextTask
  // answers false.
  while (stopNextTask()) {
  }
  completeStopIfAllStopped();
}

MOCallStatus UserDefHandlerOrderTaskManager::newTaskState_i(const char* name, Task::State state) {
  TraceScope trace(orderTaskManagerLogger(), "UserDefHandlerOrderTaskManager::newTaskState_i");
  if (recordTaskState(name, state) == nullptr) return MOCALL_SUCCESS;
  switch (getTaskState()) {
    case Task::STOPPED_STATE:
      Assertion(false, "getTaskState() != Task::STOPPED_STATE", orderTaskManagerLogger(), QUORVEL_FILE, __LINE__);
      break;
    case Task::STARTING_STATE:
      if (state == Task::RUNNING_STATE) {
        if (allTasksIn(Task::RUNNING_STATE)) {
          setTaskState(Task::RUNNING_STATE);
        } else if (!startNextTask()) {
          // The next task refused to start.
          stop();
        }
      } else if (state != Task::STARTING_STATE) {
        // STOPPING or STOPPED while the manager still starts: the task gave up.
        stopOnFailedStart();
      }
      break;
    case Task::RUNNING_STATE: stopWhenNoTaskRuns(); break;
    case Task::STOPPING_STATE:
      if (state == Task::STOPPED_STATE && allTasksIn(Task::STOPPED_STATE)) {
        stopCompleted();
      } else {
        stopNextTask();
      }
      break;
  }
  return MOCALL_SUCCESS;
}

}  // namespace Quorvel
