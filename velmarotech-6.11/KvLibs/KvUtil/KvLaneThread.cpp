/*
 * Runs queued notification events on a dispatcher thread that has its own locked queue. The
 * event's dynamic type decides whether an observer or a source is notified, and the work goes
 * through KvThreadPool::sRunJob.
 */
#include "KvLaneThread.h"

#include "KvTCPEvent.h"
#include "KvThreadPool.h"
#include "KvUDPEvent.h"

// Locked: every UDP socket's own thread adds to the lanes of UDP input.
KvLaneThread::KvLaneThread() : KvDispatcherThread(this, 0, KvEventQueue::LOCKED) {}

void KvLaneThread::terminate() {
  KvDispatcherThread::terminate();
  // Comes after the base call, so that a thread roused here finds the termination already
  // requested.
  getEventQueue()->WakeUpAll();
}

void KvLaneThread::process(KvBaseEvent* event) { sProcess(event); }

void KvLaneThread::sProcess(KvBaseEvent* event) {
  static constexpr const char* kWhere = "catch exception in KvLaneThread::process(): ";
  // An event of neither type matches no branch and is passed over silently.
  if (auto* datagram = dynamic_cast<KvUDPEvent*>(event)) {
    KvThreadPool::sRunJob(KvThreadPool::OBSERVER_NOTIFICATION, nullptr, datagram->getObserver().get(),
                          datagram->getEventData().get(), kWhere);
  } else if (auto* stream = dynamic_cast<KvTCPEvent*>(event)) {
    KvThreadPool::sRunJob(KvThreadPool::SOURCE_NOTIFICATION, stream->getSource().get(), nullptr,
                          stream->getEventData().get(), kWhere);
  }
}
