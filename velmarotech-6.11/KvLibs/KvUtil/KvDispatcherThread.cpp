/*
 * Runs a loop that takes events from the queue, processes and deletes them one at a time, and ends
 * on a null event or the EXITING state.
 */
#include "KvDispatcherThread.h"

#include <quorvel/AceCleanupLogger>

#include <memory>

#include "KvBaseEvent.h"
#include "KvException.h"

QUORVEL_FILE_LOGGER(dispatcherLogger, "quorvel.kv.KvDispatcherThread")

KvDispatcherThread::KvDispatcherThread(KvThread* signalThread, unsigned maxThreadCount, KvEventQueue::Policy policy)
    : m_Queue(policy), m_Pool(signalThread, maxThreadCount) {}

void KvDispatcherThread::run() {
  while (getState() != EXITING) {
    std::unique_ptr<KvBaseEvent> event(m_Queue.getItem());
    // The state may have changed during getItem; an event taken then is deleted unprocessed.
    if (!event || getState() == EXITING) break;
    // A KvException costs only its own event; the loop goes on.
    try {
      process(event.get());
    } catch (KvHandle<KvException>& exception) {
      QUORVEL_LOG(dispatcherLogger(), sShuttingDown() ? Quorvel::DEBUG : Quorvel::ERROR,
                  "catch exception in KvDispatcherThread::run(): " << exception->getMessageText());
    }
  }
  m_Pool.setSignalThread(KvHandle<KvThread>());
}
