#pragma once
// The simulated KeyTrunk boards' state: the set-up, the allocated boards
// with all they hold, the live handles and the fault table. One lock, the
// board mutex, held for each operation; no caller's code runs under it.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RtpConnection.h"
#include "ToneDetector.h"
#include "ktsim/control.h"
#include "ktsim/ktapi.h"
#include "simmedia/Bus.h"
#include "simmedia/Commands.h"
#include "simmedia/FaultTable.h"
#include "simmedia/Journal.h"

namespace qsim::kt::detail {

struct Host {
  Address address{};
  uint32_t port = 0;
};

// What a listening bind hears of its slot, handed over from the bus's
// delivery (no board lock held there) to the media tick.
class Heard : public Listener {
public:
  void frame(uint32_t slot, const Frame& frame) override;
  void signal(uint32_t slot, const Signal& signal) override;
  // The latest frame and the signals since the last take; false with no new frame.
  bool take(Frame& frame, std::vector<Signal>& signals);

private:
  std::mutex m_mutex;
  Frame m_frame{};
  bool m_fresh = false;
  std::vector<Signal> m_signals;
};

// One TDM bind; a TSST end holds a CT-bus claim or listen of its own device.
struct Bind {
  KTAPI_HANDLE source = 0;
  KTAPI_HANDLE destination = 0;
  uint32_t busDevice = 0;
  bool claimed = false;      // the board transmits on slot
  bool listening = false;    // the board listens to slot
  uint32_t slot = 0;
  std::shared_ptr<Heard> heard;   // while listening
};

// A tone player of a media port: its queue and where it plays.
struct Player {
  std::vector<KTAPI_MEDIA_TONE_PLAYER_ENTRY> queue;
  bool playing = false;
  size_t entry = 0;        // in the queue
  size_t position = 0;     // in the entry's buffer
  uint32_t played = 0;     // times the entry's buffer played through
};

// Tone detection on one port: the groups on, with the user id each was
// switched on with.
struct Detection {
  std::optional<uint32_t> dtmfUser;
  std::optional<uint32_t> faxUser;
  std::unique_ptr<ToneDetector> detector;
};

// The media object's ports, by their number less one.
enum PortIndex { kSin = 0, kSout = 1, kRin = 2, kRout = 3 };

struct MediaObject {
  std::array<KTAPI_HANDLE, 4> ports{};   // SIN, SOUT, RIN, ROUT; 0 until asked for
  KTAPI_ECHO_PARAMS echo{};              // the echo settings in force
  std::array<Detection, 4> detection;
  Player soutPlayer;
  Player routPlayer;
  // The tick's audio of each port, and whether the port carried any.
  std::array<Frame, 4> frames{};
  std::array<bool, 4> carried{};
};

struct ToneBuffer {
  uint32_t codec = 0;
  std::vector<uint8_t> bytes;
};

// The board's queues have room for this many records; later ones are counted and lost.
constexpr size_t kQueueDepth = 1024;

struct BoardState {
  unsigned index = 0;                     // its place in the board list
  bool open = false;
  KTAPI_LOG_FUNCTION logFunction = nullptr;
  std::array<uint32_t, 2> vlanTag{};      // ports A and B, from the open record
  std::array<uint32_t, 2> vlanId{};
  uint32_t toneMemoryLeft = 0;
  std::vector<Host> hosts;
  std::map<KTAPI_HANDLE, std::unique_ptr<RtpConnection>> connections;
  std::map<KTAPI_HANDLE, MediaObject> media;
  std::map<KTAPI_HANDLE, ToneBuffer> toneBuffers;   // by index
  std::vector<Bind> binds;
  std::deque<KTAPI_MEDIA_TONE_RECORD> toneRecords;
  uint64_t toneOverflow = 0;
  std::deque<KTAPI_RTP_TONE_RELAY_RECORD> relayRecords;
  uint64_t relayOverflow = 0;
};

class State {
public:
  static State& instance();

  std::mutex& mutex() { return m_mutex; }
  // Signalled, under mutex(), when relay records come or a board goes.
  std::condition_variable relayed;

  // Under mutex():
  Setup setup;
  // Why the file QUORVEL_KTSIM_CONFIG names cannot be read: the process is
  // then given no board, and the operations it calls first fail with it.
  std::string setupError;
  FaultTable faults;
  std::map<KTAPI_HANDLE, BoardState> boards;     // by instance
  std::map<KTAPI_HANDLE, KTAPI_HANDLE> owners;   // every other live handle, to its board
  uint64_t polls = 0;
  uint64_t setups = 0;
  bool toneMoreHeld = false;   // KTApiMediaGetToneEvent always says more are waiting

