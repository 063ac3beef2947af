/*
 * A reactor task that reports itself running as soon as its thread enters service, with no
 * start-up work in between, and that can put its work results into words.
 */
#include <quorvel/WorkerTask>

namespace Quorvel {

WorkerTask::WorkerTask(const char* name) : StaticReactorTaskImpl(name) {}

WorkerTask::WorkerTask(const TSHandle<ROConfiguration>& configuration, const char* name)
    : StaticReactorTaskImpl(configuration, name) {}

void WorkerTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

const char* WorkerTask::getWorkResultString(WorkResult result) {
  switch (result) {
    case WORK_SUCCESS: return "WORK_SUCCESS";
    case WORK_FAILURE: return "WORK_FAILURE";
    case WORK_TIMEOUT: return "WORK_TIMEOUT";
    case WORK_TASK_INTERNAL_ERROR: return "WORK_TASK_INTERNAL_ERROR";
  }
  // Reached by a value outside the enumerators above.
  return "???";
}

}  // namespace Quorvel
