/*
 * Holds the table of legal task state changes and logs the illegal ones.
 */
#include <quorvel/TaskWithStateImpl>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(taskWithStateLogger, "quorvel.thread.TaskWithState")

namespace Quorvel {

bool TaskWithStateImpl::validateTaskStateChange(Task::State from, Task::State to) {
  // Rows: from; columns: to (STOPPED, STARTING, RUNNING, STOPPING).
  static const bool legal[4][4] = {
      {true, true, true, false},
      {true, true, true, true},
      {true, false, true, true},
      {true, false, false, true},
  };
  // Both values index the table, so both are checked first. A bad former state is reported as a
  // broken assumption, a bad new one is only refused.
  if (from < Task::STOPPED_STATE || from > Task::STOPPING_STATE) {
    Assertion(false, "0", taskWithStateLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (to < Task::STOPPED_STATE || to > Task::STOPPING_STATE) return false;
  // RUNNING to STARTING reads row 2, column 1, and is refused; RUNNING to STOPPING reads column 3
  // and is legal. Staying in the same state is legal in every row.
  return legal[from][to];
}

void TaskWithStateImpl::logInvalidTaskChange(Task::State from, Task::State to, const char* taskName, LogLevel level,
                                             const Logger& logger) {
  // Without a name the message drops its prefix, as a null pointer can't be streamed.
  if (taskName != nullptr) {
    QUORVEL_LOG(logger, level,
                taskName << " : invalid task state change : " << Task::getStateString(from) << " --> "
                         << Task::getStateString(to));
  } else {
    QUORVEL_LOG(logger, level,
                "Invalid task state change : " << Task::getStateString(from) << " --> " << Task::getStateString(to));
  }
}

}  // namespace Quorvel
