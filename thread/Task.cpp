#include <quorvel/Task>

#include <cerrno>

#include <ace/Method_Request.h>
#include <ace/OS_NS_string.h>

#include <quorvel/ActivationQueue>
#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(taskLogger, "quorvel.thread.Task")

namespace Quorvel {

const char* Task::getStateString(State state) {
  switch (state) {
    case STOPPED_STATE: return "STOPPED";
    case STARTING_STATE: return "STARTING";
    case RUNNING_STATE: return "RUNNING";
    case STOPPING_STATE: return "STOPPING";
  }
  QUORVEL_ERROR(taskLogger(), "Invalid task state " << static_cast<int>(state));
  return "???";
}

bool Task::enqueue(ActivationQueue& queue, ACE_Method_Request* request, const char* name) {
  // The error number is taken before anything else can change it.
  return queue.enqueue(request) >= 0 || dropRefused(request, name, errno);
}

bool Task::dropRefused(ACE_Method_Request* request, const char* name, int error) {
  delete request;
  // The queue's own answer, not its state read again: a start on another
  // thread may be activating it meanwhile.
  if (error != ESHUTDOWN) {
    QUORVEL_ERROR(taskLogger(), "failed to enqueue method object : " << ACE_OS::strerror(error) << " : "
                                                                     << (name != nullptr ? name : ""));
    return false;
  }
  QUORVEL_DEBUG(taskLogger(),
                "failed to enqueue method object : queue is NOT in the activated state. Task is probably stopped");
  return true;
}

}  // namespace Quorvel
