/*
 * Maps the memory of a bus and brings it to a usable state, either for one process alone or under
 * a name that several processes can open. The creator of a shared segment sizes it, maps it and
 * fills in the header. The others wait for the sizing and then for the initialised flag, compare
 * the header with their own constants, and only then count themselves in. Two functions at the end
 * convert signals to and from the fixed-size records kept in that memory.
 */
#include "BusSegment.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qsim::detail {
namespace {

constexpr char kMagic[8] = {'Q', 'V', 'C', 'T', 'B', 'U', 'S', '1'};
// With 4-byte atomics the header fields fill 40 bytes. The slots start at 64, a multiple of 8, as
// their 64-bit counters need.
constexpr size_t kHeaderBytes = 64;
// How long an attaching process waits for the creator to initialise.
constexpr auto kInitialiseBound = std::chrono::seconds(10);

static_assert(sizeof(SegmentHeader) <= kHeaderBytes);

std::string systemError(const std::string& what, const std::string& name) {
  return what + " " + name + ": " + std::strerror(errno);
}

// Polls for the creator's progress, which another process makes: there is
// nothing to wait on across processes but the memory itself.
template <class Condition>
bool pollUntil(Condition condition) {
  // The deadline belongs to one call, so attach, which polls twice, can wait about 20 seconds in
  // all. A condition that already holds costs no sleep.
  const auto deadline = std::chrono::steady_clock::now() + kInitialiseBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void checkLayout(const SegmentHeader& h, Encoding encoding, const std::string& name) {
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kSegmentVersion ||
      h.slotCount != kSlotCount || h.frameBytes != kFrameBytes || h.ringDepth != kRingDepth ||
      h.signalDepth != kSignalDepth)
    throw std::runtime_error("shared bus " + name + " has another layout");
  if (h.encoding != static_cast<uint32_t>(encoding))
    throw std::runtime_error("shared bus " + name + " carries another encoding");
}

}  // namespace

size_t BusSegment::segmentSize() { return kHeaderBytes + sizeof(SlotArea) * kSlotCount; }

SlotArea* BusSegment::slots() { return reinterpret_cast<SlotArea*>(static_cast<char*>(m_memory) + kHeaderBytes); }

void BusSegment::initialise(void* memory, Encoding encoding) {
  // The slots are zero, which is a free transmitter and empty counters.
  auto* h = new (memory) SegmentHeader{};
  std::memcpy(h->magic, kMagic, sizeof kMagic);
  h->version = kSegmentVersion;
  h->slotCount = kSlotCount;
  h->frameBytes = kFrameBytes;
  h->ringDepth = kRingDepth;
  h->signalDepth = kSignalDepth;
  h->encoding = static_cast<uint32_t>(encoding);
  h->attachCount.store(1);
  // Must stay the last store. Release order publishes the writes above, so an attacher that reads
  // 1 with acquire order also sees a finished header.
  h->initialised.store(1, std::memory_order_release);
}

std::unique_ptr<BusSegment> BusSegment::makePrivate(Encoding encoding) {
  const size_t size = segmentSize();
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error(systemError("cannot map", "a private bus"));
  initialise(memory, encoding);
  return std::unique_ptr<BusSegment>(new BusSegment(memory, size));
}

std::unique_ptr<BusSegment> BusSegment::attach(const std::string& name, Encoding encoding) {
  const size_t size = segmentSize();
  bool created = true;
  // O_EXCL lets exactly one process create the name and so take on sizing and initialising; EEXIST
  // sends the others down the attaching path.
  int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = shm_open(name.c_str(), O_RDWR, 0600);
  }
  if (fd < 0) throw std::runtime_error(systemError("cannot open shared bus", name));
  if (created && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The message is built first because close and shm_unlink may overwrite errno.
    const std::string error = systemError("cannot size shared bus", name);
    close(fd);
    shm_unlink(name.c_str());
    throw std::runtime_error(error);
  }
  // A new segment has size 0 until its creator's ftruncate. Touching mapped pages beyond the end
  // of the object would raise SIGBUS, so the size is awaited before mapping.
  if (!created && !pollUntil([&] {
        struct stat st {};
        return fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= size;
      })) {
    close(fd);
    throw std::runtime_error("shared bus " + name + " was never sized by its creator");
  }
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED) throw std::runtime_error(systemError("cannot map shared bus", name));
  if (created) {
    initialise(memory, encoding);
    return std::unique_ptr<BusSegment>(new BusSegment(memory, size));
  }
  auto& h = *static_cast<SegmentHeader*>(memory);
  try {
    if (!pollUntil([&] { return h.initialised.load(std::memory_order_acquire) == 1; }))
      throw std::runtime_error("shared bus " + name + " was never initialised by its creator");
    checkLayout(h, encoding, name);
  } catch (...) {
    // No BusSegment owns the mapping yet, so no destructor would release it.
    munmap(memory, size);
    throw;
  }
  // Counted only after the checks, so a refused attach leaves the count as it was.
  h.attachCount.fetch_add(1);
  return std::unique_ptr<BusSegment>(new BusSegment(memory, size));
}

BusSegment::~BusSegment() {
  header().attachCount.fetch_sub(1);
  munmap(m_memory, m_size);
}

Signal toSignal(const SignalRecord& r) {
  Signal s;
  s.at = r.at;
  s.kind = static_cast<Signal::Kind>(r.kind);
  s.digit = static_cast<char>(r.digit);
  s.tone = Tone{r.f1, r.f2, r.onMs, r.offMs, r.repetitions};
  s.durationMs = r.durationMs;
  return s;
}

SignalRecord toRecord(const Signal& s) {
  return SignalRecord{s.at,         static_cast<uint32_t>(s.kind), s.digit,      s.tone.f1, s.tone.f2,
                      s.tone.onMs, s.tone.offMs,                   s.tone.repetitions, s.durationMs};
}

}  // namespace qsim::detail
