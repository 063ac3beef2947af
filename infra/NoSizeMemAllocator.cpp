/*
 * Allocates blocks that record their own size, so that freeing one takes only its pointer. A block
 * starts with two 32-bit words, a token and the total size including the header, and the caller
 * gets the address just past them. allocateTotal writes this header, and checkedHeader tests it
 * before a block is resized or freed. The path for operator new goes through the same two helpers.
 */
#include <quorvel/NoSizeMemAllocator>

#include <cstring>
#include <limits>

#include <quorvel/Assertion>

#include "ProcessAllocator.h"

namespace Quorvel {
namespace {

constexpr uint32_t s_uiMaxTotal = std::numeric_limits<uint32_t>::max();

uint32_t* headerOf(void* p) { return static_cast<uint32_t*>(p) - 2; }

// The header of a live block, or null after reporting why it is not one.
uint32_t* checkedHeader(void* p) {
  uint32_t* const pMem = headerOf(p);
  if (pMem[0] != NoSizeMemAllocator::s_uiMagicToken) {
    Assertion(false, "*pMem == s_uiMagicToken", QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  // A smaller total would make the capacity subtraction in reallocate wrap to a huge number.
  if (pMem[1] < NoSizeMemAllocator::s_uiHeaderSize) {
    Assertion(false, "uiAugmentedSize >= (2 * sizeof(size_t))", QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  return pMem;
}

// A block of `total` bytes (header included), or null; totals that do not
// fit in 32 bits are refused.
void* allocateTotal(uint64_t total, const char* accountName) {
  if (total > s_uiMaxTotal) return nullptr;
  auto* pMem = static_cast<uint32_t*>(ProcessAllocator::allocate(static_cast<uint32_t>(total), accountName));
  if (pMem == nullptr) return nullptr;
  pMem[0] = NoSizeMemAllocator::s_uiMagicToken;
  pMem[1] = static_cast<uint32_t>(total);
  return pMem + 2;
}

}  // namespace

void* ProcessAllocator::allocateForNew(std::size_t size, const char* accountName) {
  void* p = allocateTotal(uint64_t{size} + NoSizeMemAllocator::s_uiHeaderSize, accountName);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void ProcessAllocator::deallocateWithHeader(void* p, const char* accountName) {
  if (p == nullptr) return;
  uint32_t* const pMem = checkedHeader(p);
  if (pMem == nullptr) return;
  // Read before the header is inverted, because the deallocation below needs the true size.
  const uint32_t total = pMem[1];
  // The inverted token makes a second free of the same block fail in checkedHeader, as long as
  // nothing has written to that memory since.
  pMem[0] = ~pMem[0];
  pMem[1] = ~pMem[1];
  ProcessAllocator::deallocate(pMem, total, accountName);
}

void* NoSizeMemAllocator::allocate(uint32_t size, const char* accountName) {
  // The sum is taken in 64 bits, so a size of 4294967295 is refused instead of wrapping to a small
  // total.
  return allocateTotal(uint64_t{size} + s_uiHeaderSize, accountName);
}

void* NoSizeMemAllocator::callocate(uint32_t count, uint32_t size, const char* accountName) {
  // In 64 bits 65536 times 65536 gives 4294967296, which allocateTotal refuses; in 32 bits it
  // would be 0 and yield a block far too small.
  const uint64_t bytes = uint64_t{count} * size;
  void* p = allocateTotal(bytes + s_uiHeaderSize, accountName);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

void NoSizeMemAllocator::deallocate(void* p, const char* accountName) {
  ProcessAllocator::deallocateWithHeader(p, accountName);
}

void* NoSizeMemAllocator::reallocate(void* p, uint32_t size, const char* accountName) {
  if (p == nullptr) return allocate(size, accountName);
  if (size == 0) {
    deallocate(p, accountName);
    return nullptr;
  }
  const uint32_t* const pMem = checkedHeader(p);
  if (pMem == nullptr) return nullptr;
  const uint32_t capacity = pMem[1] - s_uiHeaderSize;
  // A shrink keeps the block and its recorded size, so 100 bytes resized to 40 can go back to 100
  // in place.
  if (capacity >= size) return p;
  void* grown = allocate(size, accountName);
  // When growing fails the old block is still allocated and still belongs to the caller.
  if (grown == nullptr) return nullptr;
  // Only the old capacity is copied; the bytes after it are not set.
  std::memcpy(grown, p, capacity);
  deallocate(p, accountName);
  return grown;
}

char* NoSizeMemAllocator::strdup(const char* text, const char* accountName) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(allocateTotal(uint64_t{length} + s_uiHeaderSize, accountName));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

void* NoSizeMemAllocator::allocateForNew(std::size_t size, const char* accountName) {
  return ProcessAllocator::allocateForNew(size, accountName);
}

bool NoSizeMemAllocator::initializeClass() { return StaticMemAllocator::initializeClass(); }

}  // namespace Quorvel
