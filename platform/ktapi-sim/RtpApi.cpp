// The RTP connection operations.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "State.h"

using namespace qsim::kt::detail;
using qsim::Fields;

namespace {

// A modify whose mask has a bit outside this set is refused outright. The three fixed bits are
// accepted and their values go into the record, but they change nothing on the connection.
constexpr uint32_t kKnownModifyBits = KTAPI_MODIFY_DIRECTIONS | KTAPI_MODIFY_TOS | KTAPI_MODIFY_FIXED16 |
                                      KTAPI_MODIFY_FIXED24 | KTAPI_MODIFY_REMOTE_PORT | KTAPI_MODIFY_REMOTE_ADDRESS |
                                      KTAPI_MODIFY_FIXED28;

// Turns an API address and a host-order port into a socket address. The port is tested before the
// narrowing cast, which would otherwise turn 65536 into port 0. The four address bytes are copied
// as they stand, since their order in memory is already network order, while the port needs htons.
// On false, out keeps its old content.
bool ipv4(const _KDEF_IP_ADDR_& in, sockaddr_in& out, uint32_t port) {
  if (in.kind != 4 || port > 0xFFFF) return false;
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port));
  std::copy(in.address, in.address + 4, reinterpret_cast<uint8_t*>(&out.sin_addr.s_addr));
  return true;
}

// True when the address equals one of the board's own, byte for byte. The kind is tested first, so
// the four-byte comparison runs on IPv4 addresses alone.
bool isHost(const BoardState& board, const _KDEF_IP_ADDR_& address) {
  return address.kind == 4 && std::any_of(board.hosts.begin(), board.hosts.end(), [&](const Host& host) {
           return std::equal(host.address.begin(), host.address.end(), address.address);
         });
}

// The connection of a handle that the board holds; null when it is none.
RtpConnection* connectionOf(BoardState& board, KTAPI_HANDLE handle) {
  const auto it = board.connections.find(handle);
  return it == board.connections.end() ? nullptr : it->second.get();
}

// Splits a 64-bit counter into two 32-bit words, low word first: 0x100000002 becomes words[0] = 2
// and words[1] = 1.
void putWords(uint32_t (&words)[2], uint64_t value) {
  words[0] = static_cast<uint32_t>(value);
  words[1] = static_cast<uint32_t>(value >> 32);
}

}  // namespace

