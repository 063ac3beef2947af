// GlobalCall's parameter blocks: GC_PARM_DATA records packed one after the
// other behind a size, each block a counted heap block.
#include <cstring>

#include "ThreadState.h"
#include "dlgsim/gc.h"

using namespace qsim::dlg::detail;

namespace {

constexpr size_t kHeader = offsetof(GC_PARM_BLK, parm_data_buf);
constexpr size_t kRecordHeader = offsetof(GC_PARM_DATA, value_buf);

// Rebuilds the whole block in a buffer with the new record at the end, then swaps it for the old
// one. The old block is freed, so record pointers taken from it by gc_util_next_parm or
// gc_util_find_parm are dead after an insertion. A null *block counts as empty and gets its first
// block here.
int insertParm(GC_PARM_BLKP* block, unsigned short set, unsigned short parm, unsigned char size, const void* value) {
  if (block == nullptr || (value == nullptr && size != 0)) return GC_ERROR;
  const size_t used = *block == nullptr ? 0 : (*block)->parm_data_size;
  const size_t grown = used + kRecordHeader + size;
  // The total is stored as an unsigned short, so growth past 65535 bytes is refused, with the
  // caller's block left as it was.
  if (grown > 0xFFFF) return GC_ERROR;
  std::vector<unsigned char> bytes(kHeader + grown);
  if (*block != nullptr) std::memcpy(bytes.data(), *block, kHeader + used);
  const unsigned short total = static_cast<unsigned short>(grown);
  std::memcpy(bytes.data(), &total, sizeof total);
  unsigned char* record = bytes.data() + kHeader + used;
  std::memcpy(record, &set, sizeof set);
  std::memcpy(record + 2, &parm, sizeof parm);
  record[4] = size;
  if (size != 0) std::memcpy(record + kRecordHeader, value, size);
  void* replaced = newBlock(bytes.data(), bytes.size());
  if (*block != nullptr) freeBlock(*block);
  *block = static_cast<GC_PARM_BLKP>(replaced);
  return 0;
}

}  // namespace

extern "C" {

int gc_util_insert_parm_val(GC_PARM_BLKP* block, unsigned short set, unsigned short parm, unsigned char size,
                            unsigned long value) {
  // The value's first size bytes in memory are stored: on a little-endian machine 0x1234 with size
  // 1 leaves 0x34.
  if (size > sizeof value) return GC_ERROR;
  return insertParm(block, set, parm, size, &value);
}

int gc_util_insert_parm_ref(GC_PARM_BLKP* block, unsigned short set, unsigned short parm, unsigned char size,
                            void* value) {
  return insertParm(block, set, parm, size, value);
}

GC_PARM_DATAP gc_util_next_parm(GC_PARM_BLKP block, GC_PARM_DATAP current) {
  if (block == nullptr || block->parm_data_size < kRecordHeader) return nullptr;
  unsigned char* start = block->parm_data_buf;
  unsigned char* end = start + block->parm_data_size;
  unsigned char* next = current == nullptr
                            ? start
                            : reinterpret_cast<unsigned char*>(current) + kRecordHeader + current->value_size;
  // The fixed part must fit before next[4], the value's size, may be read; the second test then
  // checks that the value fits too.
  if (next + kRecordHeader > end || next + kRecordHeader + next[4] > end) return nullptr;
  return reinterpret_cast<GC_PARM_DATAP>(next);
}

GC_PARM_DATAP gc_util_find_parm(GC_PARM_BLKP block, unsigned short set, unsigned short parm) {
  // Insertion appends, so with duplicate records the one inserted first is returned.
  for (GC_PARM_DATAP data = gc_util_next_parm(block, nullptr); data != nullptr; data = gc_util_next_parm(block, data))
    if (data->set_ID == set && data->parm_ID == parm) return data;
  return nullptr;
}

void gc_util_delete_parm_blk(GC_PARM_BLKP block) {
  if (block != nullptr) freeBlock(block);
}

}  // extern "C"
