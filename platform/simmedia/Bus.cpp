/*
 * Carries frames and signals from transmitters to listeners over numbered time slots, in a segment
 * that may be shared between processes. A slot's owner word says who may write; a writer fills the
 * slot's rings and then raises its counters, and each listener keeps its own read positions
 * against them. On the clock's Produce tick the players are rendered and written; on its Consume
 * tick the new data is copied out and handed to the listeners. m_mutex guards this bus's own maps
 * and totals, and is free during rendering, journal entries and listener calls.
 */
#include "simmedia/Bus.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "BusSegment.h"
#include "EnvironmentChoice.h"
#include "TimelineRenderer.h"
#include "simmedia/Journal.h"
#include "simmedia/Log.h"
#include "simmedia/MediaDir.h"

namespace qsim {
namespace detail {

// One play, shared by the bus and the Player handles. The mutex guards done and stopRequested, not
// the renderer. Where the bus's m_mutex is needed as well, it is taken first, as play() does; the
// opposite order could deadlock.
struct PlayerState {
  PlayerState(uint32_t slot, bool ownClaim, Timeline timeline, Encoding encoding, SignalMode mode)
      : slot(slot), ownClaim(ownClaim), renderer(std::move(timeline), encoding, mode) {}

  const uint32_t slot;
  const bool ownClaim;          // the player claimed the slot and releases it
  TimelineRenderer renderer;    // the clock's thread only
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  bool done = false;
  bool stopRequested = false;
};

}  // namespace detail

namespace {

// The device number a player claims a free slot under.
constexpr uint32_t kPlayerDevice = 0xFFFFFFFEu;
// Keeps the number in the range that checkDevice refuses, so a caller's device cannot claim or
// listen under it.
static_assert(kPlayerDevice >= kFirstBusDevice);
// How often waitForWrites looks at a slot another process may write.
constexpr auto kWritePoll = std::chrono::microseconds(200);

// Packs the owner into one word so that a single atomic exchange can claim a slot: pid 1234 and
// device 5 give 0x000004D200000005. Zero means a free slot. The pid passes through uint32_t to
// avoid sign extension into the upper half.
uint64_t ownerWord(int32_t pid, uint32_t device) { return static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32 | device; }

Transmitter toTransmitter(uint64_t word) {
  return Transmitter{static_cast<int32_t>(word >> 32), static_cast<uint32_t>(word & 0xFFFFFFFFu)};
}

// Signal 0 delivers nothing and just tests for the process. EPERM means that it exists but belongs
// to another user, so it counts as alive.
bool processAlive(int32_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

const char* claimName(Claim claim) {
  switch (claim) {
    case Claim::Granted: return "granted";
    case Claim::Refused: return "refused";
    case Claim::TakenOver: return "taken-over";
  }
  return "?";
}

std::string transmitterText(const Transmitter& t) {
  return t.pid == 0 ? "-" : std::to_string(t.pid) + "/" + std::to_string(t.device);
}

void addCounters(BusCounters& to, const BusCounters& delta) {
  to.framesWritten += delta.framesWritten;
  to.framesRead += delta.framesRead;
  to.overruns += delta.overruns;
  to.underruns += delta.underruns;
  to.signalsPosted += delta.signalsPosted;
  to.signalsDelivered += delta.signalsDelivered;
}

}  // namespace

// Neither encoding uses 0x00 for silence, so a zero-filled frame would be heard as a loud level.
uint8_t silenceByte(Encoding encoding) { return encoding == Encoding::Alaw ? 0xD5 : 0xFF; }

Encoding encodingFromEnvironment() {
  return detail::environmentChoice("QUORVEL_SIM_ENCODING", "mulaw", "alaw") ? Encoding::Alaw : Encoding::Mulaw;
}

// --- Capture

void Capture::signal(uint32_t, const Signal& signal) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signals.push_back(signal);
  }
  // Notified after the lock is gone, so a woken waiter does not run straight into it.
  m_grown.notify_all();
}

void Capture::frame(uint32_t, const Frame& frame) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bytes.insert(m_bytes.end(), frame.begin(), frame.end());
  }
  m_grown.notify_all();
}

// Returns a copy, since the clock may append more as soon as the lock is released.
std::vector<uint8_t> Capture::bytes() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bytes;
}

