// The board and network operations.
#include <algorithm>
#include <cstring>

#include "State.h"
#include "simmedia/Log.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt::detail;
using qsim::Fields;

namespace {

constexpr const char* kVersion = "ktsim 1.0";

// Six two-digit pairs and five colons make 17 characters, so with the terminator the text fits the
// 24-byte buffer.
std::string macText(const uint8_t (&mac)[6]) {
  char text[24];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

void writeAddress(_KDEF_IP_ADDR_& out, const qsim::kt::Address& address) {
  // The whole structure is cleared first, so that nothing from an earlier use of the caller's
  // structure stays beside the four address bytes. The kind set next is the one readAddress
  // accepts.
  out = _KDEF_IP_ADDR_{};
  out.kind = 4;
  std::copy(address.begin(), address.end(), out.address);
}

// A kind other than 4 returns false and leaves the output untouched, so callers must check the
// result before using the address.
bool readAddress(const _KDEF_IP_ADDR_& in, qsim::kt::Address& out) {
  if (in.kind != 4) return false;
  std::copy(in.address, in.address + 4, out.begin());
  return true;
}

// Returns a copy made under the mutex. The lock is gone again when this returns, which
// operateServed needs before it serves the script.
std::string setupError() {
  State& state = State::instance();
  std::lock_guard<std::mutex> guard(state.mutex());
  return state.setupError;
}

// The operations a process may call first (allocating a board, asking
// for the version or the board list) serve its control socket and start-up
// script before they run, so that faults armed there reach them; when that
// cannot be done, or the set-up file cannot be read, they answer
// KTAPI_RESULT_WRONG_STATE with the reason, logged at ERROR.
template <typename Body>
KTAPI_RESULT operateServed(const char* name, Body body) {
  // Before the board mutex: the script's commands take it.
  std::string unserved = setupError();
  // A set-up error already decides the answer, so nothing is served then and that error stays the
  // reason reported.
  if (unserved.empty()) {
    try {
      // An exception from here becomes text instead of passing through the C interface to the
      // caller.
      qsim::Simulation::instance().serve();
    } catch (const std::exception& e) {
      unserved = e.what();
    }
  }
  if (!unserved.empty()) qsim::log(qsim::LogLevel::Error, std::string(name) + ": " + unserved);
  // The operation goes through operate even when serving failed, so the refusal takes the same
  // path as other results and carries the reason as a field. The body is skipped, so it writes
  // none of the caller's outputs.
  return operate(name, [&](State& state, Fields& fields) -> KTAPI_RESULT {
    if (unserved.empty()) return body(state, fields);
    fields.emplace_back("error", unserved);
    return KTAPI_RESULT_WRONG_STATE;
  });
}

}  // namespace

namespace qsim::kt::detail {

// Hands a log line to a board's callback through the simulation clock. A null callback is dropped
// at once; otherwise the conditions for delivery are tested when the task runs, not when it is
// scheduled.
void deliverLog(KTAPI_HANDLE instance, KTAPI_LOG_FUNCTION callback, int level, std::string text) {
  if (callback == nullptr) return;
  // The task owns the text, because the caller's string may be gone by the time the callback reads
  // it.
  qsim::Simulation::instance().clock().schedule(0, [instance, callback, level, text = std::move(text)] {
    {
      // The inner block releases the mutex before the callback runs. A callback that calls back
      // into the API would otherwise block on a mutex its own thread holds.
      State& state = State::instance();
      std::lock_guard<std::mutex> guard(state.mutex());
      const auto it = state.boards.find(instance);
      // The board may have been closed, released or reopened with another callback since
      // scheduling, and then the line is dropped. A board reopened with the same callback still
      // gets it.
      if (it == state.boards.end() || !it->second.open || it->second.logFunction != callback) return;
    }
    callback(level, text.c_str());
  });
}

}  // namespace qsim::kt::detail

extern "C" {

KTAPI_RESULT KTApiSetupDef(KTAPI_SETUP_PARAMS* params) { return zeroed("KTApiSetupDef", params); }

// Null parameters are refused before the count goes up, so setups counts accepted calls only.
KTAPI_RESULT KTApiSetup(KTAPI_SETUP_PARAMS* params) {
  return operate("KTApiSetup", [&](State& state, Fields&) {
    if (params == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
    ++state.setups;
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiBoardAllocDef(KTAPI_BOARD_ALLOC_PARAMS* params) {
  return initialise("KTApiBoardAllocDef", params, [](KTAPI_BOARD_ALLOC_PARAMS& p) { p = {nullptr, 1}; });
}

// Reserves a board index and returns a new handle for it. The board is not opened here:
// KTApiBoardOpen does that, and the index stays taken until KTApiBoardRelease or a reset.
KTAPI_RESULT KTApiBoardAlloc(KTAPI_HANDLE* instance, KTAPI_BOARD_ALLOC_PARAMS* params) {
  return operateServed("KTApiBoardAlloc", [&](State& state, Fields& fields) {
    if (instance == nullptr || params == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
    // Recorded before the search, so a call that finds no free board still shows its parameter.
    fields.emplace_back("fixed4", std::to_string(params->fixed4));
    // The lowest board of the list that no one holds.
    unsigned index = 0;
    // With two boards set up and index 0 held, the scan passes 0 and stops at 1. With both held it
    // reaches 2, which equals the number of boards and means that none is free.
    while (index < state.setup.boards && std::any_of(state.boards.begin(), state.boards.end(),
                                                     [index](const auto& b) { return b.second.index == index; }))
      ++index;
    if (index >= state.setup.boards) return KTAPI_RESULT_NO_RESOURCES;
    // The handle is made only after a free index is found, so a refused allocation uses up no
    // handle.
    const KTAPI_HANDLE handle = state.newHandle(KTAPI_KIND_BOARD);
    // Indexing the map creates the board's entry, and from here on the scan above sees the index
    // as held.
    state.boards[handle].index = index;
    *instance = handle;
    fields.emplace_back("instance", hex(handle));
    fields.emplace_back("board", std::to_string(index));
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiBoardOpenDef(KTAPI_BOARD_OPEN_PARAMS* params) {
  return initialise("KTApiBoardOpenDef", params, [](KTAPI_BOARD_OPEN_PARAMS& p) {
    // The assignment below clears the whole structure, so the version is saved across it. Callers
    // therefore set the version before calling this function, and KTApiBoardOpen checks it later.
    const uint32_t version = p.version;  // the caller's, written before
    p = KTAPI_BOARD_OPEN_PARAMS{};
    p.version = version;
    p.logLevel = 3;
    p.fixed212 = 0xFFFFFFFFu;
  });
}

// Opens an allocated board, keeps its callback and VLAN settings, and writes the MAC addresses and
// media limit back into the caller's structure. It passes false to onBoard because the board is
// still closed at this point, and tests the open state itself.
KTAPI_RESULT KTApiBoardOpen(KTAPI_HANDLE instance, KTAPI_BOARD_OPEN_PARAMS* params) {
  // Carries the callback out of the lambda, so that the log line is scheduled after the operation
  // has ended with success.
  KTAPI_LOG_FUNCTION opened = nullptr;
  const KTAPI_RESULT result =
      onBoard("KTApiBoardOpen", instance, params, false, [&](State& state, BoardState& board, Fields& fields) {
        const KTAPI_BOARD_OPEN_PARAMS& p = *params;
        // The parameters are recorded before they are checked, so a refused open also shows what
        // it was given.
        fields.insert(fields.end(), {{"version", hex(p.version)},
                                     {"fixed4", std::to_string(p.fixed4)},
                                     {"log_level", std::to_string(p.logLevel)},
                                     {"log_function", p.logFunction == nullptr ? "null" : "set"},
                                     {"fixed88", std::to_string(p.fixed88)},
                                     {"fixed92", std::to_string(p.fixed92)},
                                     {"fixed128", std::to_string(p.fixed128)},
                                     {"vlan_a_tag", hex(p.portAVlanTag)},
                                     {"vlan_a_id", std::to_string(p.portAVlanId)},
                                     {"vlan_b_tag", hex(p.portBVlanTag)},
                                     {"vlan_b_id", std::to_string(p.portBVlanId)},
                                     {"fixed176", std::to_string(p.fixed176)},
                                     {"fixed212", hex(p.fixed212)},
                                     {"fixed216", std::to_string(p.fixed216)},
                                     {"fixed220", std::to_string(p.fixed220)},
                                     {"fixed224", std::to_string(p.fixed224)},
                                     {"fixed228", std::to_string(p.fixed228)},
                                     {"image_size", std::to_string(p.mediaImageSize)},
                                     {"fixed304", std::to_string(p.fixed304)}});
        // Arguments are checked before the board's state: a bad version on an open board gives
        // KTAPI_RESULT_BAD_ARGUMENT, not KTAPI_RESULT_WRONG_STATE. Of the media image only the
        // pointer and the size are tested.
        if (p.version != KTAPI_OPEN_VERSION || p.mediaImage == nullptr || p.mediaImageSize == 0)
          return KTAPI_RESULT_BAD_ARGUMENT;
        if (board.open) return KTAPI_RESULT_WRONG_STATE;
        board.open = true;
        board.logFunction = p.logFunction;
        // Port A's value comes first and port B's second, the order on which addHost relies when
        // it indexes with the port number less one.
        board.vlanTag = {p.portAVlanTag, p.portBVlanTag};
        board.vlanId = {p.portAVlanId, p.portBVlanId};
        // Each successful open starts with the full tone memory of the current setup.
        board.toneMemoryLeft = state.setup.toneMemory;
        // Locally administered MACs, one pair a board.
        const auto pairStart = static_cast<uint8_t>(board.index * 2);
        // The last byte is index * 2 + 1 for port A and one more for port B: board 0 gets 01 and
        // 02, board 1 gets 03 and 04, so boards never share an address.
        const uint8_t macA[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(pairStart + 1)};
        const uint8_t macB[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(pairStart + 2)};
        std::memcpy(params->portAMac, macA, 6);
        std::memcpy(params->portBMac, macB, 6);
        params->maxMediaObjects = state.setup.maxMediaObjects;
        fields.insert(fields.end(), {{"mac_a", macText(params->portAMac)},
                                     {"mac_b", macText(params->portBMac)},
                                     {"max_media", std::to_string(params->maxMediaObjects)}});
        opened = p.logFunction;
        return KTAPI_RESULT_OK;
      });
  if (result == KTAPI_RESULT_OK) deliverLog(instance, opened, 2, "board opened");
  return result;
}

KTAPI_RESULT KTApiBoardCloseDef(KTAPI_BOARD_CLOSE_PARAMS* params) { return zeroed("KTApiBoardCloseDef", params); }

// Closes the board but leaves its entry in the map, so the handle and index stay reserved until
// KTApiBoardRelease.
KTAPI_RESULT KTApiBoardClose(KTAPI_HANDLE instance, KTAPI_BOARD_CLOSE_PARAMS* params) {
  return onBoard("KTApiBoardClose", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.emplace_back("fixed0", std::to_string(params->fixed0));
    state.closeBoard(instance, board);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiBoardReleaseDef(KTAPI_BOARD_RELEASE_PARAMS* params) { return zeroed("KTApiBoardReleaseDef", params); }

// Accepts an open or a closed board, closes it and then gives up its handle and index. The index
// can then be handed out again by KTApiBoardAlloc.
KTAPI_RESULT KTApiBoardRelease(KTAPI_HANDLE instance, KTAPI_BOARD_RELEASE_PARAMS* params) {
  return onBoard("KTApiBoardRelease", instance, params, false, [&](State& state, BoardState& board, Fields& fields) {
    fields.emplace_back("fixed0", std::to_string(params->fixed0));
    // Read before closeBoard runs, so that it shows the state in which the caller left the board.
    fields.emplace_back("was_open", board.open ? "1" : "0");
    state.closeBoard(instance, board);
    // This destroys the entry that the board reference points to, so it has to come after the last
    // use of board.
    state.boards.erase(instance);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiBoardInfoGetDef(KTAPI_BOARD_INFO_PARAMS* params) { return zeroed("KTApiBoardInfoGetDef", params); }

KTAPI_RESULT KTApiBoardInfoGet(KTAPI_HANDLE instance, KTAPI_BOARD_INFO_PARAMS* params) {
  return onBoard("KTApiBoardInfoGet", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    // Numbering starts at one: the board with index 0 reports KTSIM-0001. The text is cut to the
    // size of the caller's field if it has to be.
    std::snprintf(params->serialNumber, sizeof params->serialNumber, "KTSIM-%04u", board.index + 1);
    fields.emplace_back("serial", params->serialNumber);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiBoardPollDef(KTAPI_BOARD_POLL_PARAMS* params) { return zeroed("KTApiBoardPollDef", params); }

KTAPI_RESULT KTApiBoardPoll(KTAPI_HANDLE instance, KTAPI_BOARD_POLL_PARAMS* params) {
  return onBoard("KTApiBoardPoll", instance, params, true, [&](State& state, BoardState&, Fields&) {
    // A poll does nothing but raise this count, which counters() reports and reset() clears.
    ++state.polls;
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiVersionGetDef(KTAPI_VERSION_PARAMS* params) { return zeroed("KTApiVersionGetDef", params); }

KTAPI_RESULT KTApiVersionGet(KTAPI_VERSION_PARAMS* params) {
  return operateServed("KTApiVersionGet", [&](State&, Fields& fields) {
    if (params == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
    std::snprintf(params->versionText, sizeof params->versionText, "%s", kVersion);
    fields.emplace_back("version", kVersion);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiBoardListGetDef(KTAPI_BOARD_LIST_PARAMS* params) { return zeroed("KTApiBoardListGetDef", params); }

KTAPI_RESULT KTApiBoardListGet(KTAPI_BOARD_LIST_PARAMS* params) {
  return operateServed("KTApiBoardListGet", [&](State& state, Fields& fields) {
    if (params == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
    // This is the number of boards set up, whether or not they are already allocated.
    params->boardCount = state.setup.boards;
    fields.emplace_back("boards", std::to_string(params->boardCount));
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiNetIpHostAddDef(KTAPI_NET_IP_HOST_ADD_PARAMS* params) {
  return initialise("KTApiNetIpHostAddDef", params, [](KTAPI_NET_IP_HOST_ADD_PARAMS& p) {
    p = KTAPI_NET_IP_HOST_ADD_PARAMS{};
    p.port = KTAPI_NET_PORT_A;
  });
}

namespace {

// Adds a host on an open board's port, with the port's VLAN fields in the
// journal; the host's address must be new to the board.
KTAPI_RESULT addHost(BoardState& board, const qsim::kt::Address& address, uint32_t port, Fields& fields) {
  // The port less one is the index here, so callers must have checked the port against the two
  // port constants. The VLAN fields are recorded even when the address is then refused.
  fields.insert(fields.end(),
                {{"vlan_tag", hex(board.vlanTag[port - 1])}, {"vlan_id", std::to_string(board.vlanId[port - 1])}});
  // The port plays no part in the comparison: an address already on port A cannot be added on port
  // B either.
  if (std::any_of(board.hosts.begin(), board.hosts.end(), [&](const Host& h) { return h.address == address; }))
    return KTAPI_RESULT_WRONG_STATE;
  board.hosts.push_back(Host{address, port});
  return KTAPI_RESULT_OK;
}

}  // namespace

KTAPI_RESULT KTApiNetIpHostAdd(KTAPI_HANDLE instance, KTAPI_NET_IP_HOST_ADD_PARAMS* params) {
  return onBoard("KTApiNetIpHostAdd", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    // The netmask and gateway are only recorded; a stored host consists of its address and port.
    fields.insert(fields.end(), {{"address", addressText(params->address)},
                                 {"port", std::to_string(params->port)},
                                 {"netmask", addressText(params->netmask)},
                                 {"gateway", addressText(params->gateway)}});
    qsim::kt::Address address{};
    if (!readAddress(params->address, address) ||
        (params->port != KTAPI_NET_PORT_A && params->port != KTAPI_NET_PORT_B))
      return KTAPI_RESULT_BAD_ARGUMENT;
    return addHost(board, address, params->port, fields);
  });
}

KTAPI_RESULT KTApiNetIpHostRemoveDef(KTAPI_NET_IP_HOST_REMOVE_PARAMS* params) {
  return zeroed("KTApiNetIpHostRemoveDef", params);
}

KTAPI_RESULT KTApiNetIpHostRemove(KTAPI_HANDLE instance, KTAPI_NET_IP_HOST_REMOVE_PARAMS* params) {
  return onBoard("KTApiNetIpHostRemove", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.emplace_back("address", addressText(params->address));
    qsim::kt::Address address{};
    if (!readAddress(params->address, address)) return KTAPI_RESULT_BAD_ARGUMENT;
    // addHost keeps addresses unique on a board, so this removes one host or none, and none is
    // reported as a bad argument. The match is by address alone, so hosts added through DHCP can
    // be removed here too.
    const auto removed = std::erase_if(board.hosts, [&](const Host& h) { return h.address == address; });
    return removed == 0 ? KTAPI_RESULT_BAD_ARGUMENT : KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiNetDhcpIpHostAddDef(KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS* params) {
  return initialise("KTApiNetDhcpIpHostAddDef", params, [](KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS& p) {
    p = KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS{};
    p.port = KTAPI_NET_PORT_A;
  });
}

// Answers from the outcome set up for the port, without any network exchange. Success stores the
// leased address as a host, just as KTApiNetIpHostAdd does for a given one.
KTAPI_RESULT KTApiNetDhcpIpHostAdd(KTAPI_HANDLE instance, KTAPI_NET_DHCP_IP_HOST_ADD_PARAMS* params) {
  return onBoard("KTApiNetDhcpIpHostAdd", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.emplace_back("port", std::to_string(params->port));
    // The search for the terminator is bounded by the field. A length equal to the field's size
    // means that there is none, and the name is refused just like an empty one.
    const size_t nameLength = strnlen(params->hostName, sizeof params->hostName);
    if ((params->port != KTAPI_NET_PORT_A && params->port != KTAPI_NET_PORT_B) || nameLength == 0 ||
        nameLength == sizeof params->hostName)
      return KTAPI_RESULT_BAD_ARGUMENT;
    fields.emplace_back("host_name", std::string(params->hostName, nameLength));
    const qsim::kt::DhcpOutcome& outcome = state.setup.dhcp[params->port - 1];
    // A conflict goes on past this point because it also reports an address, netmask and gateway.
    // Other failures return with the lease fields unwritten.
    if (outcome.result != KTAPI_RESULT_OK && outcome.result != KTAPI_RESULT_DHCP_CONFLICT) return outcome.result;
    writeAddress(params->leasedAddress, outcome.address);
    writeAddress(params->leasedNetmask, outcome.netmask);
    writeAddress(params->leasedGateway, outcome.gateway);
    fields.insert(fields.end(), {{"address", qsim::kt::addressText(outcome.address)},
                                 {"netmask", qsim::kt::addressText(outcome.netmask)},
                                 {"gateway", qsim::kt::addressText(outcome.gateway)}});
    // A conflict ends here: the caller sees the address in question, but gets no lease time and no
    // host is added.
    if (outcome.result != KTAPI_RESULT_OK) return outcome.result;
    params->leaseSeconds = outcome.leaseSeconds;
    fields.emplace_back("lease", std::to_string(outcome.leaseSeconds));
    // The same outcome used twice on a board yields the same address, so the second call gets
    // KTAPI_RESULT_WRONG_STATE until that host is removed.
    return addHost(board, outcome.address, params->port, fields);
  });
}

}  // extern "C"
