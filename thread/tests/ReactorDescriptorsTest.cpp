// Every kind of task's reactor in the process it shares: made while the
// process's descriptors are numbered past FD_SETSIZE (1,024), as the
// gateway's are under many calls once it has raised its open-file limit
// (its own descriptors and those of its handlers are all past it), made
// under an open-file limit it must leave alone, and waiting when a signal
// interrupts its wait.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/DualThreadTaskImpl>
#include <quorvel/ParameterHashMap>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TPReactorTask>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/DescriptorLimit.h"
#include "quorvel-testing/HeldDescriptors.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

// Reads a byte from its descriptor, and tells it did. It outlives the
// task's threads: a reactor thread may still be leaving its upcall.
class ReadingHandler : public ACE_Event_Handler {
public:
  int handle_input(ACE_HANDLE handle) override {
    char byte = 0;
    if (::read(handle, &byte, 1) == 1) m_read.open();
    return 0;
  }
  Gate& read() { return m_read; }

private:
  Gate m_read;
};

// A socket numbered past FD_SETSIZE, whose reading end is registered with
// the reactor, wakes the handler.
void expectAHandlerPastFdSetSizeWoken(ACE_Reactor& reactor, ReadingHandler& handler) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  EXPECT_GT(pair[0], 1024);
  EXPECT_EQ(0, reactor.register_handler(pair[0], &handler, ACE_Event_Handler::READ_MASK));
  EXPECT_EQ(1, ::write(pair[1], "x", 1));
  EXPECT_TRUE(handler.read().wait());
  reactor.remove_handler(pair[0], ACE_Event_Handler::READ_MASK | ACE_Event_Handler::DONT_CALL);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The task runs a request, a timer and a handler of a socket numbered past
// FD_SETSIZE, then stops.
template <class Kind, class... Arguments>
void expectServedPastFdSetSize(Arguments&&... arguments) {
  ReadingHandler handler;
  RunningTask<Kind> task(std::forward<Arguments>(arguments)...);
  // A thread-pool reactor task reads RUNNING only when started as a shared
  // task: the request tells that it runs.
  ASSERT_TRUE(task.start());
  Gate ran;
  ASSERT_TRUE(task.enqueue(newMO([&ran] { ran.open(); }), "request"));
  EXPECT_TRUE(ran.wait());

  CountingProcessor::Counts counts;
  ASSERT_NE(-1, task.scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), ACE_Time_Value::zero, 0));
  EXPECT_TRUE(counts.deleted.wait());
  EXPECT_EQ(1, counts.callsBeforeDeletion);

  expectAHandlerPastFdSetSizeWoken(*task.getReactor(), handler);
  EXPECT_TRUE(task.stopAndWait());
}

TSHandle<ROConfiguration> twoThreads() {
  auto* parameters = new ParameterHashMap;
  parameters->setParameter(TPReactorTask::getNumThreadParamName(), ParameterValue(2));
  return TSHandle<ROConfiguration>(parameters);
}

}  // namespace

// The static reactor is made with the first static-reactor task of the
// process: the suite runs alone in its process (ctest), so here.
TEST(ReactorPastFdSetSize, EveryTaskKindServesRequestsTimersAndHandlers) {
  const HeldDescriptors held;
  if (!held.holding()) GTEST_SKIP() << "the open-file limit leaves no room for the descriptors held";
  {
    SCOPED_TRACE("reactor task");
    expectServedPastFdSetSize<ReactorTaskImpl>("reactor past FD_SETSIZE");
  }
  {
    SCOPED_TRACE("thread-pool reactor task");
    expectServedPastFdSetSize<TPReactorTask>(nullptr, twoThreads(), "pool past FD_SETSIZE");
  }
  {
    SCOPED_TRACE("dual-thread task");
    expectServedPastFdSetSize<DualThreadTaskImpl>("dual past FD_SETSIZE");
  }
  {
    SCOPED_TRACE("static-reactor task");
    expectServedPastFdSetSize<StaticReactorTaskImpl>("static past FD_SETSIZE");
  }
}

// The gateway makes its first reactor (the static one, for its stop
// signals) before it raises its open-file limit from the usual 1,024: that
// reactor takes the descriptors past it all the same.
TEST(ReactorPastFdSetSize, AReactorMadeBeforeTheLimitIsRaisedTakesDescriptorsPastTheOldOne) {
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_cur < 2200 || saved.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no open-file limit to lower and raise";
  rlimit lowered = saved;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &lowered));
  ReadingHandler handler;
  RunningReactorTask task("made under 1,024");
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_TRUE(task.startAndWaitRunning());
  {
    const HeldDescriptors held;
    ASSERT_TRUE(held.holding());
    expectAHandlerPastFdSetSizeWoken(*task.getReactor(), handler);
  }
  EXPECT_TRUE(task.stopAndWait());
}

// ---------------------------------------------------------------- the process around the reactor

