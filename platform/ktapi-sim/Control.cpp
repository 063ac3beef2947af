/*
 * Changes and reports the state of the simulated boards from outside the board API, through plain
 * functions and through text commands that call them. The functions work on the one shared State
 * and take its mutex themselves, so they must not be called with it held. Injected events go into
 * a board's queues or to its log callback, while faults and DHCP outcomes wait in the State for
 * later board operations. The describing functions build their text under one lock, so the lines
 * of one answer belong to the same moment.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

#include "State.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt::detail;

namespace qsim::kt {

// Replaces the whole setup, but only while no board is allocated, since boards in use depend on
// the limits they started with. Zero boards is allowed, more than two is not. Success also clears
// a set-up error, which lets the operations behind operateServed run again.
bool configure(const Setup& setup) {
  if (setup.boards > 2 || setup.maxMediaObjects == 0) return false;
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  if (!state.boards.empty()) return false;
  state.setup = setup;
  state.setupError.clear();
  return true;
}

// Unlike configure, this works while boards are allocated or open, and the next DHCP request on
// the port uses the new outcome. Ports count from one, so port 2 is stored at index 1.
bool setDhcp(unsigned port, const DhcpOutcome& outcome) {
  if (port != 1 && port != 2) return false;
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  state.setup.dhcp[port - 1] = outcome;
  return true;
}

Setup setup() {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  return state.setup;
}

// Arms a fault for a named operation. A negative count or an unknown name is refused before the
// State is touched, so a misspelt operation is reported instead of never firing.
bool fail(const std::string& operation, const Fault& fault) {
  const auto& names = operationNames();
  if (fault.times < 0 || std::find(names.begin(), names.end(), operation) == names.end()) return false;
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  state.faults.add(operation, "*", fault.times, static_cast<int>(fault.code));
  return true;
}

// Sends a log line to the boards open at the time of the call. The result says whether there was
// an open board, not whether a callback ran: a board opened with a null callback counts too,
// although deliverLog drops its line.
bool injectLog(int level, const std::string& text) {
  // The handles and callbacks are copied out under the lock, so that the deliveries can be
  // scheduled after it is released.
  std::vector<std::pair<KTAPI_HANDLE, KTAPI_LOG_FUNCTION>> open;
  {
    State& state = State::instance();
    std::lock_guard<std::mutex> guard(state.mutex());
    for (const auto& [instance, board] : state.boards)
      if (board.open) open.emplace_back(instance, board.logFunction);
    record("injectLog", {{"level", std::to_string(level)}, {"text", text}, {"boards", std::to_string(open.size())}});
  }
  for (const auto& [instance, callback] : open) deliverLog(instance, callback, level, text);
  return !open.empty();
}

namespace {

// The caller must hold the State mutex, because this walks the live maps. It does not lock by
// itself, so that describe can use it inside its own lock.
Counters countersLocked(const State& state) {
  // Handles are boards plus the objects they own: one board with two owned objects counts as 3.
  // Polls and setups are totals since the last reset, not sums over the boards.
  Counters c{.handles = state.boards.size() + state.owners.size(), .boardsAllocated = state.boards.size(),
             .polls = state.polls, .setups = state.setups};
  for (const auto& [instance, board] : state.boards) {
    c.boardsOpen += board.open ? 1 : 0;
    c.hosts += board.hosts.size();
    c.connections += board.connections.size();
    c.mediaObjects += board.media.size();
    c.toneBuffers += board.toneBuffers.size();
    c.binds += board.binds.size();
    c.toneRecords += board.toneRecords.size();
    c.toneOverflow += board.toneOverflow;
    c.relayRecords += board.relayRecords.size();
    c.relayOverflow += board.relayOverflow;
    for (const Bind& bind : board.binds) {
      c.busClaims += bind.claimed ? 1 : 0;
      c.busListens += bind.listening ? 1 : 0;
    }
  }
  return c;
}

// Success prints the addresses and the lease, a conflict prints the error code and the addresses,
// and other failures print the code alone. This matches what a DHCP request hands to its caller in
// each case.
std::string dhcpText(const DhcpOutcome& outcome) {
  if (outcome.result == 0)
    return "ip=" + addressText(outcome.address) + " mask=" + addressText(outcome.netmask) +
           " gw=" + addressText(outcome.gateway) + " lease=" + std::to_string(outcome.leaseSeconds);
  std::string text = "error=" + hex(outcome.result);
  if (outcome.result == KTAPI_RESULT_DHCP_CONFLICT)
    text += " ip=" + addressText(outcome.address) + " mask=" + addressText(outcome.netmask) +
            " gw=" + addressText(outcome.gateway);
  return text;
}

}  // namespace

Counters counters() {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  return countersLocked(state);
}

std::vector<std::string> describe() {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  const Setup& s = state.setup;
  // Calling counters() here would lock the same mutex a second time on this thread, which
  // std::mutex does not allow.
  const Counters c = countersLocked(state);
  std::vector<std::string> lines{
      "setup boards=" + std::to_string(s.boards) + " media_objects=" + std::to_string(s.maxMediaObjects) +
          " tone_memory=" + std::to_string(s.toneMemory),
      "dhcp port=A " + dhcpText(s.dhcp[0]), "dhcp port=B " + dhcpText(s.dhcp[1]),
      "counters handles=" + std::to_string(c.handles) + " hosts=" + std::to_string(c.hosts) +
          " connections=" + std::to_string(c.connections) + " media=" + std::to_string(c.mediaObjects) +
          " tone_buffers=" + std::to_string(c.toneBuffers) + " binds=" + std::to_string(c.binds) +
          " claims=" + std::to_string(c.busClaims) + " listens=" + std::to_string(c.busListens) +
          " polls=" + std::to_string(c.polls) + " setups=" + std::to_string(c.setups) +
          " tone_records=" + std::to_string(c.toneRecords) + " tone_overflow=" + std::to_string(c.toneOverflow) +
          " relay_records=" + std::to_string(c.relayRecords) + " relay_overflow=" + std::to_string(c.relayOverflow)};
  for (const auto& [instance, board] : state.boards)
    lines.push_back("board " + std::to_string(board.index) + " instance=" + hex(instance) +
                    " open=" + (board.open ? "1" : "0") + " tone_memory_left=" + std::to_string(board.toneMemoryLeft));
  return lines;
}

std::vector<std::string> describeConnections() {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  std::vector<std::string> lines;
  const auto endText = [](const sockaddr_in& end) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &end.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(end.sin_port));
  };
  for (const auto& [instance, board] : state.boards)
    for (const auto& [handle, connection] : board.connections) {
      const RtpSettings& settings = connection->settings();
      const RtpStats& stats = connection->stats();
      // Gives "rt" for both directions, "r" or "t" for one, and an empty value when neither bit is
      // set.
      const std::string directions = std::string((settings.directions & KTAPI_RTP_RECEIVE) != 0 ? "r" : "") +
                                     ((settings.directions & KTAPI_RTP_TRANSMIT) != 0 ? "t" : "");
      // Counts joined by a slash are packets, then bytes. The relay payload type prints as "-"
      // while tone relay is off, so that it cannot be mistaken for a number in use.
      lines.push_back("cnct " + hex(handle) + " board=" + std::to_string(board.index) +
                      " local=" + endText(connection->local()) + " remote=" + endText(settings.remote) +
                      " directions=" + directions + " pt=" + std::to_string(settings.payloadType) +
                      " relay_pt=" + (settings.toneRelay ? std::to_string(settings.toneRelayPayloadType) : "-") +
                      " samples=" + std::to_string(settings.samplesPerPacket) +
                      " tos=" + std::to_string(connection->tos()) + " user=" + std::to_string(settings.userId) +
                      " tx=" + std::to_string(stats.txPackets) + "/" + std::to_string(stats.txBytes) +
                      " rx=" + std::to_string(stats.rxPackets) + "/" + std::to_string(stats.rxBytes) +
                      " lost=" + std::to_string(stats.losses) + " misinserted=" + std::to_string(stats.misinsertions) +
                      " length_errors=" + std::to_string(stats.lengthErrors) +
                      " underruns=" + std::to_string(stats.underruns) + " overruns=" + std::to_string(stats.overruns) +
                      " events=" + std::to_string(stats.eventPackets) + " dropped=" + std::to_string(stats.dropped));
    }
  return lines;
}

std::vector<std::string> describeToneBuffers() {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  std::vector<std::string> lines;
  for (const auto& [instance, board] : state.boards)
    for (const auto& [index, buffer] : board.toneBuffers)
      lines.push_back("tone " + hex(index) + " board=" + std::to_string(board.index) +
                      " bytes=" + std::to_string(buffer.bytes.size()) +
                      " codec=" + (buffer.codec == KTAPI_CODEC_ALAW ? "alaw" : "ulaw"));
  return lines;
}

bool injectToneEvent(const KTAPI_MEDIA_TONE_RECORD& record) {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  const auto owner = state.owners.find(record.mediaPort);
  // A handle must have an owner and also be of the media port kind; other owned objects are
  // refused.
  const bool queued = owner != state.owners.end() && KTAPI_HANDLE_KIND(record.mediaPort) == KTAPI_KIND_MEDIA_PORT;
  // Indexing would create an empty board for an unknown handle, so this depends on owners naming
  // only boards that are in the map.
  if (queued) queueToneRecord(state.boards[owner->second], record);
  // The parameter called record hides the function of that name, hence the full qualification. An
  // event that was not queued is recorded as well, with queued=0.
  qsim::kt::detail::record("injectToneEvent", {{"port", hex(record.mediaPort)},
                                               {"tone", hex(record.toneId)},
                                               {"state", std::to_string(record.state)},
                                               {"queued", queued ? "1" : "0"}});
  return queued;
}

// Returns false only when the handle does not give an open board. Records that do not fit are
// counted as overflow and the call still returns true.
bool injectRelayRecords(KTAPI_HANDLE instance, const std::vector<KTAPI_RTP_TONE_RELAY_RECORD>& records) {
  State& state = State::instance();
  {
    std::lock_guard<std::mutex> guard(state.mutex());
    KTAPI_RESULT error = 0;
    BoardState* board = state.board(instance, true, error);
    if (board == nullptr) return false;
    for (const KTAPI_RTP_TONE_RELAY_RECORD& record : records) {
      // A full queue keeps its old records and drops the new ones. With one place left and three
      // records given, the first is stored and relayOverflow grows by two.
      if (board->relayRecords.size() >= kQueueDepth) {
        ++board->relayOverflow;
        continue;
      }
      board->relayRecords.push_back(record);
    }
  }
  // Waiters are woken after the lock is released, so they do not wake just to wait for the mutex.
  state.relayed.notify_all();
  return true;
}

void holdToneMore(bool held) {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  state.toneMoreHeld = held;
}

// Returns the State to its starting point: boards closed and forgotten, faults and counts cleared,
// and the setup read afresh, which discards changes made by configure and setDhcp.
void reset() {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  // Boards are closed while the map is being walked, so their entries are removed only after the
  // loop.
  for (auto& [instance, board] : state.boards) state.closeBoard(instance, board);
  state.boards.clear();
  state.faults.clear();
  state.polls = state.setups = 0;
  state.toneMoreHeld = false;
  // Cleared first because environmentSetup is given this string to report a new error in; an old
  // one must not survive a good setup.
  state.setupError.clear();
  state.setup = environmentSetup(state.setupError);
}

Journal& journal() { return Simulation::instance().journal(); }

}  // namespace qsim::kt

namespace qsim::kt::detail {
namespace {

// Returns the fallback only when the option is absent. Text that is present must be a number from
// end to end: "12x" parses as 12 but uses two of three characters, so it is refused. Empty and
// overflowing values make stoi throw and end in the same error. Negative numbers pass, so callers
// check the range.
int decimalOption(const Request& request, const std::string& key, int fallback) {
  const std::optional<std::string> text = request.option(key);
  if (!text) return fallback;
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(*text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text->size()) throw std::invalid_argument(key + " takes a number");
  return value;
}

}  // namespace

// Registers the text commands as thin wrappers over the functions above. Bad input is reported by
// throwing std::invalid_argument with the message meant for the user.
void addCommands(Commands& commands) {
  commands.add("kt fail", {"code", "times"}, 1, [](const Request& request) {
    uint32_t code = 0;
    // The tests run from left to right, so the code option is known to exist before it is
    // dereferenced.
    if (request.args.empty() || !request.option("code") || !parseHexCode(*request.option("code"), code))
      throw std::invalid_argument("kt fail takes an operation and code=0x<hex>");
    // Without a times option the fault is armed for one call.
    const Fault fault{.code = code, .times = decimalOption(request, "times", 1)};
    if (fault.times < 0) throw std::invalid_argument("times takes 0 (always) or more");
    // The count has been checked by now, so a refusal from fail can only mean an unknown operation
    // name.
    if (!fail(request.args[0], fault)) throw std::invalid_argument("no operation " + request.args[0]);
    return Reply::success("op=" + request.args[0] + " code=" + hex(code));
  });
  commands.add("kt dhcp", {"port", "ip", "mask", "gw", "lease", "error"}, 0, [](const Request& request) {
    unsigned port = 0;
    DhcpOutcome outcome;
    std::string error;
    if (!dhcpFromOptions(request.options, port, outcome, error)) throw std::invalid_argument(error);
    setDhcp(port, outcome);
    return Reply::success(std::string("port=") + (port == 1 ? "A " : "B ") + dhcpText(outcome));
  });
  commands.add("kt log", {"level", "text"}, 0, [](const Request& request) {
    const std::optional<std::string> text = request.option("text");
    if (!request.option("level") || !text) throw std::invalid_argument("kt log takes level=<n> and text=<word>");
    // The level is known to be present here, so the fallback of 0 is never used.
    const int level = decimalOption(request, "level", 0);
    if (!injectLog(level, *text)) throw std::invalid_argument("no open board");
    return Reply::success("level=" + std::to_string(level));
  });
  commands.add("kt show", {}, 0, [](const Request&) { return Reply::success({}, describe()); });
  commands.add("kt show cncts", {}, 0, [](const Request&) { return Reply::success({}, describeConnections()); });
  commands.add("kt show tones", {}, 0, [](const Request&) { return Reply::success({}, describeToneBuffers()); });
}

namespace {

// The library's commands are there as soon as the process's simulation is,
// whichever layer serves the control socket.
[[maybe_unused]] const bool kCommandsAdded = [] {
  // Runs during static initialisation and only hands over the function. The constant exists to
  // give this call an initialiser to run in.
  Simulation::addLayerCommands(addCommands);
  return true;
}();

}  // namespace
}  // namespace qsim::kt::detail
