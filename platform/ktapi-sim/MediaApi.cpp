// The RTP connection, media object, tone buffer and TDM operations.
#include <algorithm>

#include "State.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt::detail;
using qsim::Fields;

namespace {

constexpr uint32_t kBusSlots = 4096;
constexpr uint32_t kSlotsPerStream = 128;

// A TSST handle: its kind, the codec and the CT-bus slot.
KTAPI_HANDLE tsstHandle(uint32_t slot, uint32_t codec) { return (KTAPI_KIND_TSST << 24) | (codec << 16) | slot; }

bool tsstSlot(KTAPI_HANDLE handle, uint32_t& slot) {
  const uint32_t codec = (handle >> 16) & 0xFFu;
  if (KTAPI_HANDLE_KIND(handle) != KTAPI_KIND_TSST || (codec != KTAPI_CODEC_ALAW && codec != KTAPI_CODEC_ULAW) ||
      (handle & 0xFFFFu) >= kBusSlots)
    return false;
  slot = handle & 0xFFFFu;
  return true;
}

// A bind's end that the board can carry audio to or from: a TSST, or an
// RTP connection or a media port of its own.
bool bindEnd(const State& state, KTAPI_HANDLE instance, KTAPI_HANDLE end) {
  uint32_t slot = 0;
  return tsstSlot(end, slot) || state.holds(instance, end, KTAPI_KIND_RTP) ||
         state.holds(instance, end, KTAPI_KIND_MEDIA_PORT);
}

}  // namespace

