// A thread that drains one event queue, handing each event to `process`
// and deleting it afterwards; the pool is there for `process` to use.
#pragma once

#include "KvEventQueue.h"
#include "KvThread.h"
#include "KvThreadPool.h"

class KvBaseEvent;

class KvDispatcherThread : public KvThread {
public:
  KvDispatcherThread(KvThread* signalThread, unsigned maxThreadCount, KvEventQueue::Policy policy);

  void addEvent(KvBaseEvent* event) { m_Queue.addItem(event); }
  KvBaseEvent* getEvent() { return m_Queue.getItem(); }
  KvEventQueue* getEventQueue() { return &m_Queue; }
  KvThreadPool* getThreadPool() { return &m_Pool; }
  void setMaxThreadCount(unsigned count) { m_Pool.setMaxThreadCount(count); }

  void run() override;

protected:
  virtual void process(KvBaseEvent* event) = 0;
  virtual void atExit() {}

private:
  KvEventQueue m_Queue;
  KvThreadPool m_Pool;
};
