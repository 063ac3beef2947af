// The base of the stack's singleton dispatchers: the one instance of T,
// made and started on first use, and its queue, null while there is none.
#pragma once

#include "KvDispatcherThread.h"
#include "KvThreadSingleton.h"

template <class T>
class KvSingletonDispatcher : public KvDispatcherThread {
protected:
  KvSingletonDispatcher(unsigned maxThreadCount, KvEventQueue::Policy policy)
      : KvDispatcherThread(this, maxThreadCount, policy) {}

  static T* sInstance() { return sSlot().get(); }
  static KvEventQueue* sQueue() {
    T* instance = sSlot().peek();
    return instance != nullptr ? instance->getEventQueue() : nullptr;
  }
  // Forgets the instance: the next access makes a new one.
  void atExit() override { sSlot().forget(static_cast<T*>(this)); }

private:
  static KvThreadSingleton<T>& sSlot() {
    static KvThreadSingleton<T> slot;
    return slot;
  }
};
