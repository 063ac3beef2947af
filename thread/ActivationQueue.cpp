/*
 * Queues pointers to method requests on an ACE message queue, with the memory for the entries
 * drawn from one allocator shared by all queues. enqueue wraps a request's pointer in a message
 * block and inserts it by priority; ACE's own dequeue takes the pointer out and releases the
 * block, which gives its memory back to the same allocator. The constructor hands that allocator
 * to the ACE base class too. The code here neither copies nor deletes a request.
 */
#include <quorvel/ActivationQueue>

#include <cerrno>
#include <cstring>
#include <new>

#include <ace/Message_Block.h>
#include <ace/Method_Request.h>
#include <ace/Object_Manager.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/NoSizeMemAllocator>
#include <quorvel/Task>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(activationQueueLogger, "quorvel.thread.ActivationQueue")

namespace Quorvel {
namespace {

// The line reported is the one in this helper, not the caller's, so the text has to name the
// method that was called.
int notImplemented(const char* text) {
  Assertion::report(text, activationQueueLogger(), QUORVEL_FILE, __LINE__);
  return 0;
}

}  // namespace

ActivationQueue::ActivationQueue(MessageQueue* queue)
    : ACE_Activation_Queue(queue, &getAllocator(), &getAllocator()),
      ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(activationQueueLogger())) {}

ActivationQueue::~ActivationQueue() = default;

ActivationQueue::Allocator& ActivationQueue::getAllocator() {
  // Made once, on first use, even when several threads construct queues at the same time. It is
  // handed to ACE's object manager, which destroys it at ACE's shutdown, so no block may be
  // allocated or released after that.
  static Allocator* const allocator = [] {
    auto* made = new Allocator;
    ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(made), nullptr, "ActivationQueue::Allocator");
    return made;
  }();
  return *allocator;
}

int ActivationQueue::enqueue(ACE_Method_Request* request, ACE_Time_Value* timeout) {
  TraceScope trace(getLogger(), "ActivationQueue::enqueue", getLogger().getLogLevel());
  Allocator& allocator = getAllocator();
  void* memory = allocator.malloc(sizeof(ACE_Message_Block));
  if (memory == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  // The block points at the request instead of holding a copy, and ACE does not free data passed
  // in this way: releasing the block leaves the request alone. The request must not be null, as
  // its priority is read here. s_uiEntrySize is what an entry counts against the queue's byte
  // limits, whatever the request's real size.
  auto* block = new (memory) ACE_Message_Block(s_uiEntrySize, ACE_Message_Block::MB_DATA, nullptr,
                                               reinterpret_cast<const char*>(request), nullptr, nullptr,
                                               request->priority(), ACE_Time_Value::zero, ACE_Time_Value::max_time,
                                               &allocator, &allocator);
  // A constructor cannot return an error, so a missing data block is the sign that its second
  // allocation failed.
  if (block->data_block() == nullptr) {
    block->release();
    errno = ENOMEM;
    return -1;
  }
  // A higher priority goes first, and equal ones keep their order of arrival. On a full queue a
  // null timeout waits without limit.
  const int result = queue_->enqueue_prio(block, timeout);
  if (result == -1) {
    // Releasing the block may change errno, and the caller needs the queue's own reason. The
    // request stays the caller's to delete.
    const int error = errno;
    block->release();
    errno = error;
  }
  return result;
}

bool ActivationQueue::enqueueMO(ACE_Method_Request* request, const char* name) {
  return Task::enqueue(*this, request, name);
}

void* ActivationQueue::Allocator::malloc(size_t nbytes) {
  return NoSizeMemAllocator::allocate(static_cast<uint32_t>(nbytes), getMemAccountName());
}

void* ActivationQueue::Allocator::calloc(size_t nbytes, char initial_value) {
  void* memory = malloc(nbytes);
  if (memory != nullptr) std::memset(memory, initial_value, nbytes);
  return memory;
}

void* ActivationQueue::Allocator::calloc(size_t n_elem, size_t elem_size, char initial_value) {
  return calloc(n_elem * elem_size, initial_value);
}

void ActivationQueue::Allocator::free(void* ptr) { NoSizeMemAllocator::deallocate(ptr, getMemAccountName()); }

// ACE_Allocator declares this and the operations below pure virtual, so they need bodies, though
// the queue's blocks need only malloc and free.
int ActivationQueue::Allocator::remove() { return notImplemented("Not implemented : ActivationQueue::Allocator::remove"); }
int ActivationQueue::Allocator::bind(const char*, void*, int) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::bind");
}
int ActivationQueue::Allocator::trybind(const char*, void*&) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::trybind");
}
int ActivationQueue::Allocator::find(const char*, void*&) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::find");
}
int ActivationQueue::Allocator::find(const char*) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::find");
}
int ActivationQueue::Allocator::unbind(const char*) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::unbind");
}
int ActivationQueue::Allocator::unbind(const char*, void*&) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::unbind");
}
int ActivationQueue::Allocator::sync(ssize_t, int) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::sync");
}
int ActivationQueue::Allocator::sync(void*, size_t, int) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::sync");
}
int ActivationQueue::Allocator::protect(ssize_t, int) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::protect");
}
int ActivationQueue::Allocator::protect(void*, size_t, int) {
  return notImplemented("Not implemented : ActivationQueue::Allocator::protect");
}
#if defined(ACE_HAS_MALLOC_STATS)
void ActivationQueue::Allocator::print_stats() const {}
#endif
void ActivationQueue::Allocator::dump() const { notImplemented("Not implemented : ActivationQueue::Allocator::dump"); }

}  // namespace Quorvel
