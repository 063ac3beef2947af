/*
 * Keeps the process-wide state of the boards and the helpers that the operations share. State
 * gives out handles, finds boards by instance and checks ownership through the owners map, while
 * binds also hold claims and listens on the bus that must be given back when they go. Heard stands
 * between the bus's delivery and the media tick with a mutex of its own, so a delivery need not
 * take the board mutex. The rest limits the tone queue and gives the journal its text forms.
 */
#include "State.h"

#include <cstdio>

#include "simmedia/Simulation.h"

namespace qsim::kt::detail {
namespace {

// Below the bus's own devices and far above the Dialogic layer's.
constexpr uint32_t kFirstBusDevice = 0xE0000000u;

}  // namespace

State& State::instance() {
  // Never destroyed: the clock's thread runs the media tick until the
  // process ends, after static destruction began.
  static State* const state = new State;
  return *state;
}

// Only the latest frame is kept: a second one arriving before take replaces the first. Signals
// pile up instead, so none is lost between ticks.
void Heard::frame(uint32_t, const Frame& frame) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_frame = frame;
  m_fresh = true;
}

void Heard::signal(uint32_t, const Signal& signal) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_signals.push_back(signal);
}

bool Heard::take(Frame& frame, std::vector<Signal>& signals) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The swap hands over the held signals and brings the caller's old ones in, which the clear then
  // drops. This comes before the test for a frame, so signals are delivered even when the result
  // is false.
  signals.swap(m_signals);
  m_signals.clear();
  if (!m_fresh) return false;
  frame = m_frame;
  m_fresh = false;
  return true;
}

MediaObject* State::portOwner(BoardState& board, KTAPI_HANDLE port, PortIndex& index) {
  // Ports not yet asked for are stored as 0, so a zero handle would match the first of them if it
  // were let through.
  if (port == 0 || KTAPI_HANDLE_KIND(port) != KTAPI_KIND_MEDIA_PORT) return nullptr;
  for (auto& [handle, media] : board.media)
    for (size_t i = 0; i < media.ports.size(); ++i)
      if (media.ports[i] == port) {
        index = static_cast<PortIndex>(i);
        return &media;
      }
  return nullptr;
}

void queueToneRecord(BoardState& board, const KTAPI_MEDIA_TONE_RECORD& record) {
  // With 1024 records waiting, the next one is dropped and counted; the older ones keep their
  // place.
  if (board.toneRecords.size() >= kQueueDepth) {
    ++board.toneOverflow;
    return;
  }
  board.toneRecords.push_back(record);
}

State::State() { setup = environmentSetup(setupError); }

KTAPI_HANDLE State::newHandle(uint32_t kind) {
  const uint32_t serial = m_nextSerial;
  // 16 million handles before the serial comes round again.
  m_nextSerial = (m_nextSerial + 1) & 0xFFFFFFu;
  // Serial 0 is skipped on the wrap from 0xFFFFFF, so the low 24 bits of a handle are never zero.
  // All kinds draw on this one counter.
  if (m_nextSerial == 0) m_nextSerial = 1;
  return (kind << 24) | serial;
}

uint32_t State::newBusDevice() {
  const uint32_t device = kFirstBusDevice + m_nextBusDevice;
  // The mask keeps devices within 0xE0000000 to 0xEFFFFFFF; after the last one the numbers start
  // again.
  m_nextBusDevice = (m_nextBusDevice + 1) & 0x0FFFFFFFu;
  return device;
}

// An unknown instance is reported before a closed board, and error is written only when the result
// is null.
BoardState* State::board(KTAPI_HANDLE instance, bool mustBeOpen, KTAPI_RESULT& error) {
  const auto it = boards.find(instance);
  if (it == boards.end()) {
    error = KTAPI_RESULT_BAD_HANDLE;
    return nullptr;
  }
  if (mustBeOpen && !it->second.open) {
    error = KTAPI_RESULT_BOARD_NOT_OPEN;
    return nullptr;
  }
  return &it->second;
}

