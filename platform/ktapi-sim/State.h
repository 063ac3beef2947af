#pragma once
// The simulated KeyTrunk boards' state: the set-up, the allocated boards
// with all they hold, the live handles and the fault table. One lock, the
// board mutex, held for each operation; no caller's code runs under it.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ktsim/control.h"
#include "ktsim/ktapi.h"
#include "simmedia/Commands.h"
#include "simmedia/FaultTable.h"
#include "simmedia/Journal.h"

namespace qsim::kt::detail {

struct Host {
  Address address{};
  uint32_t port = 0;
};

// One TDM bind; a TSST end holds a CT-bus claim or listen of its own device.
struct Bind {
  KTAPI_HANDLE source = 0;
  KTAPI_HANDLE destination = 0;
  uint32_t busDevice = 0;
  bool claimed = false;      // the board transmits on slot
  bool listening = false;    // the board listens to slot
  uint32_t slot = 0;
};

struct MediaObject {
  std::array<KTAPI_HANDLE, 4> ports{};   // RIN, SIN, SOUT, ROUT; 0 until asked for
};

struct BoardState {
  unsigned index = 0;                     // its place in the board list
  bool open = false;
  KTAPI_LOG_FUNCTION logFunction = nullptr;
  std::array<uint32_t, 2> vlanTag{};      // ports A and B, from the open record
  std::array<uint32_t, 2> vlanId{};
  uint32_t toneMemoryLeft = 0;
  std::vector<Host> hosts;
  std::vector<KTAPI_HANDLE> connections;
  std::map<KTAPI_HANDLE, MediaObject> media;
  std::map<KTAPI_HANDLE, uint32_t> toneBuffers;   // index to its size
  std::vector<Bind> binds;
};

class State {
public:
  static State& instance();

  std::mutex& mutex() { return m_mutex; }

  // Under mutex():
  Setup setup;
  FaultTable faults;
  std::map<KTAPI_HANDLE, BoardState> boards;     // by instance
  std::map<KTAPI_HANDLE, KTAPI_HANDLE> owners;   // every other live handle, to its board
  uint64_t polls = 0;
  uint64_t setups = 0;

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

private:
  State();

  std::mutex m_mutex;
  uint32_t m_nextSerial = 1;
  uint32_t m_nextBusDevice = 0;
};

// The set-up from the file QUORVEL_KTSIM_CONFIG names, else the default; a
// bad file stops the process with its line.
Setup environmentSetup();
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