std::vector<Signal> Capture::signals() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_signals;
}

// Counts all the bytes since the capture began, not those arriving during the wait. True at once
// when enough are there already, false when the bound passes first.
bool Capture::waitForBytes(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_grown.wait_for(lock, bound, [&] { return m_bytes.size() >= count; });
}

// --- Player

bool Player::done() const {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  return m_state->done;
}

// The end of a play comes from a Produce tick, from a new play on the slot or from the bus's
// destructor. With a clock that stands still, the wait can therefore run to its bound.
bool Player::waitDone(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  return m_state->ended.wait_for(lock, bound, [&] { return m_state->done; });
}

// Only asks for the stop: done() stays false until the next Produce tick or a replacing play()
// ends this one.
void Player::stop() {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  m_state->stopRequested = true;
}

// --- Bus

struct Bus::Delivery {
  // Keeps the listener alive until its calls are made, even if it is removed from the bus in
  // between.
  std::shared_ptr<Listener> sink;
  uint32_t slot = 0;
  std::vector<Signal> signals;
  std::vector<Frame> frames;
};

Bus::Bus(Clock& clock, const BusOptions& options) : Bus(clock, options, detail::BusSegment::makePrivate(options.encoding), "") {}

Bus::Bus(Clock& clock, const BusOptions& options, std::unique_ptr<detail::BusSegment> segment, std::string name)
    : m_clock(clock), m_options(options), m_name(std::move(name)), m_segment(std::move(segment)) {
  // Both handlers capture this, so the destructor has to take them off the clock.
  m_produceHandler = m_clock.addTickHandler(Phase::Produce, [this](int64_t now) { produce(now); });
  m_consumeHandler = m_clock.addTickHandler(Phase::Consume, [this](int64_t) { consume(); });
}

std::unique_ptr<Bus> Bus::attachShared(Clock& clock, const std::string& name, const BusOptions& options) {
  // Checked before the segment is attached, so no other shared memory object can be opened by
  // mistake.
  if (!isSegmentName(name)) throw std::runtime_error("not a bus segment name: " + name);
  std::unique_ptr<Bus> bus(new Bus(clock, options, detail::BusSegment::attach(name, options.encoding), name));
  bus->journal("bus-attach", {{"name", name}, {"attached", std::to_string(bus->m_segment->header().attachCount.load())}});
  return bus;
}

