#include <quorvel/ReactorTaskImplBase>

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>

#include <ace/Guard_T.h>
#include <ace/Method_Request.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CountedEventHandler>
#include <quorvel/TaskReactorImplementation>
#include <quorvel/TimeoutProcessor>
#include <quorvel/TraceScope>
#include <quorvel/WakeAwareTimerHeap>

QUORVEL_FILE_LOGGER(reactorTaskBaseLogger, "quorvel.thread.ReactorTaskImplBase")

namespace Quorvel {

// Runs its processor directly on the reactor thread, which is the task's.
// A cancel on another thread may come while the processor runs: the
// reactor's reference keeps the handler, and the processor is deleted once
// its call is over.
class ReactorTaskImplBase::TimeoutHandler : public CountedEventHandler {
public:
  TimeoutHandler(ACE_Reactor* reactor, TimeoutProcessor* processor, unsigned count)
      : ACE_Event_Handler(reactor), m_pProcessor(processor), m_uiNumTimeouts(count), m_bPeriodic(count > 1) {}

  int handle_timeout(const ACE_Time_Value& now, const void* data) override {
    TraceScope trace(reactorTaskBaseLogger(), "ReactorTaskImplBase::TimeoutHandler::handle_timeout");
    TimeoutProcessor* processor = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bClosed) return 0;   // cancelled meanwhile on another thread
      if (m_uiNumTimeouts == 0) {
        Assertion(false, "m_uiNumTimeouts > 0", reactorTaskBaseLogger(), QUORVEL_FILE, __LINE__);
        return -1;
      }
      --m_uiNumTimeouts;
      m_bInCall = true;
      processor = m_pProcessor.get();
    }
    processor->processTimeout(now, static_cast<const TimeoutData*>(data));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInCall = false;
    // A cancel during the call left the processor to its end.
    if (m_bClosed) m_pProcessor.reset();
    return m_bClosed || m_uiNumTimeouts > 0 ? 0 : -1;
  }

  // Deletes the processor, or leaves it to the call under way, however the
  // timer ended; the last reference frees the handler.
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) override {
    TraceScope trace(reactorTaskBaseLogger(), "ReactorTaskImplBase::TimeoutHandler::handle_close");
    Assertion((mask & ACE_Event_Handler::TIMER_MASK) != 0ul, "(close_mask & ACE_Event_Handler::TIMER_MASK) != 0ul",
              reactorTaskBaseLogger(), QUORVEL_FILE, __LINE__);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosed) return 0;
    m_bClosed = true;
    if (m_bPeriodic) holdUntilDispatched();
    if (!m_bInCall) m_pProcessor.reset();
    return 0;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("ReactorTaskImplBase::TimeoutHandler")

private:
  std::mutex m_mutex;
  std::unique_ptr<TimeoutProcessor> m_pProcessor;
  std::uint32_t m_uiNumTimeouts;
  const bool m_bPeriodic;
  bool m_bInCall = false;
  bool m_bClosed = false;
};

int ReactorTaskImplBase::NotificationStrategy::notify() {
  if (m_bPending.exchange(true, std::memory_order_seq_cst)) return 0;
  const int result = ACE_Reactor_Notification_Strategy::notify();
  if (result == -1) rearm();
  return result;
}

int ReactorTaskImplBase::NotificationStrategy::notify(ACE_Event_Handler* handler, ACE_Reactor_Mask mask) {
  if (m_bPending.exchange(true, std::memory_order_seq_cst)) return 0;
  const int result = ACE_Reactor_Notification_Strategy::notify(handler, mask);
  if (result == -1) rearm();
  return result;
}

ReactorTaskImplBase::ReactorTaskImplBase(const char* name, ACE_Reactor_Impl* implementation)
    : ReactorTaskImplBase(getDefaultConfiguration(), name, implementation) {}

ReactorTaskImplBase::ReactorTaskImplBase(const TSHandle<ROConfiguration>& configuration, const char* name,
                                         ACE_Reactor_Impl* implementation)
    : ManageableTaskImplBase(configuration, name),
      m_pTimers(std::make_unique<WakeAwareTimerHeap>()),
      m_reactor(implementation != nullptr ? implementation : newTaskReactorImplementation(), true),
      m_moHandler(*this),
      m_notificationStrategy(&m_reactor, &m_moHandler) {
  m_moHandler.reactor(&m_reactor);
  m_reactor.timer_queue(m_pTimers.get());
  getActivationQueue().queue()->notification_strategy(&m_notificationStrategy);
}

ReactorTaskImplBase::~ReactorTaskImplBase() {
  TraceScope trace(reactorTaskBaseLogger(), "ReactorTaskImplBase dtor");
  Assertion(getTaskState() == Task::STOPPED_STATE, "getTaskState() == STOPPED_STATE", reactorTaskBaseLogger(),
            QUORVEL_FILE, __LINE__);
  getActivationQueue().queue()->notification_strategy(nullptr);
  cancelPendingTimers(m_reactor);
  m_reactor.close();
}

bool ReactorTaskImplBase::start() {
  TraceScope trace(reactorTaskBaseLogger(), "ReactorTaskImplBase::start");
  m_reactor.reset_reactor_event_loop();
  // The last run may have ended with a notification consumed and no drain
  // behind it: posts made before the thread enters its loop must notify.
  m_notificationStrategy.rearm();
  return ManageableTaskImplBase::start();
}

int ReactorTaskImplBase::processMethodObject() {
  if (!m_bMOProcessing) return 0;
  // Posts made from here on notify again; this drain takes those made before.
  m_notificationStrategy.rearm();
  ActivationQueue& queue = getActivationQueue();
  for (;;) {
    if (!continueSVC()) {
      QUORVEL_DEBUG(reactorTaskBaseLogger(), "stopping task " << getTaskName() << " because continueSVC returned false");
      m_reactor.end_reactor_event_loop();
      return 0;
    }
    if (queue.is_empty()) return 0;
    // Never waits: on a thread pool, another thread may have taken the last
    // request since this one looked, and a wait here could last for good.
    ACE_Time_Value noWait = ACE_Time_Value::zero;   // an absolute time long past
    ACE_Method_Request* request = queue.dequeue(&noWait);
    if (request == nullptr) {
      if (errno != EWOULDBLOCK) QUORVEL_ERROR(reactorTaskBaseLogger(), "Got a null MO pointer. ignoring message");
      return 0;
    }
    const MOCallStatus status = runMethodObject(request);
    if (status == MOCALL_STOP_COMPLETED || status == MOCALL_KILL) {
      m_reactor.end_reactor_event_loop();
      m_bMOProcessing = false;
      return 0;
    }
  }
}

ACE_Event_Handler* ReactorTaskImplBase::newTimeoutHandler(TimeoutProcessor* processor, unsigned count) {
  try {
    return new TimeoutHandler(&m_reactor, processor, count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Fallible<unsigned long> ReactorTaskImplBase::getThreadT(unsigned index) {
  if (index != 0) return Fallible<unsigned long>();
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  return m_reactorThreadId;
}

void ReactorTaskImplBase::setReactorThreadId(const Fallible<unsigned long>& threadId) {
  ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStateLock());
  m_reactorThreadId = threadId;
}

void ReactorTaskImplBase::enterEventLoop() {
  m_reactor.owner(ACE_Thread::self());
  // A notification consumed while the last run was ending left no drain
  // behind it: start afresh.
  m_notificationStrategy.rearm();
  m_bMOProcessing = true;
}

void ReactorTaskImplBase::leaveEventLoop() { m_bMOProcessing = false; }

}  // namespace Quorvel
