#include <quorvel/TimeoutHandler>

#include <memory>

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
    : ACE_Event_Handler(reactor), m_task(task), m_pProcessor(processor), m_uiNumTimeouts(count) {}

TimeoutHandler::~TimeoutHandler() {
  Assertion(m_pProcessor == nullptr, "m_pProcessor == 0", timeoutHandlerLogger(), QUORVEL_FILE, __LINE__);
}

int TimeoutHandler::handle_timeout(const ACE_Time_Value& now, const void* data) {
  TraceScope trace(timeoutHandlerLogger(), "TimeoutHandler::handle_timeout");
  if (m_uiNumTimeouts == 0) {
    Assertion(false, "m_uiNumTimeouts > 0", timeoutHandlerLogger(), QUORVEL_FILE, __LINE__);
    return -1;
  }
  --m_uiNumTimeouts;
  m_task.enqueue(new RunProcessor_MO(m_pProcessor, now, data), "TimeoutHandler::handle_timeout");
  return m_uiNumTimeouts == 0 ? -1 : 0;
}

int TimeoutHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask mask) {
  TraceScope trace(timeoutHandlerLogger(), "TimeoutHandler::handle_close");
  Assertion((mask & ACE_Event_Handler::TIMER_MASK) != 0ul, "(close_mask & ACE_Event_Handler::TIMER_MASK) != 0ul",
            timeoutHandlerLogger(), QUORVEL_FILE, __LINE__);
  if (reactor() != nullptr) reactor()->cancel_timer(this, 1);
  m_task.enqueue(newTimerCancelledMO(), "TimeoutHandler::handle_close");
  delete this;
  return 0;
}

ACE_Method_Request* TimeoutHandler::newTimerCancelledMO() {
  auto* request = new DestroyProcessor_MO(m_pProcessor);
  m_pProcessor = nullptr;
  return request;
}

}  // namespace Quorvel
