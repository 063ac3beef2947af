#include <quorvel/TimeoutHandler>

#include <memory>
#include <utility>

#include <ace/Method_Request.h>
#include <ace/Reactor.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/ManageableTaskImplBase>
#include <quorvel/TimeoutProcessor>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(timeoutHandlerLogger, "quorvel.thread.TimeoutHandler")

namespace Quorvel {
namespace {

class RunProcessor_MO : public ACE_Method_Request {
public:
  RunProcessor_MO(TimeoutProcessor* processor, const ACE_Time_Value& now, const void* data)
      : m_pProcessor(processor), m_now(now), m_pData(static_cast<const TimeoutData*>(data)) {}
  int call() override {
    if (m_pProcessor == nullptr || !m_pProcessor->isActive()) return MOCALL_SUCCESS;
    return m_pProcessor->processTimeout(m_now, m_pData) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }
  QUORVEL_STATIC_MEM_ACCOUNT("TimeoutHandler::RunProcessor_MO")

private:
  TimeoutProcessor* m_pProcessor;   // not owned
  ACE_Time_Value m_now;
  const TimeoutData* m_pData;
};

// Deleting the request deletes the processor.
class DestroyProcessor_MO : public ACE_Method_Request {
public:
  explicit DestroyProcessor_MO(TimeoutProcessor* processor) : m_pProcessor(processor) {}
  int call() override { return MOCALL_SUCCESS; }
  QUORVEL_STATIC_MEM_ACCOUNT("TimeoutHandler::DestroyProcessor_MO")

private:
  std::unique_ptr<TimeoutProcessor> m_pProcessor;
};

}  // namespace

TimeoutHandler::TimeoutHandler(ACE_Reactor* reactor, ManageableTaskImplBase& task, TimeoutProcessor* processor,
                               unsigned count)
    : ACE_Event_Handler(reactor),
      m_pQueueLink(task.getQueueLink()),
      m_pProcessor(processor),
      m_uiNumTimeouts(count),
      m_bPeriodic(count > 1) {}

TimeoutHandler::~TimeoutHandler() {
  Assertion(m_pProcessor == nullptr, "m_pProcessor == 0", timeoutHandlerLogger(), QUORVEL_FILE, __LINE__);
}

int TimeoutHandler::handle_timeout(const ACE_Time_Value& now, const void* data) {
  TraceScope trace(timeoutHandlerLogger(), "TimeoutHandler::handle_timeout");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pProcessor == nullptr) return -1;   // closed meanwhile on another thread
  if (m_uiNumTimeouts == 0) {
    Assertion(false, "m_uiNumTimeouts > 0", timeoutHandlerLogger(), QUORVEL_FILE, __LINE__);
    return -1;
  }
  if (m_pWaitingExpiry != nullptr) return 0;   // merged into the one that waits for room
  --m_uiNumTimeouts;
  m_pWaitingExpiry.reset(new RunProcessor_MO(m_pProcessor, now, data));
  if (!m_bPeriodic) {
    // The reactor has taken a one-shot timer off its queue already: its end
    // goes out behind its expiry here, rather than through a -1 that has
    // the reactor search its whole queue, under the queue's lock, for
    // timers of this handler.
    m_pWaitingClose.reset(newTimerCancelledMO());
    post_i();
    return 0;
  }
  // A task that is gone ends its timer.
  return post_i() && m_uiNumTimeouts > 0 ? 0 : -1;
}

int TimeoutHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
  TraceScope trace(timeoutHandlerLogger(), "TimeoutHandler::handle_close");
  Assertion((mask & ACE_Event_Handler::TIMER_MASK) != 0ul, "(close_mask & ACE_Event_Handler::TIMER_MASK) != 0ul",
            timeoutHandlerLogger(), QUORVEL_FILE, __LINE__);
  // The reactor closes a handler once it has taken its timer off the queue;
  // each handler has one timer, so there is nothing left to cancel.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pProcessor == nullptr) return 0;
  if (!m_bPeriodic && m_pQueueLink->onTaskThread()) {
    // A one-shot timer still on the queue has posted nothing yet, so when
    // its own task cancels it (a state's timer, mostly) nothing can be
    // queued behind which its processor must wait: it goes now.
    delete std::exchange(m_pProcessor, nullptr);
    return 0;
  }
  if (m_bPeriodic) holdUntilDispatched();
  // Expiries still due: the timer was cancelled, and its waiting expiry goes.
  if (m_uiNumTimeouts > 0) m_pWaitingExpiry.reset();
  m_pWaitingClose.reset(newTimerCancelledMO());
  post_i();
  return 0;
}

void TimeoutHandler::postWaiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bWaitingForRoom = false;
  post_i();
}

bool TimeoutHandler::post_i() {
  const std::pair<std::unique_ptr<ACE_Method_Request>*, const char*> waiting[] = {
      {&m_pWaitingExpiry, "TimeoutHandler::handle_timeout"},
      {&m_pWaitingClose, "TimeoutHandler::handle_close"},
  };
  bool linked = true;
  for (const auto& [request, name] : waiting) {
    if (*request == nullptr) continue;
    using QueueLink = ManageableTaskImplBase::QueueLink;
    QueueLink::Post posted = m_pQueueLink->tryEnqueue(request->get(), name);
    if (posted == QueueLink::FULL && !m_bWaitingForRoom) {
      m_bWaitingForRoom = m_pQueueLink->waitForRoom(*this);
      // Looked at again once waiting: the task may have made room since.
      if (!m_pQueueLink->isFull()) posted = m_pQueueLink->tryEnqueue(request->get(), name);
    }
    if (posted == QueueLink::FULL) break;   // what follows waits behind it
    request->release();
    linked = linked && posted == QueueLink::POSTED;
  }
  return linked;
}

ACE_Method_Request* TimeoutHandler::newTimerCancelledMO() {
  auto* request = new DestroyProcessor_MO(m_pProcessor);
  m_pProcessor = nullptr;
  return request;
}

}  // namespace Quorvel
