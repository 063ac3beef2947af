#include <quorvel/StaticMemAllocator>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <strings.h>

#include <ace/Thread_Mutex.h>

#include <quorvel/MemAllocator>
#include <quorvel/StaticAccountMemAllocator>

#include "ProcessAllocator.h"
#include "ProcessAllocatorSettings.h"

namespace Quorvel {
namespace {

// Deleted by the ACE object manager at exit, never by static destruction.
MemAllocator<ACE_Thread_Mutex>& sizeClasses() {
  static MemAllocator<ACE_Thread_Mutex>* const allocator = new AceCleanupMemAllocator<ACE_Thread_Mutex>(
      Logger(ProcessAllocatorSettings::s_szLoggerName), ProcessAllocatorSettings::s_uiNumSizeClasses, true,
      ProcessAllocatorSettings::s_bPassThrough);
  return *allocator;
}

bool memAccountingOn() {
  static const bool on = StaticMemAllocator::parseMemAccountingSwitch(std::getenv("QUORVEL_MEM_ACCOUNTING"));
  return on;
}

// The size classes, once a first use has found accounting off; null before
// and whenever accounting is on. On every request one load then both tests
// the switch and finds the allocator.
constinit std::atomic<MemAllocator<ACE_Thread_Mutex>*> s_pUnaccounted{nullptr};

[[gnu::noinline]] MemAllocator<ACE_Thread_Mutex>* firstUnaccounted() {
  if (memAccountingOn()) return nullptr;
  s_pUnaccounted.store(&sizeClasses(), std::memory_order_release);
  return &sizeClasses();
}

// Null when accounting is on.
MemAllocator<ACE_Thread_Mutex>* unaccounted() {
  MemAllocator<ACE_Thread_Mutex>* const allocator = s_pUnaccounted.load(std::memory_order_acquire);
  return allocator != nullptr ? allocator : firstUnaccounted();
}

}  // namespace

void* ProcessAllocator::allocate(uint32_t size, const char* accountName) {
  if (size == 0) return nullptr;
  if (MemAllocator<ACE_Thread_Mutex>* allocator = unaccounted()) return allocator->allocate(size);
  return StaticAccountMemAllocator::allocate(size, accountName != nullptr ? accountName : "DEFAULT");
}

void ProcessAllocator::deallocate(void* p, uint32_t size, const char* accountName) {
  if (p == nullptr) return;
  if (MemAllocator<ACE_Thread_Mutex>* allocator = unaccounted()) {
    allocator->deallocate(p, size);
  } else {
    StaticAccountMemAllocator::deallocate(p, size, accountName);
  }
}

// Made while the library loads, before any code that depends on it runs.
MemAllocator<ACE_Thread_Mutex>& StaticMemAllocator::__force_init_allocator__ = getAllocator();

MemAllocator<ACE_Thread_Mutex>& StaticMemAllocator::getAllocator() { return sizeClasses(); }

bool StaticMemAllocator::parseMemAccountingSwitch(const char* value) {
  return value != nullptr && *value != '\0' && strcasecmp(value, "false") != 0;
}

bool StaticMemAllocator::isMemAccountingOn() { return memAccountingOn(); }

void* StaticMemAllocator::allocate(uint32_t size, const char* accountName) {
  return ProcessAllocator::allocate(size, accountName);
}

void StaticMemAllocator::deallocate(void* p, uint32_t size, const char* accountName) {
  ProcessAllocator::deallocate(p, size, accountName);
}

void* StaticMemAllocator::allocateForNew(std::size_t size, const char* accountName) {
  void* p = size <= std::numeric_limits<uint32_t>::max()
                ? ProcessAllocator::allocate(static_cast<uint32_t>(size), accountName)
                : nullptr;
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

bool StaticMemAllocator::initializeClass() {
  getAllocator();
  if (isMemAccountingOn()) StaticAccountMemAllocator::initializeClass();
  return true;
}

}  // namespace Quorvel
