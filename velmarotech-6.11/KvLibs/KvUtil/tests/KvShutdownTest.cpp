// The shutdown is one-way for the process: each test runs it in a child.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "KvMonitorThread.h"
#include "KvRuntimeSupport.h"
#include "KvServerSocket.h"
#include "KvTCPIDispatcher.h"
#include "KvDatagramSocket.h"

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

TEST(KvShutdown, WaitUntilDoneWithNoThreadsReturnsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(shutDownWithin(std::chrono::seconds(1))), ::testing::ExitedWithCode(0), "");
}

}  // namespace
