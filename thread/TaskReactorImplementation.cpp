#include <quorvel/TaskReactorImplementation>

#include <cstdint>

#include <ace/ACE.h>
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Reactor.h>

#include <quorvel/OS>

namespace Quorvel {
namespace {

// Every descriptor the process may come to hold.
std::size_t taskReactorSize() {
  const std::uint64_t ceiling = OS::openFileCeiling();
  return ceiling > 0 ? static_cast<std::size_t>(ceiling) : static_cast<std::size_t>(ACE::max_handles());
}

}  // namespace

ACE_Reactor_Impl* newTaskReactorImplementation() {
  // Its open sets the soft open-file limit to its size: the limit is the
  // operator's, or the program's to raise.
  const OS::OpenFileLimitKept kept;
  // Its wait goes on after a signal (epoll_wait ends with EINTR whenever a
  // handler runs on the thread, or the process is stopped and continued):
  // without the restart, the event loop would end for good. No signal
  // handler or timer queue of its own, a notification pipe, no signal
  // masking.
  return new ACE_Dev_Poll_Reactor(taskReactorSize(), true, nullptr, nullptr, 0, nullptr, 0);
}

bool reopenTaskReactor(ACE_Reactor& reactor) {
  const OS::OpenFileLimitKept kept;
  return reactor.open(taskReactorSize(), true) == 0;
}

}  // namespace Quorvel
