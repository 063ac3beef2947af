// The process allocator as the library's own code reaches it: the front
// doors (StaticMemAllocator, NoSizeMemAllocator, Object) call these hidden
// functions rather than each other's exported ones, which the dynamic linker
// could interpose, so that the calls are direct and the hot paths inline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorvel::ProcessAllocator {

#pragma GCC visibility push(hidden)

// By size, as StaticMemAllocator.
void* allocate(uint32_t size, const char* accountName);
void deallocate(void* p, uint32_t size, const char* accountName);

// With the size header, as NoSizeMemAllocator; for operator new, so a
// failure throws std::bad_alloc.
void* allocateForNew(std::size_t size, const char* accountName);
void deallocateWithHeader(void* p, const char* accountName);

#pragma GCC visibility pop

}  // namespace Quorvel::ProcessAllocator