bool Bus::isSegmentName(const std::string& name) {
  static const std::string prefix = "/quorvel-ctbus-";
  // One to 64 characters have to follow the prefix: "/quorvel-ctbus-a" passes, the bare prefix
  // does not.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 64 || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 0x7F can have.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

// Removes just the name. Processes that have the segment mapped keep using it, while a later
// attach by that name no longer finds it.
bool Bus::unlinkShared(const std::string& name, std::string& error) {
  if (!isSegmentName(name)) {
    error = "not a bus segment name: " + name;
    return false;
  }
  if (shm_unlink(name.c_str()) != 0) {
    error = "cannot unlink " + name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

Bus::~Bus() {
  // The handlers go first, before the claims and players they work on are torn down.
  m_clock.removeTickHandler(m_produceHandler);
  m_clock.removeTickHandler(m_consumeHandler);
  std::vector<std::shared_ptr<detail::PlayerState>> players;
  {
    // releaseLocked erases the entry it is given, so begin() moves on until the map is empty.
    std::lock_guard<std::mutex> guard(m_mutex);
    while (!m_claims.empty()) releaseLocked(m_claims.begin()->first);
    players.swap(m_players);
  }
  // Wakes the threads in waitDone(), which would otherwise sit out their bound for a play that can
  // no longer end by itself.
  for (const auto& p : players) {
    std::lock_guard<std::mutex> guard(p->mutex);
    p->done = true;
    p->ended.notify_all();
  }
}

void Bus::checkSlot(uint32_t slot) const {
  if (slot >= kSlotCount) throw std::invalid_argument("no time slot " + std::to_string(slot));
}

void Bus::checkDevice(uint32_t device) {
  if (device >= kFirstBusDevice) throw std::invalid_argument("device " + std::to_string(device) + " is the bus's own");
}

// The journal is optional. Callers release m_mutex first, so writing an entry does not hold up the
// bus.
void Bus::journal(const std::string& function, std::vector<std::pair<std::string, std::string>> fields) {
  if (m_options.journal != nullptr) m_options.journal->record(function, std::move(fields));
}

// Needs m_mutex. On return, holder is the present transmitter after a refusal, the dead one after
// a takeover, and pid 0 when the slot was free.
Claim Bus::claimLocked(uint32_t slot, uint32_t device, Transmitter& holder) {
  auto& owner = m_segment->slot(slot).owner;
  const uint64_t mine = ownerWord(getpid(), device);
  uint64_t current = 0;
  Claim result = Claim::Refused;
  // A failed exchange loads the owner into current, so the second test grants a repeated claim by
  // the same device.
  if (owner.compare_exchange_strong(current, mine) || current == mine) {
    result = Claim::Granted;
  } else if (!processAlive(toTransmitter(current).pid) && owner.compare_exchange_strong(current, mine)) {
    result = Claim::TakenOver;
  }
  if (result != Claim::Refused) m_claims[slot] = device;
  holder = toTransmitter(current);
  return result;
}

Claim Bus::claim(uint32_t slot, uint32_t device) {
  checkSlot(slot);
  checkDevice(device);
  Claim result;
  Transmitter holder;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    result = claimLocked(slot, device, holder);
  }
  Fields fields{{"slot", std::to_string(slot)}, {"device", std::to_string(device)}, {"result", claimName(result)}};
  if (result != Claim::Granted) fields.emplace_back("holder", transmitterText(holder));
  journal("claim", std::move(fields));
  return result;
}

// Needs m_mutex and an entry for the slot in m_claims. The exchange clears the owner word only if
// it is still ours, so a claim that another process has since taken over stays in place.
void Bus::releaseLocked(uint32_t slot) {
  const auto it = m_claims.find(slot);
  uint64_t mine = ownerWord(getpid(), it->second);
  m_segment->slot(slot).owner.compare_exchange_strong(mine, 0);
  m_claims.erase(it);
}

bool Bus::release(uint32_t slot, uint32_t device) {
  checkSlot(slot);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_claims.find(slot);
    // A device cannot release a slot that another device of this process claimed.
    if (it == m_claims.end() || it->second != device) return false;
    releaseLocked(slot);
  }
  journal("release", {{"slot", std::to_string(slot)}, {"device", std::to_string(device)}});
  return true;
}

Transmitter Bus::transmitter(uint32_t slot) const {
  checkSlot(slot);
  return toTransmitter(m_segment->slot(slot).owner.load());
}

// Both records have to agree: m_claims says what this bus claimed, but another process may have
// changed the shared owner word since.
bool Bus::ownsLocked(uint32_t slot) const {
  const auto it = m_claims.find(slot);
  return it != m_claims.end() && m_segment->slot(slot).owner.load() == ownerWord(getpid(), it->second);
}

// A second device of the process never writes over the slot's transmitter.
bool Bus::transmitsLocked(uint32_t slot, uint32_t device) const {
  const auto it = m_claims.find(slot);
  return ownsLocked(slot) && it->second == device;
}

// A device listens to one slot at a time: a second call replaces the first, along with its read
// positions.
bool Bus::listen(uint32_t device, uint32_t slot, std::shared_ptr<Listener> sink) {
  checkSlot(slot);
  checkDevice(device);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto& area = m_segment->slot(slot);
    // A listener hears what is written from now on.
    m_listeners[device] = ListenerState{slot, area.writeCounter.load(std::memory_order_acquire),
                                        area.signalCounter.load(std::memory_order_acquire), std::move(sink), {}, false};
  }
  journal("listen", {{"device", std::to_string(device)}, {"slot", std::to_string(slot)}});
  return true;
}

// A Consume tick already under way may still call the listener after this returns, because it
// works from deliveries gathered earlier.
bool Bus::unlisten(uint32_t device) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_listeners.erase(device) == 0) return false;
  }
  journal("unlisten", {{"device", std::to_string(device)}});
  return true;
}

