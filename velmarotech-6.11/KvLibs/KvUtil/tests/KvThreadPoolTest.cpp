/*
 * Runs jobs through a live dispatcher and its thread pool. Events are queued with addEvent,
 * workers carry them out, and an observer records each one. A promise serves as a gate that holds
 * workers inside their jobs, so the pool can be examined while it is full. A gate that has been
 * opened must be replaced by a fresh promise, because the teardown opens it once more.
 */
#include <gtest/gtest.h>

#include "quorvel-testing/CapturingAppender.h"

#include <future>

#include "KvException.h"
#include "KvRuntimeSupport.h"
#include "KvTestSupport.h"

namespace {

class KvThreadPoolTest : public ::testing::Test {
protected:
  void SetUp() override { m_Dispatcher->fork(); }
  void TearDown() override {
    // Opened first: workers still waiting at the gate would keep the pool from becoming idle. A
    // promise can be set only once, or set_value throws.
    m_Gate.set_value();
    EXPECT_TRUE(kvPoolIdle(*m_Dispatcher));
    EXPECT_TRUE(kvStopDispatcher(*m_Dispatcher));
  }

  KvHandle<KvTestDispatcher> m_Dispatcher = new KvTestDispatcher;
  std::promise<void> m_Gate;
  // Declared after the gate because its initializer uses it.
  std::shared_future<void> m_Opened = m_Gate.get_future().share();
};

TEST_F(KvThreadPoolTest, WithTenWorkersBusyTheEleventhJobRunsOnTheDispatcher) {
  KvHandle<KvListeningObserver> observer = new KvListeningObserver;
  std::shared_future<void> opened = m_Opened;
  KvDispatcherThread* dispatcher = m_Dispatcher.get();
  // Workers stay busy until the gate opens; the dispatcher never waits.
  observer->setAction([opened, dispatcher](KvHandle<KvObject>) {
    if (KvThread::sGetCurrent().get() != dispatcher) opened.wait();
  });
  for (int i = 0; i < 11; ++i) m_Dispatcher->addEvent(new KvUDPEvent(observer.get(), new KvTestProbe));
  // A job counts only when its action has returned, so with ten held at the gate the first one
  // counted is the dispatcher's.
  ASSERT_TRUE(observer->waitForCount(1));
  const auto heard = observer->heard();
  EXPECT_EQ(m_Dispatcher->getToken(), heard.front().threadToken) << "the eleventh job ran on a worker";
  EXPECT_EQ(10u, m_Dispatcher->getThreadPool()->getThreadCount());
  EXPECT_EQ(10u, m_Dispatcher->getThreadPool()->getBusyCount());
  EXPECT_TRUE(heard.front().source.isNil());

  m_Dispatcher->getThreadPool()->setMaxThreadCount(3);
  m_Dispatcher->getThreadPool()->setMaxThreadCount(12);
  m_Gate.set_value();
  m_Gate = std::promise<void>();
  EXPECT_TRUE(observer->waitForCount(11));
  EXPECT_TRUE(kvPoolIdle(*m_Dispatcher));
  // 3 was below the ten workers and ignored; 12 was taken: twelve jobs held
  // at a new gate keep twelve workers busy, none left to the dispatcher.
  std::shared_future<void> reopened = m_Gate.get_future().share();
  observer->setAction([reopened](KvHandle<KvObject>) { reopened.wait(); });
  KvThreadPool* pool = m_Dispatcher->getThreadPool();
  for (int i = 0; i < 12; ++i) m_Dispatcher->addEvent(new KvUDPEvent(observer.get(), nullptr));
  EXPECT_TRUE(kvEventually([pool] { return pool->getBusyCount() == 12; }));
  EXPECT_EQ(12u, pool->getThreadCount());
  // Still the first round's total, as the twelve new jobs are held; released, they make 11 + 12 =
  // 23.
  EXPECT_EQ(11u, observer->count());
  m_Gate.set_value();
  m_Gate = std::promise<void>();
  EXPECT_TRUE(observer->waitForCount(23));
}

TEST_F(KvThreadPoolTest, JobExceptionsAreLoggedAndTheDispatcherGoesOn) {
  Quorvel::Testing::LogCapture capture("quorvel.kv", Quorvel::DEBUG);
  KvHandle<KvListeningObserver> failing = new KvListeningObserver;
  failing->setAction([](KvHandle<KvObject>) { KvException::sThrow("bad message"); });
  KvHandle<KvListeningObserver> fine = new KvListeningObserver;
  m_Dispatcher->addEvent(new KvUDPEvent(failing.get(), nullptr));
  m_Dispatcher->addEvent(new KvUDPEvent(fine.get(), nullptr));
  ASSERT_TRUE(fine->waitForCount(1));
  // The two jobs may run on different threads, so the log line can arrive after the second job has
  // finished.
  ASSERT_TRUE(kvEventually([&] {
    return capture.contains(Quorvel::ERROR, "Catched a KvException in KvWorkerThread::run(): bad message");
  }));
  EXPECT_TRUE(capture.failedAssertions().empty());
}

}  // namespace
