#include <quorvel/CountedEventHandler>

#include <ace/Reactor.h>
#include <ace/Timer_Queue.h>

#include <quorvel/StaticMemAllocator>

namespace Quorvel {
namespace {

// A one-shot timer due at once that holds a handler until the reactor has
// dispatched it. Only one thread at a time takes timers off the queue and
// references them, so by the time this one comes, the dispatch that took
// the handler's timer holds its own reference. A queue that closes first
// destroys this one too.
class ReleaseAfterDispatch : public ACE_Event_Handler {
public:
  explicit ReleaseAfterDispatch(ACE_Event_Handler& handler) : m_handler(handler) {
    reference_counting_policy().value(Reference_Counting_Policy::ENABLED);
    m_handler.add_reference();
  }
  ~ReleaseAfterDispatch() override { m_handler.remove_reference(); }
  int handle_timeout(const ACE_Time_Value&, const void*) override { return 0; }
  QUORVEL_STATIC_MEM_ACCOUNT("CountedEventHandler::ReleaseAfterDispatch")

private:
  ACE_Event_Handler& m_handler;
};

}  // namespace

CountedEventHandler::CountedEventHandler() {
  reference_counting_policy().value(Reference_Counting_Policy::ENABLED);
}

ACE_Event_Handler::Reference_Count CountedEventHandler::add_reference() {
  return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ACE_Event_Handler::Reference_Count CountedEventHandler::remove_reference() {
  const Reference_Count left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

void CountedEventHandler::holdUntilDispatched() {
  ACE_Timer_Queue* timers = reactor() != nullptr ? reactor()->timer_queue() : nullptr;
  if (timers == nullptr) return;
  auto* release = new ReleaseAfterDispatch(*this);
  timers->schedule(release, nullptr, timers->gettimeofday());
  // The queue holds the one reference left; one it refused ends here.
  release->remove_reference();
}

}  // namespace Quorvel
