#include "KvLaneThread.h"

#include "KvTCPEvent.h"
#include "KvThreadPool.h"
#include "KvUDPEvent.h"

// One producer, the dispatcher that owns the lane.
KvLaneThread::KvLaneThread() : KvDispatcherThread(this, 0, KvEventQueue::UNLOCKED) {}

void KvLaneThread::terminate() {
  KvDispatcherThread::terminate();
  getEventQueue()->WakeUpAll();
}

void KvLaneThread::process(KvBaseEvent* event) {
  static constexpr const char* kWhere = "catch exception in KvLaneThread::process(): ";
  if (auto* datagram = dynamic_cast<KvUDPEvent*>(event)) {
    KvThreadPool::sRunJob(KvThreadPool::OBSERVER_NOTIFICATION, nullptr, datagram->getObserver().get(),
                          datagram->getEventData().get(), kWhere);
  } else if (auto* stream = dynamic_cast<KvTCPEvent*>(event)) {
    KvThreadPool::sRunJob(KvThreadPool::SOURCE_NOTIFICATION, stream->getSource().get(), nullptr,
                          stream->getEventData().get(), kWhere);
  }
}