// Lists, in slot order, the slots with a transmitter or a listener. Transmitters of other
// processes are included, listeners only if they are on this bus. A slot that is merely listened
// to keeps an empty transmitter.
std::vector<Route> Bus::routes() const {
  std::map<uint32_t, Route> bySlot;
  std::lock_guard<std::mutex> guard(m_mutex);
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    const uint64_t owner = m_segment->slot(slot).owner.load();
    if (owner != 0) bySlot[slot] = Route{slot, toTransmitter(owner), {}};
  }
  for (const auto& [device, state] : m_listeners) {
    auto& route = bySlot[state.slot];
    route.slot = state.slot;
    route.listeners.push_back(device);
  }
  std::vector<Route> out;
  for (auto& [slot, route] : bySlot) out.push_back(std::move(route));
  return out;
}

void Bus::writeLocked(uint32_t slot, const Frame& frame) {
  auto& area = m_segment->slot(slot);
  // A relaxed load is enough, as only the slot's transmitter advances this counter and m_mutex
  // orders the threads of this bus.
  const uint64_t count = area.writeCounter.load(std::memory_order_relaxed);
  std::memcpy(area.ring[count % kRingDepth], frame.data(), kFrameBytes);
  // Published before it is counted, so a reader never counts a frame it cannot see.
  area.writeCounter.store(count + 1, std::memory_order_release);
  ++m_counters.framesWritten;
  ++m_slotCounters[slot].framesWritten;
}

// Works like writeLocked, with the signal stored before the counter that announces it.
void Bus::postLocked(uint32_t slot, const Signal& signal) {
  auto& area = m_segment->slot(slot);
  const uint64_t count = area.signalCounter.load(std::memory_order_relaxed);
  area.signals[count % detail::kSignalDepth] = detail::toRecord(signal);
  area.signalCounter.store(count + 1, std::memory_order_release);
  ++m_counters.signalsPosted;
  ++m_slotCounters[slot].signalsPosted;
}

bool Bus::write(uint32_t slot, uint32_t device, const Frame& frame) {
  checkSlot(slot);
  std::lock_guard<std::mutex> guard(m_mutex);
  // Ownership is tested under the same lock as the write, so no thread of this bus can release the
  // slot in between.
  if (!transmitsLocked(slot, device)) return false;
  writeLocked(slot, frame);
  return true;
}

bool Bus::post(uint32_t slot, uint32_t device, const Signal& signal) {
  checkSlot(slot);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!transmitsLocked(slot, device)) return false;
    postLocked(slot, signal);
  }
  journal("post", {{"slot", std::to_string(slot)}, {"signal", signal.describe()}});
  return true;
}

uint64_t Bus::writeCount(uint32_t slot) const {
  checkSlot(slot);
  return m_segment->slot(slot).writeCounter.load(std::memory_order_acquire);
}

// The count is a total since the segment began, not a number of further writes: to wait for 5
// more, pass writeCount(slot) + 5.
bool Bus::waitForWrites(uint32_t slot, uint64_t count, std::chrono::milliseconds bound) const {
  // The writer may be another process: the counter itself is all there is to watch.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (writeCount(slot) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kWritePoll);
  }
  return true;
}

std::shared_ptr<Capture> Bus::capture(uint32_t slot) {
  checkSlot(slot);
  auto capture = std::make_shared<Capture>();
  uint32_t device;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    device = m_nextCaptureDevice++;
    const auto& area = m_segment->slot(slot);
    // The bus holds the capture weakly. Once the caller drops the returned pointer, the next
    // Consume tick removes the listener.
    m_listeners[device] = ListenerState{slot, area.writeCounter.load(std::memory_order_acquire),
                                        area.signalCounter.load(std::memory_order_acquire), nullptr, capture, true};
  }
  journal("capture", {{"slot", std::to_string(slot)}, {"device", std::to_string(device)}});
  return capture;
}

