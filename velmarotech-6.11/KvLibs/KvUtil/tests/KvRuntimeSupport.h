// Helpers of the run-time tests: bounded waits, a thread-safe recording
// observer, a dispatcher whose processing the test supplies, and the stack's
// shutdown at the end of the test program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "KvDispatcherThread.h"
#include "KvObservable.h"
#include "KvObserver.h"
#include "KvThread.h"
#include "KvUDPEvent.h"

// Polls the condition until it holds or the bound runs out.
inline bool kvEventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the thread has left its main: it is no longer in the thread table.
inline bool kvThreadEnded(unsigned token) { return KvThread::sGetByToken(token).isNil(); }

// Keeps every notification it hears; safe for concurrent notifiers.
class KvListeningObserver : public KvObserver {
public:
  struct Heard {
    KvHandle<KvObservable> source;
    KvHandle<KvObject> data;
    unsigned threadToken;
  };

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override {
    if (m_Action) m_Action(data);
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Heard.push_back({source, data, KvThread::sGetCurrentThreadToken()});
    m_Changed.notify_all();
  }

  // Runs before each notification is recorded (may block or throw).
  void setAction(std::function<void(KvHandle<KvObject>)> action) { m_Action = std::move(action); }

  bool waitForCount(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, bound, [&] { return m_Heard.size() >= count; });
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Heard.size();
  }
  std::vector<Heard> heard() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Heard;
  }

private:
  std::function<void(KvHandle<KvObject>)> m_Action;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<Heard> m_Heard;
};

// Hands each KvUDPEvent to its pool, like the UDP input dispatcher does.
class KvTestDispatcher : public KvDispatcherThread {
public:
  explicit KvTestDispatcher(KvEventQueue::Policy policy = KvEventQueue::UNLOCKED)
      : KvDispatcherThread(this, 10, policy) {}

protected:
  void process(KvBaseEvent* event) override {
    auto* notify = static_cast<KvUDPEvent*>(event);
    getThreadPool()->doObserverNotifications(notify->getObserver().get(), notify->getEventData().get());
  }
};

// Every worker of the dispatcher's pool is back in it: none still uses the
// pool, so the dispatcher may go.
inline bool kvPoolIdle(KvDispatcherThread& dispatcher) {
  KvThreadPool* pool = dispatcher.getThreadPool();
  return kvEventually([pool] { return pool->getAvailableCount() == pool->getThreadCount(); });
}

// Ends a dispatcher's thread: terminated, then its queue roused.
inline bool kvStopDispatcher(KvDispatcherThread& dispatcher) {
  const unsigned token = dispatcher.getToken();
  dispatcher.terminate();
  dispatcher.getEventQueue()->WakeUpAll();
  return kvEventually([token] { return kvThreadEnded(token); });
}
