#include <quorvel/StaticMemAllocator>

#include <cstdlib>
#include <limits>
#include <strings.h>

#include <ace/Thread_Mutex.h>

#include <quorvel/MemAllocator>
#include <quorvel/StaticAccountMemAllocator>

#include "ProcessAllocatorSettings.h"

namespace Quorvel {

// Made while the library loads, before any code that depends on it runs.
MemAllocator<ACE_Thread_Mutex>& StaticMemAllocator::__force_init_allocator__ = getAllocator();

MemAllocator<ACE_Thread_Mutex>& StaticMemAllocator::getAllocator() {
  // Deleted by the ACE object manager at exit, never by static destruction.
  static AceCleanupMemAllocator<ACE_Thread_Mutex>* const allocator = new AceCleanupMemAllocator<ACE_Thread_Mutex>(
      Logger(ProcessAllocatorSettings::s_szLoggerName), ProcessAllocatorSettings::s_uiNumSizeClasses, true,
      ProcessAllocatorSettings::s_bPassThrough);
  return *allocator;
}

bool StaticMemAllocator::parseMemAccountingSwitch(const char* value) {
  return value != nullptr && *value != '\0' && strcasecmp(value, "false") != 0;
}

bool StaticMemAllocator::isMemAccountingOn() {
  static const bool on = parseMemAccountingSwitch(std::getenv("QUORVEL_MEM_ACCOUNTING"));
  return on;
}

void* StaticMemAllocator::allocate(uint32_t size, const char* accountName) {
  if (size == 0) return nullptr;
  if (!isMemAccountingOn()) return getAllocator().allocate(size);
  return StaticAccountMemAllocator::allocate(size, accountName != nullptr ? accountName : "DEFAULT");
}

void StaticMemAllocator::deallocate(void* p, uint32_t size, const char* accountName) {
  if (p == nullptr) return;
  if (!isMemAccountingOn()) {
    getAllocator().deallocate(p, size);
  } else {
    StaticAccountMemAllocator::deallocate(p, size, accountName);
  }
}

void* StaticMemAllocator::allocateForNew(std::size_t size, const char* accountName) {
  void* p = size <= std::numeric_limits<uint32_t>::max() ? allocate(static_cast<uint32_t>(size), accountName) : nullptr;
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

bool StaticMemAllocator::initializeClass() {
  getAllocator();
  if (isMemAccountingOn()) StaticAccountMemAllocator::initializeClass();
  return true;
}

}  // namespace Quorvel
