/*
 * Runs the reactor's event loop on the task's thread. The thread id is published and method-object
 * processing is switched on before the loop, and both are undone after it. onSvcEntry runs last
 * before the loop, onSvcExit once the teardown is over.
 */
#include <quorvel/ReactorTaskImpl>

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/OS>
#include <quorvel/ThreadProfileTimer>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(reactorTaskLogger, "quorvel.thread.ReactorTaskImpl")

namespace Quorvel {

ReactorTaskImpl::ReactorTaskImpl(const char* name) : ReactorTaskImplBase(name, nullptr) {}

ReactorTaskImpl::ReactorTaskImpl(const TSHandle<ROConfiguration>& configuration, const char* name,
                                 ACE_Reactor_Impl* implementation)
    : ReactorTaskImplBase(configuration, name, implementation) {}

ReactorTaskImpl::~ReactorTaskImpl() { TraceScope trace(reactorTaskLogger(), "ReactorTaskImpl dtor"); }

int ReactorTaskImpl::svc() {
  TraceScope trace(reactorTaskLogger(), "ReactorTaskImpl::svc");
  const TaskThreadScope taskThread(*this);
  setTaskState(Task::STARTING_STATE);
  const unsigned long threadId = OS::getCurrentThreadId();
  setReactorThreadId(threadId);
  QUORVEL_DEBUG(reactorTaskLogger(), "Task " << getTaskName() << " has thread id " << threadId);
  // Makes this thread the reactor's owner and lets processMethodObject drain the queue; without it
  // that method could return at once and leave requests lying.
  enterEventLoop();
  ThreadProfileTimer profileTimer;
  profileTimer.start();
  bindConfigCache();
  onSvcEntry();

  const int result = getReactor()->run_reactor_event_loop();

  leaveEventLoop();
  discardQueue();
  // An empty value stands for no thread, and getThreadT(0) hands it out from here on.
  setReactorThreadId(Fallible<unsigned long>());
  onSvcExit();

  profileTimer.stop();
  profileTimer.logStatistics(reactorTaskLogger(), std::string(getTaskName()) + " ReactorTaskImpl time statistics");
  return result;
}

}  // namespace Quorvel
