/*
 * Hands out media IDs, counting up from 0; the atomic increment keeps them distinct between
 * threads.
 */
#include <quorvel/MediaIDGenerator>

#include <atomic>

namespace Quorvel {
namespace {

std::atomic<long> s_nextMediaID{0};

}  // namespace

const char* MediaIDGenerator::getCallInfoKey() { return "internal.mediaStreamId"; }

long MediaIDGenerator::getID() { return s_nextMediaID.fetch_add(1, std::memory_order_relaxed); }

}  // namespace Quorvel
