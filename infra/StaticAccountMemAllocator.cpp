#include <quorvel/StaticAccountMemAllocator>

#include <quorvel/AccountMemAllocator>

#include "ProcessAllocatorSettings.h"

namespace Quorvel {

// Made while the library loads, before any code that depends on it runs.
AceCleanupAccountMemAllocator& StaticAccountMemAllocator::__force_init_allocator__ = getAllocator();

AceCleanupAccountMemAllocator& StaticAccountMemAllocator::getAllocator() {
  // Deleted by the ACE object manager at exit, never by static destruction.
  static AceCleanupAccountMemAllocator* const allocator =
      new AceCleanupAccountMemAllocator(ProcessAllocatorSettings::s_bPassThrough);
  return *allocator;
}

void* StaticAccountMemAllocator::allocate(uint32_t size, const char* accountName) {
  if (size == 0) return nullptr;
  return getAllocator().allocate(size, accountName);
}

void StaticAccountMemAllocator::deallocate(void* p, uint32_t size, const char* accountName) {
  if (p == nullptr) return;
  getAllocator().deallocate(p, size, accountName);
}

bool StaticAccountMemAllocator::getMemAccountInfo(const char* accountName, MemAccountInfo& out) {
  return getAllocator().getMemAccountInfo(accountName, out);
}

bool StaticAccountMemAllocator::getMemAccountInfo(MemAccountInfoHash& out) {
  return getAllocator().getMemAccountInfo(out);
}

void StaticAccountMemAllocator::logMemAccountingStats() { getAllocator().logMemAccountingStats(); }

bool StaticAccountMemAllocator::initializeClass() {
  getAllocator();
  return true;
}

}  // namespace Quorvel