extern "C" {

// These defaults do not open a connection by themselves: the caller still has to set pRtpHandle,
// at least one direction in options, and a local address that belongs to the board. The 160
// samples are 20 ms of audio at 8 samples a millisecond.
KTAPI_RESULT KTApiRtpCnctOpenDef(KTAPI_RTP_CNCT_OPEN_PARAMS* params) {
  return initialise("KTApiRtpCnctOpenDef", params, [](KTAPI_RTP_CNCT_OPEN_PARAMS& p) {
    p = KTAPI_RTP_CNCT_OPEN_PARAMS{};
    p.networkPort = KTAPI_NET_PORT_A;
    p.codec = KTAPI_CODEC_ULAW;
    p.samplesPerPacket = 160;
    p.jitterMaxDelay = 200;
    p.jitterInitialDelay = 40;
  });
}

// Checks the parameters, opens the socket and only then registers the connection, so that a
// refused open leaves neither a handle nor a board entry behind.
KTAPI_RESULT KTApiRtpCnctOpen(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_OPEN_PARAMS* params) {
  return onBoard("KTApiRtpCnctOpen", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    const KTAPI_RTP_CNCT_OPEN_PARAMS& p = *params;
    // Filled in before the checks, so that the arguments of a refused call are in the fields as
    // well.
    fields.insert(fields.end(), {{"call_id", std::to_string(p.callId)},
                                 {"options", hex(p.options)},
                                 {"port", std::to_string(p.networkPort)},
                                 {"local_port", std::to_string(p.localRtpPort)},
                                 {"local_address", addressText(p.localAddress)},
                                 {"ip_tos", std::to_string(p.ipTos)},
                                 {"remote_port", std::to_string(p.remoteRtpPort)},
                                 {"remote_address", addressText(p.remoteAddress)},
                                 {"jitter_max", std::to_string(p.jitterMaxDelay)},
                                 {"jitter_initial", std::to_string(p.jitterInitialDelay)},
                                 {"codec", std::to_string(p.codec)},
                                 {"samples", std::to_string(p.samplesPerPacket)},
                                 {"payload_type", std::to_string(p.payloadType)},
                                 {"vad", std::to_string(p.vad)},
                                 {"voice_priority", std::to_string(p.voicePriority)},
                                 {"data_priority", std::to_string(p.dataPriority)},
                                 {"tone_relay", std::to_string(p.toneRelay)},
                                 {"tone_relay_payload_type", std::to_string(p.toneRelayPayloadType)}});
    // Built from values not yet checked, which is harmless as nothing uses them before the tests
    // below pass. A codec that is neither of the two reads as mu-law here and is refused there.
    // Option bits other than the two directions are masked away, so options holding just such bits
    // count as no direction.
    RtpSettings settings{.directions = p.options & (KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT),
                         .law = p.codec == KTAPI_CODEC_ALAW ? qsim::Encoding::Alaw : qsim::Encoding::Mulaw,
                         .samplesPerPacket = p.samplesPerPacket,
                         .payloadType = p.payloadType,
                         .jitterInitialMs = p.jitterInitialDelay,
                         .jitterMaxMs = p.jitterMaxDelay,
                         .userId = p.callId,
                         .toneRelay = p.toneRelay == 1,
                         .toneRelayPayloadType = p.toneRelayPayloadType,
                         .latchSource = state.setup.latchSource};
    sockaddr_in local{};
    // A packet holds 80 to 480 samples in steps of 8, that is 10 to 60 whole milliseconds; sendDue
    // divides the samples by 8 to time its slots, and 164 would lose half a millisecond there.
    // Payload types stop at 127 because RTP gives them seven bits. The ipv4 call also fills local;
    // after isHost has accepted the address it can fail on the port alone. Both local port fields
    // must carry the same number.
    if (p.pRtpHandle == nullptr || settings.directions == 0 ||
        (p.networkPort != KTAPI_NET_PORT_A && p.networkPort != KTAPI_NET_PORT_B) ||
        (p.codec != KTAPI_CODEC_ALAW && p.codec != KTAPI_CODEC_ULAW) || p.samplesPerPacket < 80 ||
        p.samplesPerPacket > 480 || p.samplesPerPacket % 8 != 0 || p.payloadType > 127 || p.toneRelay > 1 ||
        p.toneRelayPayloadType > 127 || p.jitterMaxDelay == 0 || p.jitterInitialDelay > p.jitterMaxDelay ||
        p.ipTos > 255 || !isHost(board, p.localAddress) || !ipv4(p.localAddress, local, p.localRtpPort) ||
        p.localRtpPort2 != p.localRtpPort)
      return KTAPI_RESULT_BAD_ARGUMENT;
    // A connection that only receives needs no peer, so its remote address is not looked at and
    // stays zero. KTApiRtpCnctRemoteModify relies on that zero to refuse transmitting before an
    // address is given.
    if ((settings.directions & KTAPI_RTP_TRANSMIT) != 0 && !ipv4(p.remoteAddress, settings.remote, p.remoteRtpPort))
      return KTAPI_RESULT_BAD_ARGUMENT;
    std::string error;
    std::unique_ptr<RtpConnection> connection = RtpConnection::open(local, settings, static_cast<int>(p.ipTos), error);
    // The system's reason goes into the fields, since the caller gets just a result code.
    if (!connection) {
      fields.emplace_back("error", error);
      return KTAPI_RESULT_NO_RESOURCES;
    }
    // The connection must learn its handle before the move, which leaves the local pointer empty.
    // It stamps this handle on the relay records it makes. The caller's pRtpHandle is written
    // after the connection is registered, so a failed open leaves it untouched.
    const KTAPI_HANDLE handle = state.newHandle(KTAPI_KIND_RTP);
    connection->handle = handle;
    state.owners[handle] = instance;
    board.connections[handle] = std::move(connection);
    state.startMediaPlane();
    *p.pRtpHandle = handle;
    fields.emplace_back("rtp", hex(handle));
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiRtpCnctCloseDef(KTAPI_RTP_CNCT_CLOSE_PARAMS* params) {
  return zeroed("KTApiRtpCnctCloseDef", params);
}

// Erasing the map entry destroys the connection, and its destructor closes the socket. A second
// close of the same handle then finds no entry and gets KTAPI_RESULT_BAD_HANDLE.
KTAPI_RESULT KTApiRtpCnctClose(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_CLOSE_PARAMS* params) {
  return onBoard("KTApiRtpCnctClose", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.insert(fields.end(), {{"rtp", hex(params->rtpHandle)}, {"fixed4", std::to_string(params->fixed4)}});
    if (connectionOf(board, params->rtpHandle) == nullptr) return KTAPI_RESULT_BAD_HANDLE;
    // Bindings go while the connection still exists; after the erase the handle no longer leads to
    // an object.
    state.unbindAll(board, params->rtpHandle);
    board.connections.erase(params->rtpHandle);
    state.forget(params->rtpHandle);
    return KTAPI_RESULT_OK;
  });
}

// The zeroed mask is not a valid modify: the caller has to name at least one thing to change.
KTAPI_RESULT KTApiRtpCnctRemoteModifyDef(KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS* params) {
  return zeroed("KTApiRtpCnctRemoteModifyDef", params);
}

// Changes the parts of a connection that the mask names. New directions and the new remote address
// are worked out in local copies first, with the current values standing in for what the mask
// leaves out, and are applied together at the end.
KTAPI_RESULT KTApiRtpCnctRemoteModify(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS* params) {
  return onBoard("KTApiRtpCnctRemoteModify", instance, params, true, [&](State&, BoardState& board, Fields& fields) {
    const KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS& p = *params;
    fields.insert(fields.end(), {{"rtp", hex(p.rtpHandle)},
                                 {"mask", std::to_string(p.mask)},
                                 {"options", hex(p.options)},
                                 {"transmit", std::to_string(p.transmit)},
                                 {"fixed16", std::to_string(p.fixed16)},
                                 {"ip_tos", std::to_string(p.ipTos)},
                                 {"fixed24", std::to_string(p.fixed24)},
                                 {"fixed28", std::to_string(p.fixed28)},
                                 {"remote_port", std::to_string(p.remoteRtpPort)},
                                 {"remote_address", addressText(p.remoteAddress)}});
    RtpConnection* connection = connectionOf(board, p.rtpHandle);
    if (connection == nullptr) return KTAPI_RESULT_BAD_HANDLE;
    if (p.mask == 0 || (p.mask & ~kKnownModifyBits) != 0) return KTAPI_RESULT_BAD_ARGUMENT;
    // Everything is checked before anything changes: a refused modify changes nothing.
    uint32_t directions = connection->settings().directions;
    if ((p.mask & KTAPI_MODIFY_DIRECTIONS) != 0) {
      // The transmit field must agree with the options: receive and transmit, or transmit alone,
      // need 1, receive alone needs 0. A mask that names the directions but leaves both off is
      // refused, so a connection keeps at least one.
      directions = p.options & (KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT);
      if (directions == 0 || p.transmit != ((directions & KTAPI_RTP_TRANSMIT) != 0 ? 1u : 0u))
        return KTAPI_RESULT_BAD_ARGUMENT;
    }
    if ((p.mask & KTAPI_MODIFY_TOS) != 0 && p.ipTos > 255) return KTAPI_RESULT_BAD_ARGUMENT;
    // Starting from the current remote lets port and address change separately, the other half
    // staying as it was.
    sockaddr_in remote = connection->settings().remote;
    if ((p.mask & KTAPI_MODIFY_REMOTE_PORT) != 0) {
      if (p.remoteRtpPort > 0xFFFF) return KTAPI_RESULT_BAD_ARGUMENT;
      // A connection opened to receive has a zeroed remote without a family. Setting it along with
      // the port is enough, because sendPacket sends nothing while the port is zero.
      remote.sin_family = AF_INET;
      remote.sin_port = htons(static_cast<uint16_t>(p.remoteRtpPort));
    }
    if ((p.mask & KTAPI_MODIFY_REMOTE_ADDRESS) != 0) {
      sockaddr_in address{};
      // Port 0 is a filler here: just the address is taken over, and the port has been dealt with
      // above.
      if (!ipv4(p.remoteAddress, address, 0)) return KTAPI_RESULT_BAD_ARGUMENT;
      remote.sin_addr = address.sin_addr;
    }
    // A transmit direction needs somewhere to send to.
    if ((directions & KTAPI_RTP_TRANSMIT) != 0 && remote.sin_addr.s_addr == 0) return KTAPI_RESULT_WRONG_STATE;
    // This is the one applying step that can fail, so it comes first: when the socket refuses, the
    // remote and the directions are still the old ones.
    if ((p.mask & KTAPI_MODIFY_TOS) != 0 && !connection->setTos(static_cast<int>(p.ipTos)))
      return KTAPI_RESULT_NO_RESOURCES;
    connection->setRemote(remote);
    // A new peer is one a latched connection must hear: it latches again.
    if ((p.mask & (KTAPI_MODIFY_REMOTE_PORT | KTAPI_MODIFY_REMOTE_ADDRESS)) != 0) connection->forgetSource();
    // Runs even when the mask does not name the directions, then with the present value. A
    // direction that goes off loses its queued audio, and transmit loses a running event too.
    connection->setDirections(directions);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiRtpCnctGetStatsDef(KTAPI_RTP_CNCT_STATS_PARAMS* params) {
  return zeroed("KTApiRtpCnctGetStatsDef", params);
}

// Copies the connection's counters into the caller's structure and clears them afterwards if
// asked. Telephone event packets are part of the transmitted counts, since they leave through the
// same sendPacket as audio.
KTAPI_RESULT KTApiRtpCnctGetStats(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_STATS_PARAMS* params) {
  return onBoard("KTApiRtpCnctGetStats", instance, params, true, [&](State&, BoardState& board, Fields& fields) {
    KTAPI_RTP_CNCT_STATS_PARAMS& p = *params;
    // Comes ahead of the fields, unlike in the other calls, because filling them reads the handle
    // through this pointer.
    if (p.pRtpHandle == nullptr || p.reset > 1) return KTAPI_RESULT_BAD_ARGUMENT;
    fields.insert(fields.end(), {{"rtp", hex(*p.pRtpHandle)}, {"reset", std::to_string(p.reset)}});
    RtpConnection* connection = connectionOf(board, *p.pRtpHandle);
    if (connection == nullptr) return KTAPI_RESULT_BAD_HANDLE;
    // A reference to the live counters, not a copy: the reset has to stay behind the last read of
    // s, or the caller and the record would get zeros.
    const RtpStats& s = connection->stats();
    putWords(p.aulTransmittedPktCnt, s.txPackets);
    putWords(p.aulReceivedPktCnt, s.rxPackets);
    putWords(p.aulTransmittedByteCnt, s.txBytes);
    putWords(p.aulReceivedByteCnt, s.rxBytes);
    p.ulRxHighestSeqNumber = s.highestSequence;
    p.ulRxInterarrivalJitter = s.jitter;
    p.ulUnderrunSlipCnt = s.underruns;
    p.ulOverrunSlipCnt = s.overruns;
    p.ulUdpChecksumErrCnt = 0;  // the kernel drops those before the board sees them
    p.ulRtpVersionErrCnt = s.versionErrors;
    p.ulPacketLossCnt = s.losses;
    p.ulPacketMisinsersionCnt = s.misinsertions;
    p.ulInvalidPktLengthErrCnt = s.invalidLength;
    p.ulLongPktLengthErrCnt = s.longLength;
    p.ulShortPktLengthErrCnt = s.shortLength;
    p.ulPacketLengthErrCnt = s.lengthErrors;
    fields.insert(fields.end(), {{"tx_packets", std::to_string(s.txPackets)}, {"rx_packets", std::to_string(s.rxPackets)}});
    // Clears the counters alone. Buffered audio, the latched source and a running event go on as
    // before.
    if (p.reset == 1) connection->resetStats();
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiRtpCnctToneRelayModifyDef(KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS* params) {
  return zeroed("KTApiRtpCnctToneRelayModifyDef", params);
}

// Switches the relay and sets its payload type in one go. Whichever relay bit the mask carries,
// both values are checked and both are applied, so a caller changing one has to pass the present
// value of the other. While the relay is on, packets of that type become relay records instead of
// audio.
KTAPI_RESULT KTApiRtpCnctToneRelayModify(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS* params) {
  return onBoard("KTApiRtpCnctToneRelayModify", instance, params, true, [&](State&, BoardState& board, Fields& fields) {
    const KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS& p = *params;
    fields.insert(fields.end(), {{"rtp", hex(p.rtpHandle)},
                                 {"mask", std::to_string(p.mask)},
                                 {"tone_relay", std::to_string(p.toneRelay)},
                                 {"payload_type", std::to_string(p.toneRelayPayloadType)}});
    RtpConnection* connection = connectionOf(board, p.rtpHandle);
    if (connection == nullptr) return KTAPI_RESULT_BAD_HANDLE;
    if ((p.mask & KTAPI_TONE_RELAY_FIELDS) == 0 || p.toneRelay > 1 || p.toneRelayPayloadType > 127)
      return KTAPI_RESULT_BAD_ARGUMENT;
    connection->setToneRelay(p.toneRelay == 1, p.toneRelayPayloadType);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiRtpCnctTelEventStartDef(KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS* params) {
  return zeroed("KTApiRtpCnctTelEventStartDef", params);
}

// Starts a telephone event. Nothing is sent here: the event is stored, and the connection's next
// sendDue with a free slot sends its first packet.
KTAPI_RESULT KTApiRtpCnctTelEventStart(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS* params) {
  return onBoard("KTApiRtpCnctTelEventStart", instance, params, true, [&](State&, BoardState& board, Fields& fields) {
    const KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS& p = *params;
    fields.insert(fields.end(), {{"rtp", hex(p.rtpHandle)},
                                 {"event", std::to_string(p.event)},
                                 {"payload_type", std::to_string(p.payloadType)}});
    RtpConnection* connection = connectionOf(board, p.rtpHandle);
    if (connection == nullptr) return KTAPI_RESULT_BAD_HANDLE;
    // Checked before the cast to uint8_t, which would turn event 256 into 0.
    if (p.event > 255 || p.payloadType > 127) return KTAPI_RESULT_BAD_ARGUMENT;
    // Without the transmit direction sendDue returns at once, and the event would never leave.
    if ((connection->settings().directions & KTAPI_RTP_TRANSMIT) == 0) return KTAPI_RESULT_WRONG_STATE;
    connection->startEvent(static_cast<uint8_t>(p.event), p.payloadType);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiRtpCnctTelEventStopDef(KTAPI_RTP_CNCT_TEL_EVENT_STOP_PARAMS* params) {
  return zeroed("KTApiRtpCnctTelEventStopDef", params);
}

// Marks the running event as ending; its end packets follow in the next sendDue. A second stop
// before then finds it already ending and gets KTAPI_RESULT_WRONG_STATE, as does a stop with no
// event.
KTAPI_RESULT KTApiRtpCnctTelEventStop(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TEL_EVENT_STOP_PARAMS* params) {
  return onBoard("KTApiRtpCnctTelEventStop", instance, params, true, [&](State&, BoardState& board, Fields& fields) {
    fields.emplace_back("rtp", hex(params->rtpHandle));
    RtpConnection* connection = connectionOf(board, params->rtpHandle);
    if (connection == nullptr) return KTAPI_RESULT_BAD_HANDLE;
    return connection->stopEvent() ? KTAPI_RESULT_OK : KTAPI_RESULT_WRONG_STATE;
  });
}

KTAPI_RESULT KTApiRtpCnctToneRelayReceiveDef(KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS* params) {
  return zeroed("KTApiRtpCnctToneRelayReceiveDef", params);
}

// Waits up to waitMs for relay records and hands out at most capacity of them. The records are the
// board's, so one call can return those of several connections, told apart by their rtpHandle. A
// wait that runs out is no error: the result is OK with count 0. The caller's params and its
// record array must stay valid for the whole wait.
KTAPI_RESULT KTApiRtpCnctToneRelayReceive(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_TONE_RELAY_RECEIVE_PARAMS* params) {
  // Not through operate(): the wait lets go of the board mutex, so that the
  // board's other calls and the media tick go on meanwhile.
  static const char* const kName = "KTApiRtpCnctToneRelayReceive";
  State& state = State::instance();
  std::unique_lock<std::mutex> lock(state.mutex());
  Fields fields{{"instance", hex(instance)}};
  // Moves the fields away, so it may run once, as the last step of a return path. The lock is
  // still held while it records.
  const auto finish = [&](KTAPI_RESULT result) {
    fields.emplace_back("result", hex(result));
    record(kName, std::move(fields));
    return result;
  };
  // An injected fault comes before the handle and the arguments are looked at, so it is returned
  // even for a call that would have been refused.
  if (const std::optional<int> fault = state.faults.check(kName, "")) {
    fields.emplace_back("fault", "1");
    return finish(static_cast<KTAPI_RESULT>(*fault));
  }
  KTAPI_RESULT error = 0;
  BoardState* board = state.board(instance, true, error);
  if (board == nullptr) return finish(error);
  if (params == nullptr || params->pRecords == nullptr || params->capacity == 0) return finish(KTAPI_RESULT_BAD_ARGUMENT);
  fields.insert(fields.end(), {{"wait", std::to_string(params->waitMs)}, {"capacity", std::to_string(params->capacity)}});
  // The mutex is free during the wait, so the board may go away and the old pointer with it. The
  // condition therefore looks the board up again each time, and a missing board ends the wait as
  // records do. With waitMs 0 the condition is tested and the call goes straight on.
  state.relayed.wait_for(lock, std::chrono::milliseconds(params->waitMs), [&] {
    board = state.board(instance, true, error);
    return board == nullptr || !board->relayRecords.empty();
  });
  // The last lookup left its reason in error.
  if (board == nullptr) return finish(error);
  params->count = takeRecords(board->relayRecords, params->capacity, params->pRecords);
  fields.emplace_back("count", std::to_string(params->count));
  return finish(KTAPI_RESULT_OK);
}

}  // extern "C"