namespace {

// A task of each kind, started and stopped; the dual-thread task opens a
// fresh reactor at each stop, and the first static-reactor task of the
// process makes the static reactor.
void runEveryTaskKind() {
  {
    RunningTask<ReactorTaskImpl> task("reactor under a limit");
    EXPECT_TRUE(task.startAndWaitRunning());
    EXPECT_TRUE(task.stopAndWait());
  }
  {
    RunningTask<TPReactorTask> task(nullptr, twoThreads(), "pool under a limit");
    EXPECT_TRUE(task.start());
    EXPECT_TRUE(task.stopAndWait());
  }
  {
    RunningTask<DualThreadTaskImpl> task("dual under a limit");
    for (int run = 0; run < 2; ++run) {
      EXPECT_TRUE(task.startAndWaitRunning());
      EXPECT_TRUE(task.stopAndWait());
    }
  }
  {
    RunningTask<StaticReactorTaskImpl> task("static under a limit");
    EXPECT_TRUE(task.startAndWaitRunning());
    EXPECT_TRUE(task.stopAndWait());
  }
}

}  // namespace

// The open-file limit is the operator's, or the program's to raise once
// (OS::raiseOpenFileLimit): opening a reactor changes it neither way. The
// suite runs alone in its process (ctest), so the static reactor is made
// here, first.
TEST(TaskReactor, OpeningOneLeavesTheOpenFileLimitAlone) {
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "no room under the hard limit";
  const DescriptorLimit lowered(1024);
  ASSERT_TRUE(lowered.set());
  runEveryTaskKind();
  rlimit after{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &after));
  EXPECT_EQ(1024u, after.rlim_cur) << "the hard limit is " << saved.rlim_max;
  EXPECT_EQ(saved.rlim_max, after.rlim_max);
}

namespace {

void onInterruption(int) {}

// The threads of the process waiting in epoll_wait: the reactors' waits.
std::vector<pid_t> threadsInEpollWait() {
  std::vector<pid_t> found;
  DIR* threads = ::opendir("/proc/self/task");
  if (threads == nullptr) return found;
  while (const dirent* entry = ::readdir(threads)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream call(std::string("/proc/self/task/") + entry->d_name + "/syscall");
    long number = -1;
    if (call >> number && (number == SYS_epoll_wait || number == SYS_epoll_pwait)) {
      found.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
  }
  ::closedir(threads);
  return found;
}

// A handled signal for every thread of the process in epoll_wait, as a
// signal handled on a reactor thread, a stop and continue (SIGSTOP, SIGCONT)
// or a debugger attaching make its wait end with EINTR; false when no
// thread came to wait there.
bool interruptEveryEpollWait() {
  struct sigaction action {};
  action.sa_handler = onInterruption;
  // A restart flag changes nothing: epoll_wait never restarts.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGURG, &action, &previous);
  // Nothing tells when a thread has entered the wait, which is what the
  // signal must interrupt: the kernel's record of it is read until it shows.
  std::vector<pid_t> waiting = threadsInEpollWait();
  for (const auto bound = std::chrono::steady_clock::now() + kWaitBound;
       waiting.empty() && std::chrono::steady_clock::now() < bound; waiting = threadsInEpollWait()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const pid_t thread : waiting) ::syscall(SYS_tgkill, ::getpid(), thread, SIGURG);
  return !waiting.empty();
}

// After its wait was interrupted the reactor goes on: a timer set then runs,
// and the task stops when asked.
template <class Kind, class... Arguments>
void expectServedAfterAnInterruptedWait(Arguments&&... arguments) {
  RunningTask<Kind> task(std::forward<Arguments>(arguments)...);
  ASSERT_TRUE(task.start());
  Gate ran;
  ASSERT_TRUE(task.enqueue(newMO([&ran] { ran.open(); }), "request"));
  ASSERT_TRUE(ran.wait());
  ASSERT_TRUE(interruptEveryEpollWait());
  // A timer that never ran ends with its reactor, which may be the static
  // one: the counts outlive both.
  static CountingProcessor::Counts counts;
  ASSERT_NE(-1, task.scheduleTimer(new CountingProcessor(counts), nullptr, msec(1), ACE_Time_Value::zero, 0));
  EXPECT_TRUE(counts.deleted.wait()) << "the timer never ran: the reactor's loop ended";
  EXPECT_EQ(1, counts.callsBeforeDeletion);
  EXPECT_TRUE(task.stopAndWait());
}

}  // namespace

TEST(TaskReactor, EveryKindServesOnAfterAnInterruptedWait) {
  {
    SCOPED_TRACE("reactor task");
    expectServedAfterAnInterruptedWait<ReactorTaskImpl>("reactor interrupted");
  }
  {
    // One thread: a second would take over the loop the first left.
    SCOPED_TRACE("thread-pool reactor task");
    expectServedAfterAnInterruptedWait<TPReactorTask>(nullptr, ManageableTaskImplBase::getDefaultConfiguration(),
                                                      "pool interrupted");
  }
  {
    SCOPED_TRACE("dual-thread task");
    expectServedAfterAnInterruptedWait<DualThreadTaskImpl>("dual interrupted");
  }
  {
    SCOPED_TRACE("static-reactor task");
    expectServedAfterAnInterruptedWait<StaticReactorTaskImpl>("static interrupted");
  }
}