std::shared_ptr<Player> Bus::play(uint32_t slot, Timeline timeline) {
  checkSlot(slot);
  // Files are read here, before any lock, so that a missing one fails this call and the clock's
  // thread does no file reading for them.
  for (auto& segment : timeline.segments()) {
    if (segment.kind != Timeline::Segment::Kind::File) continue;
    try {
      segment.bytes = readMediaFile(segment.text);
    } catch (const std::exception& e) {
      throw std::invalid_argument(e.what());
    }
  }
  // Taken now because the timeline is moved into the player before the journal entry is written.
  const size_t segments = timeline.segments().size();
  std::shared_ptr<detail::PlayerState> state, replaced;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& p : m_players) {
      if (p->slot != slot) continue;
      std::lock_guard<std::mutex> stopping(p->mutex);
      if (!p->stopRequested) throw std::invalid_argument("slot " + std::to_string(slot) + " is playing already");
      replaced = p;
    }
    // A stopped play gives way at once: the new one takes its claim over.
    bool ownClaim = false;
    if (replaced) {
      std::erase(m_players, replaced);
      // The old play's duty to release the slot passes on with its claim.
      ownClaim = replaced->ownClaim && ownsLocked(slot);
    }
    // A slot that a device of this process has claimed already is played on under that claim,
    // which then outlives the play. Otherwise the player claims the slot itself and releases it at
    // the end.
    if (!ownsLocked(slot)) {
      Transmitter holder;
      if (claimLocked(slot, kPlayerDevice, holder) == Claim::Refused)
        throw std::invalid_argument("slot " + std::to_string(slot) + " is transmitted by " + transmitterText(holder));
      ownClaim = true;
    }
    state = std::make_shared<detail::PlayerState>(slot, ownClaim, std::move(timeline), m_options.encoding,
                                                  m_options.signals);
    m_players.push_back(state);
  }
  if (replaced) {
    {
      std::lock_guard<std::mutex> guard(replaced->mutex);
      replaced->done = true;
    }
    replaced->ended.notify_all();
  }
  journal("play", {{"slot", std::to_string(slot)}, {"segments", std::to_string(segments)}});
  return std::make_shared<Player>(state);
}

BusCounters Bus::counters() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_counters;
}

BusCounters Bus::counters(uint32_t slot) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto it = m_slotCounters.find(slot);
  return it == m_slotCounters.end() ? BusCounters{} : it->second;
}

// Runs in three steps: copy the player list, render each player without m_mutex, then lock again
// to write. Ownership is tested only in the last step, as it may change during rendering.
void Bus::produce(int64_t now) {
  std::vector<std::shared_ptr<detail::PlayerState>> players;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    players = m_players;
  }
  if (players.empty()) return;
  struct Output {
    Frame frame;
    std::vector<Signal> signals;
    bool produced = false;
  };
  // Rendering (synthesis, above all) is done with no lock held.
  std::vector<Output> outputs(players.size());
  for (size_t i = 0; i < players.size(); ++i) {
    bool stopped;
    {
      std::lock_guard<std::mutex> guard(players[i]->mutex);
      stopped = players[i]->stopRequested;
    }
    if (!stopped) outputs[i].produced = players[i]->renderer.next(now, outputs[i].frame, outputs[i].signals);
  }
  std::vector<std::shared_ptr<detail::PlayerState>> ended;
  std::vector<Signal> posted;
  std::vector<uint32_t> postedSlots;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (size_t i = 0; i < players.size(); ++i) {
      const auto& p = players[i];
      const bool owns = ownsLocked(p->slot);
      if (owns && outputs[i].produced) {
        // Signals go in ahead of the frame of the same tick.
        for (const auto& s : outputs[i].signals) {
          postLocked(p->slot, s);
          posted.push_back(s);
          postedSlots.push_back(p->slot);
        }
        writeLocked(p->slot, outputs[i].frame);
      }
      // A play ends when the slot is lost, when it was stopped or had nothing to give, or when
      // this was its last frame, which has been written by now. The claim is released only if the
      // player made it and still holds it.
      if (!owns || !outputs[i].produced || p->renderer.finished()) {
        ended.push_back(p);
        std::erase(m_players, p);
        if (p->ownClaim && owns) releaseLocked(p->slot);
      }
    }
  }
  for (size_t i = 0; i < posted.size(); ++i)
    journal("post", {{"slot", std::to_string(postedSlots[i])}, {"signal", posted[i].describe()}});
  for (const auto& p : ended) {
    {
      std::lock_guard<std::mutex> guard(p->mutex);
      p->done = true;
    }
    p->ended.notify_all();
    journal("play-end", {{"slot", std::to_string(p->slot)}});
  }
}