  // A handle of that kind that no one had before.
  KTAPI_HANDLE newHandle(uint32_t kind);
  uint32_t newBusDevice();
  // The board of an instance; null with the result to return: a handle of
  // another kind or not allocated, or (when it must be) not open.
  BoardState* board(KTAPI_HANDLE instance, bool mustBeOpen, KTAPI_RESULT& error);
  // True when the handle is of that kind and held by that board.
  bool holds(KTAPI_HANDLE instance, KTAPI_HANDLE handle, uint32_t kind) const;
  // Takes back all an open board holds; it stays allocated.
  void closeBoard(KTAPI_HANDLE instance, BoardState& board);
  void undoBind(const Bind& bind);
  // Unbinds every bind with that end.
  void unbindAll(BoardState& board, KTAPI_HANDLE end);
  void forget(KTAPI_HANDLE handle) { owners.erase(handle); }
  // The media object and port index of a port handle of the board; null when it is none.
  MediaObject* portOwner(BoardState& board, KTAPI_HANDLE port, PortIndex& index);
  // Runs the board's media in the clock's tick from now on (once a process).
  void startMediaPlane();

private:
  State();

  std::mutex m_mutex;
  uint32_t m_nextSerial = 1;
  uint32_t m_nextBusDevice = 0;
  bool m_planeStarted = false;
  uint64_t m_produceHandler = 0;   // the clock's ids of the media tick's handlers
  uint64_t m_consumeHandler = 0;
  static void stopMediaPlane();
};

// Queues a tone record on the board (bounded; the overflow is counted).
void queueToneRecord(BoardState& board, const KTAPI_MEDIA_TONE_RECORD& record);

// Moves the oldest records of a board queue, up to capacity, to out; how many.
template <typename Record>
uint32_t takeRecords(std::deque<Record>& queue, uint32_t capacity, Record* out) {
  const size_t count = std::min<size_t>(capacity, queue.size());
  std::copy_n(queue.begin(), count, out);
  queue.erase(queue.begin(), queue.begin() + static_cast<long>(count));
  return static_cast<uint32_t>(count);
}

// The set-up from the file QUORVEL_KTSIM_CONFIG names, else the default; a
// bad file gives no board and its name and line in error.
Setup environmentSetup(std::string& error);
// Reads dhcp options (port=, ip=, mask=, gw=, lease=, error=) as the
// command and the set-up file give them; false with the reason.
bool dhcpFromOptions(const std::vector<std::pair<std::string, std::string>>& options, unsigned& port,
                     DhcpOutcome& outcome, std::string& error);
// "0x..." only; false otherwise.
bool parseHexCode(const std::string& text, uint32_t& out);

// The journal's forms of values.
std::string hex(uint32_t value);
std::string addressText(const _KDEF_IP_ADDR_& address);

void record(const std::string& function, Fields fields);

// Hands a line to a board's log callback, with no lock held: on the clock's
// thread (within advance() on a manual clock), while that board is still
// open with that callback.
void deliverLog(KTAPI_HANDLE instance, KTAPI_LOG_FUNCTION callback, int level, std::string text);

// The operations' names, for faults and commands.
const std::vector<std::string>& operationNames();

// The control socket's "kt ..." commands.
void addCommands(Commands& commands);

// One operation under the board mutex: an armed fault answers for it, else
// the body, which adds the record's fields; the call goes to the journal
// with its fields and result (an initialiser's only when a fault answered).
template <typename Body>
KTAPI_RESULT operate(const char* name, Body body, bool initialiser = false) {
  State& state = State::instance();
  Fields fields;
  std::lock_guard<std::mutex> guard(state.mutex());
  const std::optional<int> fault = state.faults.check(name, "");
  const KTAPI_RESULT result = fault ? static_cast<KTAPI_RESULT>(*fault) : body(state, fields);
  if (fault) fields.emplace_back("fault", "1");
  fields.emplace_back("result", hex(result));
  if (!initialiser || fault) record(name, std::move(fields));
  return result;
}

// An operation on a board instance with a record: the instance must be an
// allocated board (and open, when it must be), the record not null.
template <typename Record, typename Body>
KTAPI_RESULT onBoard(const char* name, KTAPI_HANDLE instance, Record* params, bool mustBeOpen, Body body) {
  return operate(name, [&](State& state, Fields& fields) {
    fields.emplace_back("instance", hex(instance));
    KTAPI_RESULT error = 0;
    BoardState* board = state.board(instance, mustBeOpen, error);
    if (board == nullptr) return error;
    if (params == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
    return body(state, *board, fields);
  });
}

// A record initialiser: null is refused, else the record takes its defaults.
template <typename Record, typename Defaults>
KTAPI_RESULT initialise(const char* name, Record* record, Defaults defaults) {
  return operate(
      name,
      [&](State&, Fields&) {
        if (record == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
        defaults(*record);
        return KTAPI_RESULT_OK;
      },
      true);
}

// A record initialiser that sets every field to zero.
template <typename Record>
KTAPI_RESULT zeroed(const char* name, Record* record) {
  return initialise(name, record, [](Record& r) { r = Record{}; });
}

}  // namespace qsim::kt::detail
