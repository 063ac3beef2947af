#include "State.h"

#include <cstdio>

#include "simmedia/Simulation.h"

namespace qsim::kt::detail {
namespace {

// Below the bus's own devices and far above the Dialogic layer's.
constexpr uint32_t kFirstBusDevice = 0xE0000000u;

}  // namespace

State& State::instance() {
  static State state;
  return state;
}

State::State() { setup = environmentSetup(); }

KTAPI_HANDLE State::newHandle(uint32_t kind) {
  const uint32_t serial = m_nextSerial;
  // 16 million handles before the serial comes round again.
  m_nextSerial = (m_nextSerial + 1) & 0xFFFFFFu;
  if (m_nextSerial == 0) m_nextSerial = 1;
  return (kind << 24) | serial;
}

uint32_t State::newBusDevice() {
  const uint32_t device = kFirstBusDevice + m_nextBusDevice;
  m_nextBusDevice = (m_nextBusDevice + 1) & 0x0FFFFFFFu;
  return device;
}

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

void State::undoBind(const Bind& bind) {
  Bus& bus = Simulation::instance().bus();
  if (bind.claimed) bus.release(bind.slot, bind.busDevice);
  if (bind.listening) bus.unlisten(bind.busDevice);
}

void State::unbindAll(BoardState& board, KTAPI_HANDLE end) {
  std::erase_if(board.binds, [&](const Bind& bind) {
    if (bind.source != end && bind.destination != end) return false;
    undoBind(bind);
    return true;
  });
}

void State::closeBoard(KTAPI_HANDLE instance, BoardState& board) {
  for (const Bind& bind : board.binds) undoBind(bind);
  std::erase_if(owners, [instance](const auto& owner) { return owner.second == instance; });
  const unsigned index = board.index;
  board = BoardState{};
  board.index = index;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string addressText(const _KDEF_IP_ADDR_& address) {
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
          "KTApiMediaClose", "KTApiMediaToneBufferLoad", "KTApiTdmBind", "KTApiTdmUnbind"}) {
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