// Copies what is new on the slot into the delivery and moves the listener's positions on. Needs
// m_mutex, which does not hold back a writer in another process.
void Bus::readLocked(uint32_t slot, ListenerState& state, Delivery& delivery) {
  auto& area = m_segment->slot(slot);
  BusCounters delta;

  const uint64_t written = area.writeCounter.load(std::memory_order_acquire);
  // One ring place is left out because the writer may be filling it. With a depth of 8, written 20
  // and readFrames 10, 3 frames count as overruns and reading starts at 13, giving the 7 frames 13
  // to 19.
  if (written - state.readFrames > kRingDepth - 1) {
    // Too far behind: the oldest frames are being overwritten.
    delta.overruns += written - (kRingDepth - 1) - state.readFrames;
    state.readFrames = written - (kRingDepth - 1);
  }
  const uint64_t first = state.readFrames;
  for (uint64_t i = first; i < written; ++i) {
    Frame frame;
    std::memcpy(frame.data(), area.ring[i % kRingDepth], kFrameBytes);
    delivery.frames.push_back(frame);
  }
  // A writer in another process may have lapped frames while they were copied.
  std::atomic_thread_fence(std::memory_order_acquire);
  const uint64_t after = area.writeCounter.load(std::memory_order_relaxed);
  // Continuing that example, if the counter has reached 22 after the copy, frames below 22 - 7 =
  // 15 may be damaged, so 13 and 14 are dropped and counted as overruns.
  if (after > kRingDepth - 1 && first < after - (kRingDepth - 1)) {
    const uint64_t torn = std::min<uint64_t>(after - (kRingDepth - 1) - first, delivery.frames.size());
    delivery.frames.erase(delivery.frames.begin(), delivery.frames.begin() + static_cast<long>(torn));
    delta.overruns += torn;
  }
  state.readFrames = written;
  delta.framesRead += delivery.frames.size();
  // A listener gets at least one frame per tick, which keeps its stream in time. The silence is
  // not counted as read, and it counts as an underrun only when the slot has a transmitter.
  if (delivery.frames.empty()) {
    Frame silence;
    silence.fill(silenceByte(m_options.encoding));
    delivery.frames.push_back(silence);
    if (area.owner.load() != 0) ++delta.underruns;
  }

  const uint64_t posted = area.signalCounter.load(std::memory_order_acquire);
  // The same limit as for frames: at most one less than the ring's depth can be read, and older
  // signals count as overruns.
  if (posted - state.readSignals > detail::kSignalDepth - 1) {
    delta.overruns += posted - (detail::kSignalDepth - 1) - state.readSignals;
    state.readSignals = posted - (detail::kSignalDepth - 1);
  }
  for (uint64_t i = state.readSignals; i < posted; ++i)
    delivery.signals.push_back(detail::toSignal(area.signals[i % detail::kSignalDepth]));
  state.readSignals = posted;
  delta.signalsDelivered += delivery.signals.size();

  addCounters(m_counters, delta);
  addCounters(m_slotCounters[slot], delta);
}

void Bus::consume() {
  std::vector<Delivery> deliveries;
  std::vector<uint32_t> gone;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
      auto& state = it->second;
      // A capture is locked into a shared pointer here, so it cannot vanish between this test and
      // its delivery.
      std::shared_ptr<Listener> sink = state.sink ? state.sink : state.watched.lock();
      if (!sink && state.captured) {
        gone.push_back(it->first);
        it = m_listeners.erase(it);
        continue;
      }
      Delivery delivery;
      delivery.sink = sink;
      delivery.slot = state.slot;
      readLocked(state.slot, state, delivery);
      // A listener without a sink still has its positions and counters moved on, but nothing is
      // delivered.
      if (sink) deliveries.push_back(std::move(delivery));
      ++it;
    }
  }
  // The calls are made without m_mutex, so a listener may call back into the bus, for example to
  // write, without deadlock. It gets the tick's signals before its frames.
  for (const auto& d : deliveries) {
    for (const auto& s : d.signals) d.sink->signal(d.slot, s);
    for (const auto& f : d.frames) d.sink->frame(d.slot, f);
  }
  for (uint32_t device : gone) journal("unlisten", {{"device", std::to_string(device)}, {"reason", "capture dropped"}});
}

}  // namespace qsim
