#include <quorvel/StdinStopCharHandler>
#include <quorvel/UserDefHandlerTaskManager>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <ace/Reactor.h>

#include <log4cplus/consoleappender.h>

#include <gtest/gtest.h>

#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/TempDir.h"

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {

const char* const s_szStopLogger = "quorvel.thread.TaskManager";

// Counts its triggers and its deletion.
class CountingHandler : public UserDefHandlerTaskManager::Handler {
public:
  struct Counts {
    std::atomic<int> triggers{0};
    std::atomic<int> deletions{0};
    Gate triggered;
    Gate deleted;
  };
  explicit CountingHandler(Counts& counts) : m_counts(counts) {}
  ~CountingHandler() override {
    ++m_counts.deletions;
    m_counts.deleted.open();
  }
  void onTrigger() override {
    ++m_counts.triggers;
    m_counts.triggered.open();
  }

private:
  Counts& m_counts;
};

// An empty manager, RUNNING: its reactor dispatches the triggers.
class RunningManager {
public:
  explicit RunningManager(const char* name) : m_manager(name) {
    Task::State current;
    m_manager.addTaskStateObserver(&m_states, current);
    EXPECT_TRUE(m_manager.start());
    EXPECT_TRUE(m_states.waitFor(Task::RUNNING_STATE));
  }
  ~RunningManager() {
    stopAndWait();
    m_manager.removeTaskStateObserver(&m_states);
  }
  bool stopAndWait() { return m_manager.stop() && waitUntilDoneWithinBound(m_manager); }

  UserDefHandlerTaskManager m_manager;
  StateWaiter m_states;
};

sighandler_t dispositionOf(int signum) {
  struct sigaction action {};
  ::sigaction(signum, nullptr, &action);
  return action.sa_handler;
}

// The process's standard input reads from a pipe for the life of the
// object.
class StdinPipe {
public:
  StdinPipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    m_savedStdin = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    m_writeFd = fds[1];
  }
  ~StdinPipe() {
    closeWriteEnd();
    ::dup2(m_savedStdin, STDIN_FILENO);
    ::close(m_savedStdin);
  }
  void write(const std::string& bytes) {
    EXPECT_EQ(::write(m_writeFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriteEnd() {
    if (m_writeFd != -1) ::close(m_writeFd);
    m_writeFd = -1;
  }
  // What is left unread, without waiting.
  std::string unread() {
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    char buffer[64];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    ::fcntl(STDIN_FILENO, F_SETFL, flags);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
  }

private:
  int m_savedStdin = -1;
  int m_writeFd = -1;
};

// The process's standard input reads the file for the life of the object.
class StdinFile {
public:
  explicit StdinFile(const std::string& path) : m_savedStdin(::dup(STDIN_FILENO)) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(file, -1) << path;
    ::dup2(file, STDIN_FILENO);
    ::close(file);
  }
  ~StdinFile() {
    ::dup2(m_savedStdin, STDIN_FILENO);
    ::close(m_savedStdin);
  }
  StdinFile(const StdinFile&) = delete;
  StdinFile& operator=(const StdinFile&) = delete;

private:
  int m_savedStdin;
};

// Returns once the manager's running reactor has ended what it was
// dispatching: its thread takes a notification only after that. The reactor
// calls a handler's handle_close before it takes the handler out of its table.
bool reactorSettled(UserDefHandlerTaskManager& manager) {
  struct Marker : ACE_Event_Handler {
    std::promise<void> reached;
    int handle_exception(ACE_HANDLE) override {
      reached.set_value();
      return 0;
    }
  } marker;
  std::future<void> reached = marker.reached.get_future();
  if (manager.getReactor()->notify(&marker, ACE_Event_Handler::EXCEPT_MASK) != 0) return false;
  if (reached.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
  manager.getReactor()->purge_pending_notifications(&marker);
  return false;
}

bool stdinHandlerRegistered(UserDefHandlerTaskManager& manager) {
  ACE_Event_Handler* handler = manager.getReactor()->find_handler(ACE_STDIN);
  if (handler == nullptr) return false;
  handler->remove_reference();
  return true;
}

}  // namespace

std::vector<int> membersOf(const ACE_Sig_Set& signals) {
  std::vector<int> members;
  for (int signum = 1; signum < NSIG; ++signum) {
    if (signals.is_member(signum) != 0) members.push_back(signum);
  }
  return members;
}

// Every signal whose default action ends the process stops it instead, so
// that no stray signal kills the calls: all but the faults, which the crash
// handling takes, and a broken pipe, which is ignored. A child's end, a
// resized terminal, urgent data or a continue keep doing nothing.
TEST(StopTrigger, StopSignalsAreEverySignalThatWouldEndTheProcessButFaults) {
  std::vector<int> expected{SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM,
                            SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
  for (int signum = SIGRTMIN; signum <= SIGRTMAX; ++signum) expected.push_back(signum);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(membersOf(UserDefHandlerTaskManager::getStopSignalSet()), expected);
}

void doNothingOnSignal(int) {}

// A signal that another part of the process handles already (a profiler's
// SIGPROF, say) is left to it; one that a registration routes stays in
// the set, so that registering the set again takes the same signals.
TEST(StopTrigger, ASignalHandledElsewhereIsLeftToItsHandler) {
  const std::vector<int> whole = membersOf(UserDefHandlerTaskManager::getStopSignalSet());
  struct sigaction mine {};
  mine.sa_handler = doNothingOnSignal;
  sigemptyset(&mine.sa_mask);
  struct sigaction saved {};
  ::sigaction(SIGPROF, &mine, &saved);
  std::vector<int> withoutProfiling = whole;
  std::erase(withoutProfiling, SIGPROF);
  EXPECT_EQ(membersOf(UserDefHandlerTaskManager::getStopSignalSet()), withoutProfiling);
  ::sigaction(SIGPROF, &saved, nullptr);

  CountingHandler::Counts counts;  // outlives the manager, which deletes the handler
  RunningManager running("routed");
  ASSERT_TRUE(running.m_manager.registerSignalHandler(UserDefHandlerTaskManager::getStopSignalSet(),
                                                      new CountingHandler(counts)));
  EXPECT_EQ(membersOf(UserDefHandlerTaskManager::getStopSignalSet()), whole);
}

TEST(StopTrigger, BrokenPipesAreIgnored) {
  struct sigaction saved {};
  ::sigaction(SIGPIPE, nullptr, &saved);
  EXPECT_TRUE(UserDefHandlerTaskManager::ignoreSigPipe());
  EXPECT_EQ(dispositionOf(SIGPIPE), SIG_IGN);
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// SIGTERM sent to the process runs the stop-kill-exit sequence of the
// manager it was registered with; the stop completes in time, so closing
// the manager cancels both timers.
TEST(StopTrigger, TerminateSignalRunsStopKillExit) {
  const auto result = runInChild([] {
    Logger(s_szStopLogger).addAppender(log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, true)));
    UserDefHandlerTaskManager manager("Global Task Manager");
    auto* worker = new RunningReactorTask("worker");
    manager.addTask(TaskManager::TaskHandle(worker));
    manager.registerSignalHandler(UserDefHandlerTaskManager::getStopSignalSet(),
                                  new UserDefHandlerTaskManager::StopKillExitHandler(manager, ACE_Time_Value(600),
                                                                                     ACE_Time_Value(900)));
    StateWaiter states;
    Task::State current;
    manager.addTaskStateObserver(&states, current);
    if (!manager.start() || !states.waitFor(Task::RUNNING_STATE)) return;
    ::kill(::getpid(), SIGTERM);
    const bool done = waitUntilDoneWithinBound(manager);
    std::cout << "done=" << done << " manager=" << Task::getStateString(manager.getTaskState())
              << " worker=" << Task::getStateString(worker->getTaskState())
              << " timers=" << manager.getKillTimerId().valid() << manager.getExitTimerId().valid() << std::endl;
    manager.removeTaskStateObserver(&states);
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("StopOnSignalEventHandler caught a SIGTERM(15)"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("done=1 manager=STOPPED worker=STOPPED timers=00"), std::string::npos)
      << result.output;
}

// The first signal of the set triggers the handler once and ends the
// registration for the whole set: every signal gets back its former
// handling and the handler is deleted.
TEST(StopTrigger, FirstSignalEndsTheRegistrationOfTheWholeSet) {
  RunningManager running("signalled");
  CountingHandler::Counts counts;
  ACE_Sig_Set signals;
  signals.sig_add(SIGUSR1);
  signals.sig_add(SIGUSR2);
  LogCapture capture(s_szStopLogger, INFO);
  ASSERT_TRUE(running.m_manager.registerSignalHandler(signals, new CountingHandler(counts)));
  EXPECT_NE(dispositionOf(SIGUSR2), SIG_DFL);

  ::raise(SIGUSR1);
  ASSERT_TRUE(counts.deleted.wait());
  EXPECT_EQ(counts.triggers, 1);
  EXPECT_EQ(counts.deletions, 1);
  EXPECT_EQ(dispositionOf(SIGUSR1), SIG_DFL);
  EXPECT_EQ(dispositionOf(SIGUSR2), SIG_DFL);
  EXPECT_EQ(capture.messages(INFO), std::vector<std::string>{"Got signal " + std::to_string(SIGUSR1)});
}

// A registration that never fired ends with the manager, or with the next
// registration, without a trigger; signals the system names are logged
// by name.
TEST(StopTrigger, RegistrationEndsWithTheManagerOrTheNextOne) {
  CountingHandler::Counts replaced;
  CountingHandler::Counts last;
  ACE_Sig_Set interrupt;
  interrupt.sig_add(SIGINT);
  struct sigaction saved {};
  ::sigaction(SIGINT, nullptr, &saved);
  {
    RunningManager running("replaced");
    ASSERT_TRUE(running.m_manager.registerSignalHandler(interrupt, new CountingHandler(replaced)));
    ASSERT_TRUE(running.m_manager.registerSignalHandler(interrupt, new CountingHandler(last)));
    EXPECT_EQ(replaced.deletions, 1);
    LogCapture capture(s_szStopLogger, INFO);
    ::raise(SIGINT);
    ASSERT_TRUE(last.deleted.wait());
    EXPECT_EQ(capture.messages(INFO), std::vector<std::string>{"StopOnSignalEventHandler caught a SIGINT(2)"});
    ASSERT_TRUE(running.m_manager.registerSignalHandler(interrupt, new CountingHandler(replaced)));
  }
  EXPECT_EQ(replaced.triggers, 0);
  EXPECT_EQ(replaced.deletions, 2);
  EXPECT_EQ(last.triggers, 1);
  EXPECT_EQ(last.deletions, 1);
  EXPECT_EQ(dispositionOf(SIGINT), saved.sa_handler);
}

// 'q' on standard input stops the manager once; other bytes do nothing.
TEST(StopTrigger, StopCharOnStdinStopsTheManagerOnce) {
  StdinPipe input;
  RunningManager running("console");
  LogCapture capture(s_szStopLogger, TRACE);
  ASSERT_TRUE(running.m_manager.registerStopOnStdinHandler('q'));
  input.write("xy");
  input.write("q");
  ASSERT_TRUE(running.m_states.waitFor(Task::STOPPED_STATE));
  ASSERT_TRUE(waitUntilDoneWithinBound(running.m_manager));
  ASSERT_TRUE(capture.waitFor(TRACE, "exiting StdinStopCharHandler::handle_close"));
  input.write("q");
  EXPECT_EQ(capture.messages(INFO), std::vector<std::string>{"read the stop char from stdin"});
  EXPECT_FALSE(stdinHandlerRegistered(running.m_manager));
  EXPECT_EQ(input.unread(), "q");
}

// A handler that never fired goes with its manager.
TEST(StopTrigger, ManagerRemovesItsStdinHandler) {
  StdinPipe input;
  CountingHandler::Counts counts;
  {
    RunningManager running("console");
    ASSERT_TRUE(running.m_manager.registerStdinHandler('q', new CountingHandler(counts)));
    ASSERT_TRUE(stdinHandlerRegistered(running.m_manager));
  }
  EXPECT_EQ(counts.deletions, 1);
  EXPECT_EQ(counts.triggers, 0);
  UserDefHandlerTaskManager other("other");
  EXPECT_FALSE(stdinHandlerRegistered(other));
}

// A closed standard input (a service, a CI runner) is not readable for
// ever: the handler removes itself at its end instead of spinning (the
// reactor may see the hang-up before any read).
TEST(StopTrigger, EndOfStdinRemovesTheStopCharHandler) {
  StdinPipe input;
  CountingHandler::Counts counts;  // outlives the manager, which deletes the handler
  RunningManager running("detached");
  LogCapture capture(s_szStopLogger, TRACE);
  ASSERT_TRUE(running.m_manager.registerStdinHandler('q', new CountingHandler(counts)));
  ASSERT_TRUE(stdinHandlerRegistered(running.m_manager));
  input.closeWriteEnd();
  ASSERT_TRUE(capture.waitFor(TRACE, "exiting StdinStopCharHandler::handle_close"));
  ASSERT_TRUE(reactorSettled(running.m_manager));
  EXPECT_FALSE(stdinHandlerRegistered(running.m_manager));
  EXPECT_TRUE(capture.contains(DEBUG, "end of stdin: the stop char is no longer read"));
  int reads = 0;
  for (const std::string& message : capture.messages(TRACE)) {
    reads += message == "entering StdinStopCharHandler::handle_input";
  }
  EXPECT_LE(reads, 1);
  EXPECT_EQ(counts.triggers, 0);
}

// A standard input that no reactor can wait on, /dev/null (a run with
// "< /dev/null") or a file, never makes its reader wait: it is read to its
// end on the manager's reactor, and its stop character stops as it would
// from a console. Registered before the manager starts, as a program
// registers it while it configures, it is read only once the manager runs.
TEST(StopTrigger, AStdinThatIsAFileIsReadToItsEndOnceTheManagerRuns) {
  const TempDir folder;
  std::ofstream(folder.file("input")) << "xq";
  const struct {
    const char* what;
    std::string path;
    int triggers;
  } cases[] = {{"/dev/null", "/dev/null", 0}, {"a file", folder.file("input"), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StdinFile input(c.path);
    CountingHandler::Counts counts;
    {
      LogCapture capture(s_szStopLogger, TRACE);
      UserDefHandlerTaskManager manager("file input");
      StateWaiter states;
      Task::State current;
      manager.addTaskStateObserver(&states, current);
      ASSERT_TRUE(manager.registerStdinHandler('q', new CountingHandler(counts)));
      EXPECT_EQ(counts.triggers, 0);
      EXPECT_FALSE(stdinHandlerRegistered(manager));
      ASSERT_TRUE(manager.start());
      ASSERT_TRUE(states.waitFor(Task::RUNNING_STATE));
      if (c.triggers != 0) {
        ASSERT_TRUE(counts.triggered.wait());
      } else {
        ASSERT_TRUE(capture.waitFor(DEBUG, "end of stdin: the stop char is no longer read"));
      }
      EXPECT_EQ(counts.triggers, c.triggers);
      ASSERT_TRUE(manager.stop() && waitUntilDoneWithinBound(manager));
      manager.removeTaskStateObserver(&states);
    }
    EXPECT_EQ(counts.deletions, 1);
  }
}