bool State::holds(KTAPI_HANDLE instance, KTAPI_HANDLE handle, uint32_t kind) const {
  const auto it = owners.find(handle);
  return it != owners.end() && it->second == instance && KTAPI_HANDLE_KIND(handle) == kind;
}

// Gives back the bus side only. The bind's flags stay set, so the caller must drop the bind
// afterwards or it would be released twice.
void State::undoBind(const Bind& bind) {
  Bus& bus = Simulation::instance().bus();
  if (bind.claimed) bus.release(bind.slot, bind.busDevice);
  if (bind.listening) bus.unlisten(bind.busDevice);
}

void State::unbindAll(BoardState& board, KTAPI_HANDLE end) {
  // The predicate undoes a bind just before it is erased, and it runs once for each bind, so
  // nothing is released twice.
  std::erase_if(board.binds, [&](const Bind& bind) {
    if (bind.source != end && bind.destination != end) return false;
    undoBind(bind);
    return true;
  });
}

void State::closeBoard(KTAPI_HANDLE instance, BoardState& board) {
  // Must come before the board is reset below, which discards the binds and with them the slots
  // and devices to release.
  for (const Bind& bind : board.binds) undoBind(bind);
  std::erase_if(owners, [instance](const auto& owner) { return owner.second == instance; });
  const unsigned index = board.index;
  // Resets everything at once, queues, counters and log callback included; only the index is
  // carried over. The entry stays in boards, so the instance is still found but counts as not
  // open.
  board = BoardState{};
  board.index = index;
  // A relay receive waiting on the board ends.
  relayed.notify_all();
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string addressText(const _KDEF_IP_ADDR_& address) {
  // Only kind 4 is written as a dotted address; a kind of 6 becomes "kind6".
  if (address.kind != 4) return "kind" + std::to_string(address.kind);
  return kt::addressText(Address{address.address[0], address.address[1], address.address[2], address.address[3]});
}

void record(const std::string& function, Fields fields) {
  Simulation::instance().journal().record(function, std::move(fields));
}

const std::vector<std::string>& operationNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* name :
         {"KTApiSetup", "KTApiBoardAlloc", "KTApiBoardOpen", "KTApiBoardClose", "KTApiBoardRelease",
          "KTApiBoardInfoGet", "KTApiBoardPoll", "KTApiVersionGet", "KTApiBoardListGet", "KTApiNetIpHostAdd",
          "KTApiNetIpHostRemove", "KTApiNetDhcpIpHostAdd", "KTApiRtpCnctOpen", "KTApiRtpCnctClose", "KTApiMediaOpen",
          "KTApiMediaClose", "KTApiMediaToneBufferLoad", "KTApiTdmBind", "KTApiTdmUnbind",
          "KTApiRtpCnctRemoteModify", "KTApiRtpCnctGetStats", "KTApiRtpCnctToneRelayModify",
          "KTApiRtpCnctTelEventStart", "KTApiRtpCnctTelEventStop", "KTApiRtpCnctToneRelayReceive",
          "KTApiMediaEchoModify", "KTApiMediaStatsGet", "KTApiMediaToneDetectionEnable",
          "KTApiMediaToneDetectionDisable", "KTApiMediaGetToneEvent", "KTApiMediaTonePlayerQueue",
          "KTApiMediaTonePlayerStart", "KTApiMediaTonePlayerStop"}) {
      // Each of these names also stands for its record initialiser, as in KTApiTdmBind and
      // KTApiTdmBindDef. The two handle getters added after the loop have no such twin.
      out.emplace_back(name);
      out.emplace_back(std::string(name) + "Def");
    }
    out.emplace_back("KTApiMediaPortHandleGet");
    out.emplace_back("KTApiTdmTsstHandleGet");
    return out;
  }();
  return names;
}

}  // namespace qsim::kt::detail
