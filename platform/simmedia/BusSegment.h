// The memory of a bus: a header, then per slot its transmitter, its write
// counters, its frame ring and its small ring of signal records. The same
// layout serves a private bus (anonymous memory) and a shared one (a POSIX
// shared-memory segment several processes map).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "simmedia/Bus.h"

namespace qsim::detail {

constexpr uint32_t kSegmentVersion = 1;
constexpr uint32_t kSignalDepth = 8;

struct SignalRecord {
  int64_t at;
  uint32_t kind;
  int32_t digit;
  int32_t f1, f2, onMs, offMs, repetitions, durationMs;
};

struct SegmentHeader {
  char magic[8];                      // "QVCTBUS1"
  uint32_t version;
  uint32_t slotCount;
  uint32_t frameBytes;
  uint32_t ringDepth;
  uint32_t signalDepth;
  uint32_t encoding;
  std::atomic<uint32_t> attachCount;
  std::atomic<uint32_t> initialised;
};

struct SlotArea {
  std::atomic<uint64_t> owner;        // pid << 32 | device; 0: free
  std::atomic<uint64_t> writeCounter; // frames written; frame i is ring[i % depth]
  std::atomic<uint64_t> signalCounter;
  uint8_t ring[kRingDepth][kFrameBytes];
  SignalRecord signals[kSignalDepth];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the bus's counters are shared between processes");

class BusSegment {
public:
  static std::unique_ptr<BusSegment> makePrivate(Encoding encoding);
  // Creates the segment (O_CREAT|O_EXCL) or attaches the existing one once
  // its creator has initialised it. Throws std::runtime_error.
  static std::unique_ptr<BusSegment> attach(const std::string& name, Encoding encoding);
  ~BusSegment();

  SegmentHeader& header() { return *static_cast<SegmentHeader*>(m_memory); }
  SlotArea& slot(uint32_t index) { return slots()[index]; }
  const SlotArea& slot(uint32_t index) const { return const_cast<BusSegment*>(this)->slots()[index]; }

private:
  BusSegment(void* memory, size_t size) : m_memory(memory), m_size(size) {}
  SlotArea* slots();
  static size_t segmentSize();
  static void initialise(void* memory, Encoding encoding);

  void* m_memory;
  size_t m_size;
};

Signal toSignal(const SignalRecord& record);
SignalRecord toRecord(const Signal& signal);

}  // namespace qsim::detail
