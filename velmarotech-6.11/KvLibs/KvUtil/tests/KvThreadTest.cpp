/*
 * Checks a KvThread from fork() through waiting, signalling and terminate() to its release. A
 * forked thread reaches each state at its own pace, so the tests poll with kvEventually instead of
 * reading once. Where a thread has to stay alive it parks in wait() until terminate() moves it on.
 * A handle held by the test keeps the object readable after its thread has ended; one test keeps
 * none, to see the object freed.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "KvProcess.h"
#include "KvRuntimeSupport.h"
#include "KvTestSupport.h"
#include "KvThread.h"

namespace {

// Runs until terminated, counting its runs.
class KvParkedThread : public KvThread {
public:
  void run() override {
    // Counted before the first wait, so a test that has seen BLOCKED can rely on the count. The
    // loop rechecks the state, so a wakeup for another reason does not end the run.
    ++m_Runs;
    while (getState() != EXITING) wait(INFINITE);
  }
  std::atomic<int> m_Runs{0};
};

TEST(KvThread, SecondForkThrowsAndTheFirstThreadRunsOn) {
  KvHandle<KvParkedThread> thread = new KvParkedThread;
  thread->fork();
  EXPECT_EQ("KvThread::fork() on already running thread", kvThrown([&] { thread->fork(); }));
  ASSERT_TRUE(kvEventually([&] { return thread->getState() == KvThread::BLOCKED; }));
  // Still one: the refused fork() did not enter run() a second time.
  EXPECT_EQ(1, thread->m_Runs.load());
  EXPECT_EQ(thread.get(), KvThread::sGetByToken(thread->getToken()).get());
  thread->terminate();
  EXPECT_TRUE(kvEventually([&] { return kvThreadEnded(thread->getToken()); }));
  EXPECT_EQ(KvThread::DETACHED, thread->getState());
}

TEST(KvThread, TerminateBeforeRunMeansRunIsNeverCalled) {
  // pthread_create returns well before the new thread gets to run, so
  // terminating at once beats the start nearly every time.
  constexpr int kThreads = 20;
  std::vector<KvHandle<KvParkedThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(new KvParkedThread);
    threads.back()->fork();
    threads.back()->terminate();
  }
  int runs = 0;
  for (auto& thread : threads) {
    ASSERT_TRUE(kvEventually([&] { return thread->getState() == KvThread::DETACHED; }));
    runs += thread->m_Runs.load();
  }
  // One thread stopped before its start is enough: with 20 threads, up to 19 may have entered
  // run().
  EXPECT_LT(runs, kThreads);
  for (auto& thread : threads) EXPECT_TRUE(kvEventually([&] { return kvThreadEnded(thread->getToken()); }));
}

TEST(KvThread, ThreadWithoutHandlesIsFreedAtTheEndOfItsMain) {
  std::atomic<int> deaths{0};
  class Counted : public KvThread {
  public:
    explicit Counted(std::atomic<int>& deaths) : m_Deaths(deaths) {}
    ~Counted() override { ++m_Deaths; }
    void run() override {}

  private:
    std::atomic<int>& m_Deaths;
  };
  (new Counted(deaths))->fork();
  EXPECT_TRUE(kvEventually([&] { return deaths.load() == 1; }));
}

TEST(KvThread, WaitEndsAtItsTimeoutOrAtTheSignal) {
  KvHandle<KvThread> process = KvProcess::sGetCurrent();
  const auto start = std::chrono::steady_clock::now();
  process->wait(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // Nobody is waiting yet, so the signal has to be kept for the next wait(). The 2 second bound
  // lies well below the 5 second timeout, so a lost signal fails the test.
  process->signal();
  const auto signalled = std::chrono::steady_clock::now();
  process->wait(5000);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
}

TEST(KvThread, CurrentThreadIsFoundByItsToken) {
  class SelfFinding : public KvThread {
  public:
    void run() override { m_bFound = sGetCurrent().get() == this; }
    std::atomic<bool> m_bFound{false};
  };
  KvHandle<SelfFinding> thread = new SelfFinding;
  thread->fork();
  ASSERT_TRUE(kvEventually([&] { return thread->getState() == KvThread::DETACHED && kvThreadEnded(thread->getToken()); }));
  EXPECT_TRUE(thread->m_bFound.load());
  EXPECT_TRUE(KvThread::sGetCurrent().isNil()) << "the test's own thread is no stack thread";
}

TEST(KvThread, DisplayNamesTheState) {
  KvHandle<KvParkedThread> thread = new KvParkedThread;
  // The thread was never forked: it shows the same state that an ended one reaches.
  const std::string shown = kvWritten([&](KvOutputStream& out) { thread->display(out); });
  EXPECT_NE(std::string::npos, shown.find("\tDETACHED\n")) << shown;
}

}  // namespace
