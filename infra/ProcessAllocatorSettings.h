// How the two process allocators are built.
#pragma once

#include <cstdint>

namespace Quorvel::ProcessAllocatorSettings {

constexpr uint32_t s_uiNumSizeClasses = 32;
constexpr const char* s_szLoggerName = "quorvel.infra.MemAllocator";

// Set by the build for heap checkers (ASan, valgrind): every size-class
// object is then its own malloc() block, freed at release.
#ifdef QUORVEL_ALLOCATOR_PASSTHROUGH
constexpr bool s_bPassThrough = true;
#else
constexpr bool s_bPassThrough = false;
#endif

}  // namespace Quorvel::ProcessAllocatorSettings
