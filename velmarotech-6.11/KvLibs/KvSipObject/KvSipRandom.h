// Unpredictable numbers for tags and first sequence numbers, safe from any
// thread (rand() is neither).
#pragma once

#include <cstdint>

// 32 bits from the kernel's cryptographic source (read in batches).
uint32_t kvSipRandom32();
