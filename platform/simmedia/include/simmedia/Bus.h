// The simulated CT bus: 4096 time slots of G.711 audio (one encoding, mu-law
// or A-law, per bus) that devices transmit on and listen to.
//
// - A slot has at most one transmitter (a process and a device number); a
//   second claim is refused, except over a process that is gone.
// - A listener (a device number) listens to one slot. Each slot holds a
//   ring of 16 frames of 160 bytes (20 ms) with a write counter; every
//   tick, in the Consume phase, each listener reads the frames written
//   since its last read, in order. A listener more than 15 frames behind
//   skips ahead (overrun counted); one with nothing new reads a silence
//   frame (underrun counted when the slot has a transmitter). Players write
//   in the Produce phase, so a frame written in tick n is read in tick n.
// - Signal records (Signal.h) travel the same way, in a small ring per slot.
//
// A Bus lives in private memory, or in a POSIX shared-memory segment that
// several processes attach (attachShared), so a recorder in another process
// hears the gateway's slots. The listen matrix and the counters are each
// process's own. The model lock is held briefly and never while a
// Listener's code runs.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simmedia/Clock.h"
#include "simmedia/Signal.h"
#include "simmedia/Timeline.h"

namespace qsim {

class Journal;
class Player;
namespace detail {
class BusSegment;
struct PlayerState;
}

constexpr uint32_t kSlotCount = 4096;
constexpr size_t kFrameBytes = 160;
constexpr uint32_t kRingDepth = 16;
// Device numbers from here up are the bus's own (captures, players).
constexpr uint32_t kFirstBusDevice = 0xF0000000u;
using Frame = std::array<uint8_t, kFrameBytes>;

enum class Encoding : uint32_t { Mulaw = 0, Alaw = 1 };
uint8_t silenceByte(Encoding encoding);
// QUORVEL_SIM_ENCODING: "mulaw" (the default) or "alaw".
Encoding encodingFromEnvironment();

struct Transmitter {
  int32_t pid = 0;      // 0: none
  uint32_t device = 0;
};

enum class Claim { Granted, Refused, TakenOver };

struct Route {
  uint32_t slot = 0;
  Transmitter transmitter;
  std::vector<uint32_t> listeners;  // this process's
};

struct BusCounters {
  uint64_t framesWritten = 0;
  uint64_t framesRead = 0;
  uint64_t overruns = 0;     // frames a lagging listener skipped
  uint64_t underruns = 0;    // ticks a listener of a transmitting slot found nothing new
  uint64_t signalsPosted = 0;
  uint64_t signalsDelivered = 0;
};

// What a listener hears, called on the clock's thread in the Consume phase.
class Listener {
public:
  virtual ~Listener() = default;
  virtual void signal(uint32_t slot, const Signal& signal) {}
  virtual void frame(uint32_t slot, const Frame& frame) = 0;
};

// A listener that keeps all it hears (8000 bytes a second): for tests and
// short recordings.
class Capture : public Listener {
public:
  void signal(uint32_t slot, const Signal& signal) override;
  void frame(uint32_t slot, const Frame& frame) override;

  std::vector<uint8_t> bytes() const;
  std::vector<Signal> signals() const;
  // Waits until at least that many bytes came; false at the bound.
  bool waitForBytes(size_t count, std::chrono::milliseconds bound) const;

private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_grown;
  std::vector<uint8_t> m_bytes;
  std::vector<Signal> m_signals;
};

struct BusOptions {
  Encoding encoding = Encoding::Mulaw;
  SignalMode signals = SignalMode::Symbolic;
  Journal* journal = nullptr;   // where the bus's calls are recorded
};

class Bus {
public:
  // A bus in private memory.
  Bus(Clock& clock, const BusOptions& options);
  // Attaches the shared segment of that name ("/quorvel-ctbus-<tag>"),
  // creating it when it does not exist. Throws std::runtime_error when it
  // cannot, or when the segment's layout or encoding differ.
  static std::unique_ptr<Bus> attachShared(Clock& clock, const std::string& name, const BusOptions& options);
  // Removes a shared segment's name; attached processes keep their memory.
  static bool unlinkShared(const std::string& name, std::string& error);
  static bool isSegmentName(const std::string& name);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  Encoding encoding() const { return m_options.encoding; }
  SignalMode signalMode() const { return m_options.signals; }
  const std::string& sharedName() const { return m_name; }

