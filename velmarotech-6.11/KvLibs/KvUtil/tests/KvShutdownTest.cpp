// The shutdown is one-way for the process: each test runs it in a child.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "quorvel-testing/CapturingAppender.h"

#include "KvMonitorThread.h"
#include "KvRuntimeSupport.h"
#include "KvServerSocket.h"
#include "KvTCPIDispatcher.h"
#include "KvDatagramSocket.h"
#include "KvThreadPool.h"

namespace {

class KvWaitingThread : public KvThread {
public:
  void run() override { wait(INFINITE); }
};

// Exit code 0 when sWaitUntilDone returned within a generous bound.
int shutDownWithin(std::chrono::seconds bound) {
  KvThread::sAsyncShutdown();
  auto done = std::async(std::launch::async, [] { return KvThread::sWaitUntilDone(); });
  if (done.wait_for(bound) != std::future_status::ready) std::_Exit(2);
  return done.get() && KvThread::sIsShutdownCompleted() ? 0 : 3;
}

TEST(KvShutdown, EndsThreadsBlockedInWaitQueuesReceivesAndAccepts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const KvInetAddress here("127.0.0.1", 0);
        KvHandle<KvWaitingThread> waiting = new KvWaitingThread;
        waiting->fork();
        KvTCPIDispatcher::sGetInstance();  // blocked in getItem
        KvHandle<KvDatagramSocket> udp = new KvDatagramSocket(0, here, false, 0);
        KvMonitorThread::sMonitorObservable(udp.get());
        KvHandle<KvServerSocket> tcp = new KvServerSocket(0, here);
        KvMonitorThread::sMonitorObservable(tcp.get());
        KvHandle<KvListeningObserver> timerObserver = new KvListeningObserver;
        KvMonitorThread::sMonitorTime(300, timerObserver.get(), nullptr);
        kvEventually([] { return KvThread::sThreadTableSize() == 5; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into recvfrom and accept
        const int code = shutDownWithin(std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        std::exit(code != 0 ? code : timerObserver->count() == 0 && !udp->isOpen() && !tcp->isOpen() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A thread forked just before the shutdown may not be in the thread table
// yet when the shutdown tells the threads there to stop.
TEST(KvShutdown, EndsThreadsForkedJustBeforeIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<KvHandle<KvWaitingThread>> threads;
        for (int i = 0; i < 8; ++i) {
          threads.emplace_back(new KvWaitingThread);
          threads.back()->fork();
        }
        std::exit(shutDownWithin(std::chrono::seconds(3)));
      },
      ::testing::ExitedWithCode(0), "");
}

// The shutdown begins while the pool is about to make a worker.
class KvPoolShutDownWhileMaking : public KvThreadPool {
protected:
  KvHandle<KvWorkerThread> createThread() override {
    KvThread::sAsyncShutdown();
    return KvThreadPool::createThread();
  }
};

// Exit code 0 when the one job given to the pool ran on the calling thread,
// the pool has no worker left busy and nothing raised an assertion.
int jobRanOnCaller(KvThreadPool& pool, const Quorvel::Testing::LogCapture& capture) {
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  pool.doObserverNotifications(observer.get(), nullptr);
  const auto heard = observer->heard();
  if (heard.size() != 1 || heard.front().threadToken != KvThread::sGetCurrentThreadToken()) return 5;
  if (!capture.failedAssertions().empty()) return 6;
  return pool.getBusyCount() == 0 ? 0 : 7;
}

// A worker made during the shutdown ends at once and would free itself
// before it got its job: the job would be lost, or written into freed
// memory.
TEST(KvShutdown, APoolMakesNoWorkerOnceTheShutdownBegunAndRunsTheJobItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Quorvel::Testing::LogCapture capture("quorvel", Quorvel::WARN);
        KvPoolShutDownWhileMaking pool;
        const int ran = jobRanOnCaller(pool, capture);
        std::exit(ran != 0 ? ran : pool.getThreadCount() == 0 ? shutDownWithin(std::chrono::seconds(3)) : 8);
      },
      ::testing::ExitedWithCode(0), "");
}

// An idle worker is told to end by the shutdown: a job given to it would
// never run.
TEST(KvShutdown, APoolGivesNoJobToAnIdleWorkerOnceTheShutdownBegun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Quorvel::Testing::LogCapture capture("quorvel", Quorvel::WARN);
        KvThreadPool pool;
        KvHandle<KvListeningObserver> first = new KvListeningObserver;
        pool.doObserverNotifications(first.get(), nullptr);
        if (!first->waitForCount(1) || !kvEventually([&] { return pool.getAvailableCount() == 1; })) std::exit(9);
        KvThread::sAsyncShutdown();
        const int ran = jobRanOnCaller(pool, capture);
        std::exit(ran != 0 ? ran : shutDownWithin(std::chrono::seconds(3)));
      },
      ::testing::ExitedWithCode(0), "");
}

// A transaction may still arm or cancel a timer once the shutdown has ended
// the process monitor: that makes no new monitor thread (which would only
// trip the stack's assertion) and no timer.
TEST(KvShutdown, TimersOnceTheMonitorEndedMakeNoNewMonitor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Quorvel::Testing::LogCapture capture("quorvel", Quorvel::WARN);
        KvHandle<KvListeningObserver> observer = new KvListeningObserver;
        const long long key = KvMonitorThread::sMonitorTime(60000, observer.get(), nullptr);
        if (key == 0) std::exit(10);
        if (const int code = shutDownWithin(std::chrono::seconds(3)); code != 0) std::exit(code);
        const bool served = KvMonitorThread::sMonitorTime(10, observer.get(), nullptr) != 0 ||
                            KvMonitorThread::sCancelTime(key) || KvMonitorThread::sCancelTime(observer.get(), key);
        if (served) std::exit(11);
        std::exit(capture.failedAssertions().empty() && KvThread::sThreadTableSize() == 0 ? 0 : 12);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KvShutdown, WaitUntilDoneWithNoThreadsReturnsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(shutDownWithin(std::chrono::seconds(1))), ::testing::ExitedWithCode(0), "");
}

}  // namespace
