/*
 * Sends new and delete of Object and its derived classes through the allocator that keeps a size
 * header, under one account. Array and single forms share one block layout, so both deletes can
 * use the same call.
 */
#include <quorvel/Object>

#include "ProcessAllocator.h"

namespace Quorvel {
namespace {

constexpr const char* s_szAccount = "Quorvel::Object";

}  // namespace

void* Object::operator new(std::size_t size) { return ProcessAllocator::allocateForNew(size, s_szAccount); }
void* Object::operator new[](std::size_t size) { return ProcessAllocator::allocateForNew(size, s_szAccount); }
void Object::operator delete(void* p) noexcept { ProcessAllocator::deallocateWithHeader(p, s_szAccount); }
void Object::operator delete[](void* p) noexcept { ProcessAllocator::deallocateWithHeader(p, s_szAccount); }

}  // namespace Quorvel