  // Devices are numbered by the caller, below kFirstBusDevice; a slot or a
  // device out of range throws std::invalid_argument.
  Claim claim(uint32_t slot, uint32_t device);
  // False when this process's device does not transmit on the slot.
  bool release(uint32_t slot, uint32_t device);
  Transmitter transmitter(uint32_t slot) const;

  // A device listens to one slot; listening again moves it.
  bool listen(uint32_t device, uint32_t slot, std::shared_ptr<Listener> sink = {});
  bool unlisten(uint32_t device);
  // Slots with a transmitter or a listener of this process, by slot.
  std::vector<Route> routes() const;

  // One frame from the slot's transmitter, this process's device; false
  // for any other device, of this process or not.
  bool write(uint32_t slot, uint32_t device, const Frame& frame);
  // A signal record from the slot's transmitter, whatever the signal mode
  // (play follows the mode: records or synthesised audio).
  bool post(uint32_t slot, uint32_t device, const Signal& signal);
  uint64_t writeCount(uint32_t slot) const;
  // Waits until the slot's write counter reaches count; false at the bound.
  bool waitForWrites(uint32_t slot, uint64_t count, std::chrono::milliseconds bound) const;

  // A listener of its own on the slot, until the capture is dropped.
  std::shared_ptr<Capture> capture(uint32_t slot);
  // Plays the timeline on the slot, a frame a tick, as the slot's
  // transmitter of this process or, when the slot is free, as the player's
  // own claim (released at the end). A stopped play still on the slot ends
  // at once and gives its claim to the new one. Throws std::invalid_argument
  // when the slot is another's or plays already, or a media file cannot be read.
  std::shared_ptr<Player> play(uint32_t slot, Timeline timeline);

  BusCounters counters() const;
  BusCounters counters(uint32_t slot) const;

private:
  Bus(Clock& clock, const BusOptions& options, std::unique_ptr<detail::BusSegment> segment, std::string name);
  struct ListenerState {
    uint32_t slot;
    uint64_t readFrames;
    uint64_t readSignals;
    std::shared_ptr<Listener> sink;
    std::weak_ptr<Listener> watched;  // a capture, heard while its holder keeps it
    bool captured;
  };
  struct Delivery;

  void checkSlot(uint32_t slot) const;
  static void checkDevice(uint32_t device);
  bool ownsLocked(uint32_t slot) const;
  bool transmitsLocked(uint32_t slot, uint32_t device) const;
  Claim claimLocked(uint32_t slot, uint32_t device, Transmitter& holder);
  void writeLocked(uint32_t slot, const Frame& frame);
  void postLocked(uint32_t slot, const Signal& signal);
  void releaseLocked(uint32_t slot);
  void produce(int64_t now);
  void consume();
  void readLocked(uint32_t slot, ListenerState& state, Delivery& delivery);
  void journal(const std::string& function, std::vector<std::pair<std::string, std::string>> fields);

  Clock& m_clock;
  const BusOptions m_options;
  const std::string m_name;
  std::unique_ptr<detail::BusSegment> m_segment;
  mutable std::mutex m_mutex;
  std::map<uint32_t, ListenerState> m_listeners;     // by device
  std::map<uint32_t, uint32_t> m_claims;             // slot to device, this process's
  std::vector<std::shared_ptr<detail::PlayerState>> m_players;
  std::map<uint32_t, BusCounters> m_slotCounters;
  BusCounters m_counters;
  uint32_t m_nextCaptureDevice = 0xF0000000;
  Clock::Id m_produceHandler = 0;
  Clock::Id m_consumeHandler = 0;
};

// A timeline's audio as audio mode synthesises it, G.711 of that encoding
// (for feeding detectors audio on a bus of either mode).
std::vector<uint8_t> synthesise(Timeline timeline, Encoding encoding);

// A timeline being played; it ends by itself or by stop().
class Player {
public:
  explicit Player(std::shared_ptr<detail::PlayerState> state) : m_state(std::move(state)) {}
  bool done() const;
  bool waitDone(std::chrono::milliseconds bound) const;
  // Ends the play at the next tick.
  void stop();

private:
  std::shared_ptr<detail::PlayerState> m_state;
};

}  // namespace qsim