extern "C" {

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

KTAPI_RESULT KTApiRtpCnctOpen(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_OPEN_PARAMS* params) {
  return onBoard("KTApiRtpCnctOpen", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    const KTAPI_RTP_CNCT_OPEN_PARAMS& p = *params;
    fields.insert(fields.end(), {{"call_id", std::to_string(p.callId)},
                                 {"options", hex(p.options)},
                                 {"port", std::to_string(p.networkPort)},
                                 {"local_port", std::to_string(p.localRtpPort)},
                                 {"local_address", addressText(p.localAddress)},
                                 {"remote_port", std::to_string(p.remoteRtpPort)},
                                 {"remote_address", addressText(p.remoteAddress)},
                                 {"codec", std::to_string(p.codec)},
                                 {"samples", std::to_string(p.samplesPerPacket)},
                                 {"payload_type", std::to_string(p.payloadType)},
                                 {"tone_relay", std::to_string(p.toneRelay)}});
    if (p.pRtpHandle == nullptr || (p.options & 3u) == 0 ||
        (p.networkPort != KTAPI_NET_PORT_A && p.networkPort != KTAPI_NET_PORT_B))
      return KTAPI_RESULT_BAD_ARGUMENT;
    const KTAPI_HANDLE handle = state.newHandle(KTAPI_KIND_RTP);
    state.owners[handle] = instance;
    board.connections.push_back(handle);
    *p.pRtpHandle = handle;
    fields.emplace_back("rtp", hex(handle));
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiRtpCnctCloseDef(KTAPI_RTP_CNCT_CLOSE_PARAMS* params) {
  return zeroed("KTApiRtpCnctCloseDef", params);
}

KTAPI_RESULT KTApiRtpCnctClose(KTAPI_HANDLE instance, KTAPI_RTP_CNCT_CLOSE_PARAMS* params) {
  return onBoard("KTApiRtpCnctClose", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.insert(fields.end(), {{"rtp", hex(params->rtpHandle)}, {"fixed4", std::to_string(params->fixed4)}});
    if (!state.holds(instance, params->rtpHandle, KTAPI_KIND_RTP)) return KTAPI_RESULT_BAD_HANDLE;
    state.unbindAll(board, params->rtpHandle);
    std::erase(board.connections, params->rtpHandle);
    state.forget(params->rtpHandle);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiMediaOpenDef(KTAPI_MEDIA_OPEN_PARAMS* params) {
  return initialise("KTApiMediaOpenDef", params, [](KTAPI_MEDIA_OPEN_PARAMS& p) {
    p = KTAPI_MEDIA_OPEN_PARAMS{};
    p.echo.ulComfortNoiseMode = 1;
    p.echo.ulEchoCancellationMode = 2;
  });
}

KTAPI_RESULT KTApiMediaOpen(KTAPI_HANDLE instance, KTAPI_MEDIA_OPEN_PARAMS* params) {
  return onBoard("KTApiMediaOpen", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    if (params->pMediaHandle == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
#define KTSIM_ECHO_JOURNAL(type, name) fields.emplace_back(#name, std::to_string(params->echo.name));
    KTAPI_ECHO_FIELDS(KTSIM_ECHO_JOURNAL)
#undef KTSIM_ECHO_JOURNAL
    if (board.media.size() >= state.setup.maxMediaObjects) return KTAPI_RESULT_NO_RESOURCES;
    const KTAPI_HANDLE handle = state.newHandle(KTAPI_KIND_MEDIA);
    state.owners[handle] = instance;
    board.media[handle] = MediaObject{};
    *params->pMediaHandle = handle;
    fields.emplace_back("media", hex(handle));
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiMediaCloseDef(KTAPI_MEDIA_CLOSE_PARAMS* params) { return zeroed("KTApiMediaCloseDef", params); }

KTAPI_RESULT KTApiMediaClose(KTAPI_HANDLE instance, KTAPI_MEDIA_CLOSE_PARAMS* params) {
  return onBoard("KTApiMediaClose", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.insert(fields.end(), {{"media", hex(params->mediaHandle)}, {"force", std::to_string(params->force)}});
    if (!state.holds(instance, params->mediaHandle, KTAPI_KIND_MEDIA)) return KTAPI_RESULT_BAD_HANDLE;
    const MediaObject& media = board.media[params->mediaHandle];
    const auto bound = [&](KTAPI_HANDLE port) {
      return port != 0 && std::any_of(board.binds.begin(), board.binds.end(),
                                      [port](const Bind& b) { return b.source == port || b.destination == port; });
    };
    if (params->force != 1 && std::any_of(media.ports.begin(), media.ports.end(), bound))
      return KTAPI_RESULT_WRONG_STATE;
    for (const KTAPI_HANDLE port : media.ports) {
      if (port == 0) continue;
      state.unbindAll(board, port);
      state.forget(port);
    }
    board.media.erase(params->mediaHandle);
    state.forget(params->mediaHandle);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_HANDLE KTApiMediaPortHandleGet(KTAPI_HANDLE mediaHandle, uint32_t port) {
  KTAPI_HANDLE handle = 0;
  operate("KTApiMediaPortHandleGet", [&](State& state, Fields& fields) {
    fields.insert(fields.end(), {{"media", hex(mediaHandle)}, {"port", std::to_string(port)}});
    const auto owner = state.owners.find(mediaHandle);
    if (owner == state.owners.end() || KTAPI_HANDLE_KIND(mediaHandle) != KTAPI_KIND_MEDIA)
      return KTAPI_RESULT_BAD_HANDLE;
    if (port < KTAPI_MEDIA_PORT_RIN || port > KTAPI_MEDIA_PORT_ROUT) return KTAPI_RESULT_BAD_ARGUMENT;
    KTAPI_HANDLE& slot = state.boards[owner->second].media[mediaHandle].ports[port - 1];
    if (slot == 0) {
      slot = state.newHandle(KTAPI_KIND_MEDIA_PORT);
      state.owners[slot] = owner->second;
    }
    handle = slot;
    fields.emplace_back("handle", hex(handle));
    return KTAPI_RESULT_OK;
  });
  return handle;
}

KTAPI_RESULT KTApiMediaToneBufferLoadDef(KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS* params) {
  return initialise("KTApiMediaToneBufferLoadDef", params, [](KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS& p) {
    p = KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS{};
    p.ulCodec = KTAPI_CODEC_ULAW;
  });
}

KTAPI_RESULT KTApiMediaToneBufferLoad(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS* params) {
  return onBoard(
      "KTApiMediaToneBufferLoad", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
        fields.insert(fields.end(),
                      {{"size", std::to_string(params->ulBufferSize)}, {"codec", std::to_string(params->ulCodec)}});
        if (params->ulBufferSize == 0 || params->ulBufferSize % 16 != 0 || params->pBuffer == nullptr ||
            params->pulBufferIndex == nullptr ||
            (params->ulCodec != KTAPI_CODEC_ALAW && params->ulCodec != KTAPI_CODEC_ULAW))
          return KTAPI_RESULT_BAD_ARGUMENT;
        if (params->ulBufferSize > board.toneMemoryLeft) return KTAPI_RESULT_NO_RESOURCES;
        const KTAPI_HANDLE index = state.newHandle(KTAPI_KIND_TONE_BUFFER);
        state.owners[index] = instance;
        board.toneBuffers[index] = params->ulBufferSize;
        board.toneMemoryLeft -= params->ulBufferSize;
        *params->pulBufferIndex = index;
        params->ulMemoryLeft = board.toneMemoryLeft;
        fields.insert(fields.end(), {{"index", hex(index)}, {"memory_left", std::to_string(board.toneMemoryLeft)}});
        return KTAPI_RESULT_OK;
      });
}

KTAPI_HANDLE KTApiTdmTsstHandleGet(uint32_t stream, uint32_t timeSlot, uint32_t codec) {
  KTAPI_HANDLE handle = 0;
  operate("KTApiTdmTsstHandleGet", [&](State&, Fields& fields) {
    fields.insert(
        fields.end(),
        {{"stream", std::to_string(stream)}, {"slot", std::to_string(timeSlot)}, {"codec", std::to_string(codec)}});
    if (timeSlot >= kSlotsPerStream || stream >= kBusSlots / kSlotsPerStream ||
        (codec != KTAPI_CODEC_ALAW && codec != KTAPI_CODEC_ULAW))
      return KTAPI_RESULT_BAD_ARGUMENT;
    handle = tsstHandle(stream * kSlotsPerStream + timeSlot, codec);
    fields.emplace_back("handle", hex(handle));
    return KTAPI_RESULT_OK;
  });
  return handle;
}

KTAPI_RESULT KTApiTdmBindDef(KTAPI_TDM_BIND_PARAMS* params) { return zeroed("KTApiTdmBindDef", params); }

KTAPI_RESULT KTApiTdmBind(KTAPI_HANDLE instance, KTAPI_TDM_BIND_PARAMS* params) {
  return onBoard("KTApiTdmBind", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    Bind bind{.source = params->source, .destination = params->destination};
    fields.insert(fields.end(), {{"source", hex(bind.source)}, {"destination", hex(bind.destination)}});
    if (!bindEnd(state, instance, bind.source) || !bindEnd(state, instance, bind.destination))
      return KTAPI_RESULT_BAD_HANDLE;
    uint32_t sourceSlot = 0;
    uint32_t destinationSlot = 0;
    const bool fromBus = tsstSlot(bind.source, sourceSlot);
    const bool toBus = tsstSlot(bind.destination, destinationSlot);
    if ((fromBus && toBus) || bind.source == bind.destination) return KTAPI_RESULT_BAD_ARGUMENT;
    if (std::any_of(board.binds.begin(), board.binds.end(),
                    [&](const Bind& b) { return b.source == bind.source && b.destination == bind.destination; }))
      return KTAPI_RESULT_WRONG_STATE;
    bind.busDevice = state.newBusDevice();
    qsim::Bus& bus = qsim::Simulation::instance().bus();
    if (toBus) {
      if (bus.claim(destinationSlot, bind.busDevice) == qsim::Claim::Refused) return KTAPI_RESULT_SLOT_IN_USE;
      bind.claimed = true;
      bind.slot = destinationSlot;
    } else if (fromBus) {
      bus.listen(bind.busDevice, sourceSlot);
      bind.listening = true;
      bind.slot = sourceSlot;
    }
    board.binds.push_back(bind);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiTdmUnbindDef(KTAPI_TDM_UNBIND_PARAMS* params) { return zeroed("KTApiTdmUnbindDef", params); }

KTAPI_RESULT KTApiTdmUnbind(KTAPI_HANDLE instance, KTAPI_TDM_UNBIND_PARAMS* params) {
  return onBoard("KTApiTdmUnbind", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.insert(fields.end(), {{"source", hex(params->source)}, {"destination", hex(params->destination)}});
    const auto it = std::find_if(board.binds.begin(), board.binds.end(), [&](const Bind& b) {
      return b.source == params->source && b.destination == params->destination;
    });
    if (it == board.binds.end()) return KTAPI_RESULT_WRONG_STATE;
    state.undoBind(*it);
    board.binds.erase(it);
    return KTAPI_RESULT_OK;
  });
}

}  // extern "C"
