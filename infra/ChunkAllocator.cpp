/*
 * Hands out objects of one fixed size from larger malloc blocks, keeping free objects in a linked
 * list whose links lie in the objects themselves. Thread caches take batches with refill and give
 * them back with drain, which also book the caches' own counts. In pass-through mode allocate and
 * deallocate go straight to malloc and free. Nothing here locks, so callers must keep threads
 * apart.
 */
#include <quorvel/ChunkAllocator>

#include <algorithm>
#include <cstdlib>

#include <quorvel/TraceScope>

namespace Quorvel {
namespace {

constexpr uint32_t s_uiTargetBlockBytes = 1024;
constexpr uint32_t s_uiMinObjectsPerBlock = 4;

}  // namespace

// A block holds as many whole objects as fit in 1024 bytes, but at least 4: 48-byte objects give
// 21 and 1008 bytes, 400-byte objects give 4 and 1600 bytes. Outside pass-through the object size
// must not be zero and must leave room for a pointer.
ChunkAllocatorNoT::ChunkAllocatorNoT(const Logger& logger, uint32_t numUnits, uint32_t unitSize, bool leakReport,
                                     bool passThrough)
    : m_logger(logger),
      m_uiObjectSize(numUnits * unitSize),
      m_uiBlockSize(passThrough ? m_uiObjectSize
                                : std::max(s_uiTargetBlockBytes / m_uiObjectSize, s_uiMinObjectsPerBlock) *
                                      m_uiObjectSize),
      m_bLeakReport(leakReport),
      m_bPassThrough(passThrough) {
  QUORVEL_TRACE(m_logger, "ChunkAllocator::ChunkAllocator : " << m_uiObjectSize << " bytes");
}

ChunkAllocatorNoT::~ChunkAllocatorNoT() {
  TraceScope scope(m_logger, "ChunkAllocatorNoT::~ChunkAllocatorNoT");
  if (m_bLeakReport) {
    if (m_stats.m_uiNumAlloc > m_stats.m_uiNumDealloc) {
      QUORVEL_WARN(m_logger, "Memory leak in " << m_uiObjectSize << " bytes ChunkAllocator");
    } else if (m_stats.m_uiNumAlloc < m_stats.m_uiNumDealloc) {
      QUORVEL_ERROR(m_logger, "Deallocated too much in " << m_uiObjectSize << " bytes ChunkAllocator");
    }
  }
  QUORVEL_DEBUG(m_logger, "Allocation stats for " << m_uiObjectSize << " bytes ChunkAllocator\n" << m_stats);
  // Objects still in use from these blocks become invalid here.
  for (void* block : m_blocks) std::free(block);
}

void* ChunkAllocatorNoT::allocate() {
  if (m_bPassThrough) {
    void* object = std::malloc(m_uiObjectSize);
    if (object == nullptr) return nullptr;
    ++m_stats.m_uiNumMalloc;
    ++m_stats.m_uiNumAlloc;
    return object;
  }
  if (m_pFreeList == nullptr && !allocateBlock()) return nullptr;
  void* object = m_pFreeList;
  // The link must be read before the caller gets the object and overwrites it.
  m_pFreeList = *static_cast<void**>(object);
  ++m_stats.m_uiNumAlloc;
  return object;
}

void ChunkAllocatorNoT::deallocate(void* object) {
  ++m_stats.m_uiNumDealloc;
  if (m_bPassThrough) {
    std::free(object);
    return;
  }
  *static_cast<void**>(object) = m_pFreeList;
  m_pFreeList = object;
}

bool ChunkAllocatorNoT::refill(ThreadCache::FreeList& list) {
  bookCounts(list);
  // On failure the cache's list is unchanged, but its counts have been booked.
  if (m_pFreeList == nullptr && !allocateBlock()) return false;
  const uint32_t batch = list.m_uiLimit / 2;   // a cache's limit is at least 8
  void* const first = m_pFreeList;
  void* last = first;
  uint32_t count = 1;
  // Stops at the batch size or the end of the list. A limit of 8 gives a batch of 4, but with 3
  // objects free only 3 are moved; no second block is made to fill up.
  for (; count < batch && *static_cast<void**>(last) != nullptr; ++count) last = *static_cast<void**>(last);
  m_pFreeList = *static_cast<void**>(last);
  *static_cast<void**>(last) = list.m_pHead;
  list.m_pHead = first;
  list.m_uiCount += count;
  return true;
}

void ChunkAllocatorNoT::drain(ThreadCache::FreeList& list, uint32_t count) {
  bookCounts(list);
  for (; count > 0 && list.m_pHead != nullptr; --count) {
    void* const object = list.m_pHead;
    // Step to the next object first, since the link is then overwritten.
    list.m_pHead = *static_cast<void**>(object);
    --list.m_uiCount;
    *static_cast<void**>(object) = m_pFreeList;
    m_pFreeList = object;
  }
}

void ChunkAllocatorNoT::bookCounts(ThreadCache::FreeList& list) {
  m_stats.m_uiNumAlloc += list.m_uiNumAlloc;
  m_stats.m_uiNumDealloc += list.m_uiNumDealloc;
  // Zeroed so that the next refill or drain does not add the same operations again.
  list.m_uiNumAlloc = 0;
  list.m_uiNumDealloc = 0;
}

// Links the block's objects in address order, each pointing at the one
// before it, so the last object of the newest block is handed out first.
bool ChunkAllocatorNoT::allocateBlock() {
  char* block = static_cast<char*>(std::malloc(m_uiBlockSize));
  if (block == nullptr) return false;
  m_blocks.push_back(block);
  ++m_stats.m_uiNumMalloc;
  // Ends exactly at the block's end because the block size is a multiple of the object size.
  for (uint32_t offset = 0; offset < m_uiBlockSize; offset += m_uiObjectSize) {
    *reinterpret_cast<void**>(block + offset) = m_pFreeList;
    m_pFreeList = block + offset;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const ChunkAllocatorNoT::Stats& stats) {
  return os << "\nNum malloc        = " << stats.m_uiNumMalloc << "\nNum chunk alloc   = " << stats.m_uiNumAlloc
            << "\nNum chunk dealloc = " << stats.m_uiNumDealloc << "\n";
}

}  // namespace Quorvel
