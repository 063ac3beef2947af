// The RTP connection, media object, tone buffer and TDM operations.
#include <algorithm>

#include "State.h"
#include "simmedia/Simulation.h"

using namespace qsim::kt::detail;
using qsim::Fields;

namespace {

// The bus has 4096 slots in streams of 128, so 32 streams. A slot number fits the low 16 bits of a
// TSST handle with room to spare, which is why tsstSlot still has to check its range.
constexpr uint32_t kBusSlots = 4096;
constexpr uint32_t kSlotsPerStream = 128;

// A TSST handle: its kind, the codec and the CT-bus slot.
KTAPI_HANDLE tsstHandle(uint32_t slot, uint32_t codec) { return (KTAPI_KIND_TSST << 24) | (codec << 16) | slot; }

// Takes a TSST handle apart again. It writes slot only when it returns true, so callers must not
// use the slot after a false; the answer also serves as the test whether an end lies on the bus at
// all.
bool tsstSlot(KTAPI_HANDLE handle, uint32_t& slot) {
  // Bits 16 to 23 hold the codec; the mask keeps the kind in the top byte out of it.
  const uint32_t codec = (handle >> 16) & 0xFFu;
  // A TSST handle is plain arithmetic and has no entry in the owner table, so any number could be
  // passed as one. The kind, codec and slot range are therefore each checked here.
  if (KTAPI_HANDLE_KIND(handle) != KTAPI_KIND_TSST || (codec != KTAPI_CODEC_ALAW && codec != KTAPI_CODEC_ULAW) ||
      (handle & 0xFFFFu) >= kBusSlots)
    return false;
  slot = handle & 0xFFFFu;
  return true;
}

// A bind's end that the board can carry audio to or from: a TSST, or an
// RTP connection or a media port of its own.
bool bindEnd(const State& state, KTAPI_HANDLE instance, KTAPI_HANDLE end) {
  // Only there to satisfy tsstSlot; the slot itself does not matter here.
  uint32_t slot = 0;
  return tsstSlot(end, slot) || state.holds(instance, end, KTAPI_KIND_RTP) ||
         state.holds(instance, end, KTAPI_KIND_MEDIA_PORT);
}

// What a bind end is, for the edges the board carries.
enum class End { Tsst, Rtp, Sin, Sout, Rin, Rout };

// Expects an end that bindEnd has accepted. Anything that is neither TSST nor RTP is taken for a
// media port, and a port that portOwner did not find could come out as SIN.
End endOf(State& state, BoardState& board, KTAPI_HANDLE end) {
  if (KTAPI_HANDLE_KIND(end) == KTAPI_KIND_TSST) return End::Tsst;
  if (KTAPI_HANDLE_KIND(end) == KTAPI_KIND_RTP) return End::Rtp;
  // portOwner reports which port it is through this variable. The table below is indexed by it, so
  // its order has to follow PortIndex.
  PortIndex port = kSin;
  state.portOwner(board, end, port);
  static constexpr End kPorts[] = {End::Sin, End::Sout, End::Rin, End::Rout};
  return kPorts[port];
}

// The edges have a direction: RTP to RIN is carried, RIN to RTP is not. Two media ports never bind
// to each other, nor two connections. A new edge here also needs produce or consume to move its
// audio.
bool carried(End from, End to) {
  static constexpr std::pair<End, End> kEdges[] = {{End::Rtp, End::Rin},  {End::Rout, End::Tsst}, {End::Tsst, End::Sin},
                                                   {End::Sout, End::Tsst}, {End::Sout, End::Rtp}, {End::Tsst, End::Rtp},
                                                   {End::Rtp, End::Tsst}};
  return std::find(std::begin(kEdges), std::end(kEdges), std::make_pair(from, to)) != std::end(kEdges);
}

// The player of a port: ROUT's and SOUT's; null for the others.
Player* playerOf(MediaObject& media, PortIndex port) {
  // The pointer goes into the media object itself, so it holds only as long as that object stays
  // in the board's map.
  if (port == kRout) return &media.routPlayer;
  if (port == kSout) return &media.soutPlayer;
  return nullptr;
}

// Checks the mode and then each field of the echo list whose name starts with the letter f. The
// macro turns the name into a string and looks at its first character, so naming a field decides
// whether it is limited to 0 or 1.
bool validEcho(const KTAPI_ECHO_PARAMS& echo) {
  // Mode 0 is refused, so a block that was merely zeroed fails; the Def functions put in 2.
  bool valid = echo.ulEchoCancellationMode >= 1 && echo.ulEchoCancellationMode <= 4;
  // The f fields are flags.
#define KTSIM_ECHO_FLAG(type, name) valid = valid && (#name[0] != 'f' || static_cast<uint32_t>(echo.name) <= 1);
  // The cast to unsigned also catches negative values: -1 becomes 4294967295 and fails like 2
  // does.
  KTAPI_ECHO_FIELDS(KTSIM_ECHO_FLAG)
#undef KTSIM_ECHO_FLAG
  return valid;
}

// Adds one journal entry per echo field, in the order of the field list. Callers run it before
// validEcho, so the values of a refused call are on record too.
void journalEcho(Fields& fields, const KTAPI_ECHO_PARAMS& echo) {
#define KTSIM_ECHO_JOURNAL(type, name) fields.emplace_back(#name, std::to_string(echo.name));
  KTAPI_ECHO_FIELDS(KTSIM_ECHO_JOURNAL)
#undef KTSIM_ECHO_JOURNAL
}

}  // namespace

extern "C" {

KTAPI_RESULT KTApiMediaOpenDef(KTAPI_MEDIA_OPEN_PARAMS* params) {
  return initialise("KTApiMediaOpenDef", params, [](KTAPI_MEDIA_OPEN_PARAMS& p) {
    p = KTAPI_MEDIA_OPEN_PARAMS{};
    // Set after the reset above, which would otherwise wipe both values. KTApiMediaEchoModifyDef
    // gives the same defaults; keep the two in step.
    p.echo.ulComfortNoiseMode = 1;
    p.echo.ulEchoCancellationMode = 2;
  });
}

// Creates a media object without ports: their handles stay 0 until KTApiMediaPortHandleGet is
// asked for them. All checks come before the new handle, so a refused call leaves nothing behind.
KTAPI_RESULT KTApiMediaOpen(KTAPI_HANDLE instance, KTAPI_MEDIA_OPEN_PARAMS* params) {
  return onBoard("KTApiMediaOpen", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    if (params->pMediaHandle == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
    journalEcho(fields, params->echo);
    if (!validEcho(params->echo)) return KTAPI_RESULT_BAD_ARGUMENT;
    // The limit counts the objects of this board, not of all boards.
    if (board.media.size() >= state.setup.maxMediaObjects) return KTAPI_RESULT_NO_RESOURCES;
    const KTAPI_HANDLE handle = state.newHandle(KTAPI_KIND_MEDIA);
    // The owner entry is what later calls find the board by; KTApiMediaPortHandleGet gets no
    // instance and depends on it.
    state.owners[handle] = instance;
    // Indexing the map creates the object here, with its players idle and no detector.
    board.media[handle].echo = params->echo;
    *params->pMediaHandle = handle;
    fields.emplace_back("media", hex(handle));
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiMediaCloseDef(KTAPI_MEDIA_CLOSE_PARAMS* params) { return zeroed("KTApiMediaCloseDef", params); }

// Closes a media object together with its port handles and their binds. Without force, a port that
// is still bound stops the close before anything has changed.
KTAPI_RESULT KTApiMediaClose(KTAPI_HANDLE instance, KTAPI_MEDIA_CLOSE_PARAMS* params) {
  return onBoard("KTApiMediaClose", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.insert(fields.end(), {{"media", hex(params->mediaHandle)}, {"force", std::to_string(params->force)}});
    // Must come before the map is indexed below, since indexing with an unknown handle would add
    // an empty media object.
    if (!state.holds(instance, params->mediaHandle, KTAPI_KIND_MEDIA)) return KTAPI_RESULT_BAD_HANDLE;
    const MediaObject& media = board.media[params->mediaHandle];
    // True when the port is either end of some bind. A port whose handle was never asked for is 0
    // and cannot be bound.
    const auto bound = [&](KTAPI_HANDLE port) {
      return port != 0 && std::any_of(board.binds.begin(), board.binds.end(),
                                      [port](const Bind& b) { return b.source == port || b.destination == port; });
    };
    // Only the value 1 forces; 2, for example, is treated like 0.
    if (params->force != 1 && std::any_of(media.ports.begin(), media.ports.end(), bound))
      return KTAPI_RESULT_WRONG_STATE;
    // Ports go before the object, because media refers into the map entry that is erased below.
    for (const KTAPI_HANDLE port : media.ports) {
      if (port == 0) continue;
      // Takes the port's binds away first, so that none is left naming a handle that is about to
      // be forgotten.
      state.unbindAll(board, port);
      state.forget(port);
    }
    board.media.erase(params->mediaHandle);
    state.forget(params->mediaHandle);
    return KTAPI_RESULT_OK;
  });
}

// Gives the handle of a port, making it on first request and returning the same one afterwards.
// The result code does not reach the caller, who sees a failure only as a returned 0.
KTAPI_HANDLE KTApiMediaPortHandleGet(KTAPI_HANDLE mediaHandle, uint32_t port) {
  KTAPI_HANDLE handle = 0;
  operate("KTApiMediaPortHandleGet", [&](State& state, Fields& fields) {
    fields.insert(fields.end(), {{"media", hex(mediaHandle)}, {"port", std::to_string(port)}});
    // With no instance passed in, the owner table supplies the board. The kind is checked as well
    // because the table also holds ports and tone buffers.
    const auto owner = state.owners.find(mediaHandle);
    if (owner == state.owners.end() || KTAPI_HANDLE_KIND(mediaHandle) != KTAPI_KIND_MEDIA)
      return KTAPI_RESULT_BAD_HANDLE;
    // The range check guards the array index below, which is the port number less one.
    if (port < KTAPI_MEDIA_PORT_SIN || port > KTAPI_MEDIA_PORT_ROUT) return KTAPI_RESULT_BAD_ARGUMENT;
    KTAPI_HANDLE& slot = state.boards[owner->second].media[mediaHandle].ports[port - 1];
    // A 0 means no handle yet. The media plane relies on this too: it does not put a port's audio
    // up for binds while its handle is 0.
    if (slot == 0) {
      slot = state.newHandle(KTAPI_KIND_MEDIA_PORT);
      // The port belongs to the same instance as its media object, which lets that instance name
      // it in a bind.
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

// Copies a tone into the board's memory under a new handle, which player entries then name as
// their bufferIndex.
KTAPI_RESULT KTApiMediaToneBufferLoad(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_BUFFER_LOAD_PARAMS* params) {
  return onBoard(
      "KTApiMediaToneBufferLoad", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
        fields.insert(fields.end(),
                      {{"size", std::to_string(params->ulBufferSize)}, {"codec", std::to_string(params->ulCodec)}});
        // The size must be a multiple of 16: 160 bytes pass, 168 do not.
        if (params->ulBufferSize == 0 || params->ulBufferSize % 16 != 0 || params->pBuffer == nullptr ||
            params->pulBufferIndex == nullptr ||
            (params->ulCodec != KTAPI_CODEC_ALAW && params->ulCodec != KTAPI_CODEC_ULAW))
          return KTAPI_RESULT_BAD_ARGUMENT;
        // Compared before the subtraction below, so the memory left cannot fall under zero. A
        // buffer of exactly the remaining size still fits.
        if (params->ulBufferSize > board.toneMemoryLeft) return KTAPI_RESULT_NO_RESOURCES;
        const KTAPI_HANDLE index = state.newHandle(KTAPI_KIND_TONE_BUFFER);
        state.owners[index] = instance;
        const auto* bytes = static_cast<const uint8_t*>(params->pBuffer);
        // The bytes are copied, so the caller may reuse its buffer after the call. They stay in
        // their own codec; playerFrame converts them to the bus's law as they play.
        board.toneBuffers[index] = ToneBuffer{params->ulCodec, {bytes, bytes + params->ulBufferSize}};
        board.toneMemoryLeft -= params->ulBufferSize;
        *params->pulBufferIndex = index;
        params->ulMemoryLeft = board.toneMemoryLeft;
        fields.insert(fields.end(), {{"index", hex(index)}, {"memory_left", std::to_string(board.toneMemoryLeft)}});
        return KTAPI_RESULT_OK;
      });
}

// Computes the handle from its arguments alone: it reserves nothing, and the same arguments give
// the same handle. Whether the slot is free shows only in KTApiTdmBind. Returns 0 for arguments
// out of range.
KTAPI_HANDLE KTApiTdmTsstHandleGet(uint32_t stream, uint32_t timeSlot, uint32_t codec) {
  KTAPI_HANDLE handle = 0;
  operate("KTApiTdmTsstHandleGet", [&](State&, Fields& fields) {
    fields.insert(
        fields.end(),
        {{"stream", std::to_string(stream)}, {"slot", std::to_string(timeSlot)}, {"codec", std::to_string(codec)}});
    // Without the limit on timeSlot, slot 128 of stream 0 would give the same number as slot 0 of
    // stream 1.
    if (timeSlot >= kSlotsPerStream || stream >= kBusSlots / kSlotsPerStream ||
        (codec != KTAPI_CODEC_ALAW && codec != KTAPI_CODEC_ULAW))
      return KTAPI_RESULT_BAD_ARGUMENT;
    // Stream 2, slot 5 is bus slot 2 * 128 + 5 = 261; the last one, stream 31, slot 127, is 4095.
    handle = tsstHandle(stream * kSlotsPerStream + timeSlot, codec);
    fields.emplace_back("handle", hex(handle));
    return KTAPI_RESULT_OK;
  });
  return handle;
}

KTAPI_RESULT KTApiTdmBindDef(KTAPI_TDM_BIND_PARAMS* params) { return zeroed("KTApiTdmBindDef", params); }

// Checks both ends and the edge between them, then takes the bus slot if one end is a TSST, and
// records the bind last. The media plane works from the recorded binds on each tick.
KTAPI_RESULT KTApiTdmBind(KTAPI_HANDLE instance, KTAPI_TDM_BIND_PARAMS* params) {
  return onBoard("KTApiTdmBind", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    Bind bind{.source = params->source, .destination = params->destination};
    fields.insert(fields.end(), {{"source", hex(bind.source)}, {"destination", hex(bind.destination)}});
    if (!bindEnd(state, instance, bind.source) || !bindEnd(state, instance, bind.destination))
      return KTAPI_RESULT_BAD_HANDLE;
    uint32_t sourceSlot = 0;
    uint32_t destinationSlot = 0;
    // Each slot number counts only where its flag is true; at most one is true past the next
    // check.
    const bool fromBus = tsstSlot(bind.source, sourceSlot);
    const bool toBus = tsstSlot(bind.destination, destinationSlot);
    if ((fromBus && toBus) || bind.source == bind.destination) return KTAPI_RESULT_BAD_ARGUMENT;
    // Only the same pair in the same direction is a duplicate. One source may feed several
    // destinations, as SOUT may go to a TSST and to a connection.
    if (std::any_of(board.binds.begin(), board.binds.end(),
                    [&](const Bind& b) { return b.source == bind.source && b.destination == bind.destination; }))
      return KTAPI_RESULT_WRONG_STATE;
    // endOf may be called here because bindEnd has accepted both ends above.
    if (!carried(endOf(state, board, bind.source), endOf(state, board, bind.destination)))
      return KTAPI_RESULT_BAD_ARGUMENT;
    if (board.binds.size() >= state.setup.maxBinds) return KTAPI_RESULT_INTERNAL_BUS_FULL;
    // Each bind is a bus device of its own: the slot is claimed or listened to under this number,
    // and produce writes with it.
    bind.busDevice = state.newBusDevice();
    qsim::Bus& bus = qsim::Simulation::instance().bus();
    if (toBus) {
      // A refused claim returns before the bind is recorded, so there is no entry to take back.
      if (bus.claim(destinationSlot, bind.busDevice) == qsim::Claim::Refused) return KTAPI_RESULT_SLOT_IN_USE;
      bind.claimed = true;
      bind.slot = destinationSlot;
    } else if (fromBus) {
      // Shared between the bus, which gets it as the listener, and the bind, from which consume
      // takes what was heard. The copy stored below points to the same object.
      bind.heard = std::make_shared<Heard>();
      bus.listen(bind.busDevice, sourceSlot, bind.heard);
      bind.listening = true;
      bind.slot = sourceSlot;
    }
    // A bind between a connection and a media port gets here with neither flag set. It holds no
    // slot; the media plane routes it by its two handles.
    board.binds.push_back(bind);
    // Does nothing once the plane runs, so every call that may need ticks can make it.
    state.startMediaPlane();
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiTdmUnbindDef(KTAPI_TDM_UNBIND_PARAMS* params) { return zeroed("KTApiTdmUnbindDef", params); }

// The pair has to match a bind in its own direction. Handles are not checked separately, so an
// unknown one is reported as a wrong state as well.
KTAPI_RESULT KTApiTdmUnbind(KTAPI_HANDLE instance, KTAPI_TDM_UNBIND_PARAMS* params) {
  return onBoard("KTApiTdmUnbind", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
    fields.insert(fields.end(), {{"source", hex(params->source)}, {"destination", hex(params->destination)}});
    const auto it = std::find_if(board.binds.begin(), board.binds.end(), [&](const Bind& b) {
      return b.source == params->source && b.destination == params->destination;
    });
    if (it == board.binds.end()) return KTAPI_RESULT_WRONG_STATE;
    // Needs the stored bind, so it runs before the erase, which ends the iterator.
    state.undoBind(*it);
    board.binds.erase(it);
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiMediaEchoModifyDef(KTAPI_MEDIA_ECHO_MODIFY_PARAMS* params) {
  return initialise("KTApiMediaEchoModifyDef", params, [](KTAPI_MEDIA_ECHO_MODIFY_PARAMS& p) {
    p = KTAPI_MEDIA_ECHO_MODIFY_PARAMS{};
    p.echo.ulComfortNoiseMode = 1;
    p.echo.ulEchoCancellationMode = 2;
  });
}

// Replaces the whole echo block, so a caller that wants to change one field has to fill in the
// others too. The settings are kept on the object; consume passes SIN on to SOUT without looking
// at them.
KTAPI_RESULT KTApiMediaEchoModify(KTAPI_HANDLE instance, KTAPI_MEDIA_ECHO_MODIFY_PARAMS* params) {
  return onBoard("KTApiMediaEchoModify", instance, params, true, [&](State&, BoardState& board, Fields& fields) {
    fields.emplace_back("media", hex(params->mediaHandle));
    journalEcho(fields, params->echo);
    const auto media = board.media.find(params->mediaHandle);
    if (media == board.media.end()) return KTAPI_RESULT_BAD_HANDLE;
    // Checked before the store, so a refused call keeps the old settings.
    if (!validEcho(params->echo)) return KTAPI_RESULT_BAD_ARGUMENT;
    media->second.echo = params->echo;
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiMediaStatsGetDef(KTAPI_MEDIA_STATS_PARAMS* params) { return zeroed("KTApiMediaStatsGetDef", params); }

KTAPI_RESULT KTApiMediaStatsGet(KTAPI_HANDLE instance, KTAPI_MEDIA_STATS_PARAMS* params) {
  return onBoard("KTApiMediaStatsGet", instance, params, true, [&](State&, BoardState& board, Fields& fields) {
    fields.emplace_back("media", hex(params->mediaHandle));
    const auto media = board.media.find(params->mediaHandle);
    if (media == board.media.end()) return KTAPI_RESULT_BAD_HANDLE;
    // playing falls by itself when playerFrame finds the queue at its end. If the last tone just
    // filled a frame, that happens only on the next tick, so a player can show as playing for one
    // tick longer than its audio.
    const auto state = [](const Player& player) { return player.playing ? KTAPI_PLAYER_PLAYING : KTAPI_PLAYER_IDLE; };
    // This is the memory of the whole board, shared by all its media objects.
    params->bufferAvailableSize = board.toneMemoryLeft;
    params->soutPlayerState = state(media->second.soutPlayer);
    params->routPlayerState = state(media->second.routPlayer);
    fields.insert(fields.end(), {{"available", std::to_string(params->bufferAvailableSize)},
                                 {"sout_player", std::to_string(params->soutPlayerState)},
                                 {"rout_player", std::to_string(params->routPlayerState)}});
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiMediaToneDetectionEnableDef(KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS* params) {
  return zeroed("KTApiMediaToneDetectionEnableDef", params);
}

// Turns on one tone group for a port. A group counts as on while its user id is set, and detect
// copies that id into the group's records. Enabling it again just replaces the id.
KTAPI_RESULT KTApiMediaToneDetectionEnable(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS* params) {
  return onBoard(
      "KTApiMediaToneDetectionEnable", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
        const KTAPI_MEDIA_TONE_DETECTION_ENABLE_PARAMS& p = *params;
        fields.insert(fields.end(), {{"port", hex(p.portHandle)},
                                     {"tone", hex(p.toneId)},
                                     {"user_id", std::to_string(p.userId)},
                                     {"clamping", std::to_string(p.clamping)}});
        PortIndex port = kSin;
        // Looks among this board's media objects and sets port to the one the handle stands for.
        MediaObject* media = state.portOwner(board, p.portHandle, port);
        if (media == nullptr) return KTAPI_RESULT_BAD_HANDLE;
        if ((p.toneId != KTAPI_TONE_GROUP_DTMF && p.toneId != KTAPI_TONE_GROUP_FAX) || p.clamping > 1)
          return KTAPI_RESULT_BAD_ARGUMENT;
        Detection& detection = media->detection[port];
        (p.toneId == KTAPI_TONE_GROUP_DTMF ? detection.dtmfUser : detection.faxUser) = p.userId;
        // Both groups of a port share one detector, made for the bus's law when the first is
        // enabled.
        if (!detection.detector)
          detection.detector = std::make_unique<ToneDetector>(qsim::Simulation::instance().bus().encoding());
        detection.detector->setGroups(detection.dtmfUser.has_value(), detection.faxUser.has_value());
        state.startMediaPlane();
        return KTAPI_RESULT_OK;
      });
}

KTAPI_RESULT KTApiMediaToneDetectionDisableDef(KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS* params) {
  return zeroed("KTApiMediaToneDetectionDisableDef", params);
}

KTAPI_RESULT KTApiMediaToneDetectionDisable(KTAPI_HANDLE instance,
                                            KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS* params) {
  return onBoard(
      "KTApiMediaToneDetectionDisable", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
        const KTAPI_MEDIA_TONE_DETECTION_DISABLE_PARAMS& p = *params;
        fields.insert(fields.end(), {{"port", hex(p.portHandle)}, {"tone", hex(p.toneId)}});
        PortIndex port = kSin;
        MediaObject* media = state.portOwner(board, p.portHandle, port);
        if (media == nullptr) return KTAPI_RESULT_BAD_HANDLE;
        if (p.toneId != KTAPI_TONE_GROUP_DTMF && p.toneId != KTAPI_TONE_GROUP_FAX) return KTAPI_RESULT_BAD_ARGUMENT;
        Detection& detection = media->detection[port];
        // A reference, so that the reset below clears the id in the detection itself and not in a
        // copy.
        std::optional<uint32_t>& user = p.toneId == KTAPI_TONE_GROUP_DTMF ? detection.dtmfUser : detection.faxUser;
        if (!user) return KTAPI_RESULT_WRONG_STATE;
        user.reset();
        // With the last group off the detector goes, and detect returns early for this port.
        // Enabling again starts with a new detector that remembers nothing of the earlier audio.
        if (!detection.dtmfUser && !detection.faxUser)
          detection.detector.reset();
        else
          detection.detector->setGroups(detection.dtmfUser.has_value(), detection.faxUser.has_value());
        return KTAPI_RESULT_OK;
      });
}

KTAPI_RESULT KTApiMediaGetToneEventDef(KTAPI_MEDIA_GET_TONE_EVENT_PARAMS* params) {
  return zeroed("KTApiMediaGetToneEventDef", params);
}

// Hands over tone records that detect queued, without waiting. An empty queue is no error: the
// call succeeds with a count of 0.
KTAPI_RESULT KTApiMediaGetToneEvent(KTAPI_HANDLE instance, KTAPI_MEDIA_GET_TONE_EVENT_PARAMS* params) {
  return onBoard("KTApiMediaGetToneEvent", instance, params, true, [&](State& state, BoardState& board,
                                                                       Fields& fields) {
    if (params->pRecords == nullptr || params->capacity == 0) return KTAPI_RESULT_BAD_ARGUMENT;
    params->count = takeRecords(board.toneRecords, params->capacity, params->pRecords);
    // Looks at the queue after the take, so it tells of what is still left. toneMoreHeld keeps it
    // at 1 even with nothing queued, so a reader must go by count and not expect a record after
    // each 1.
    params->more = board.toneRecords.empty() && !state.toneMoreHeld ? 0 : 1;
    fields.insert(fields.end(), {{"capacity", std::to_string(params->capacity)},
                                 {"count", std::to_string(params->count)},
                                 {"more", std::to_string(params->more)}});
    return KTAPI_RESULT_OK;
  });
}

KTAPI_RESULT KTApiMediaTonePlayerQueueDef(KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS* params) {
  return zeroed("KTApiMediaTonePlayerQueueDef", params);
}

// Appends entries to a port's player without starting it. If it is already playing, it reaches
// them after the ones before.
KTAPI_RESULT KTApiMediaTonePlayerQueue(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS* params) {
  return onBoard(
      "KTApiMediaTonePlayerQueue", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
        const KTAPI_MEDIA_TONE_PLAYER_QUEUE_PARAMS& p = *params;
        fields.insert(fields.end(), {{"port", hex(p.portHandle)}, {"entries", std::to_string(p.entryCount)}});
        // Limits the queue, not just one call. Played entries stay in the queue until a stop, so
        // after 60 entries, played or not, 5 more are refused.
        constexpr uint32_t kMostEntries = 64;
        PortIndex port = kSin;
        MediaObject* media = state.portOwner(board, p.portHandle, port);
        // The null test comes first because playerOf needs an object; the next line then reports
        // the bad handle ahead of any bad argument.
        Player* player = media == nullptr ? nullptr : playerOf(*media, port);
        if (media == nullptr) return KTAPI_RESULT_BAD_HANDLE;
        if (player == nullptr || p.pEntries == nullptr || p.entryCount == 0 || p.entryCount > kMostEntries ||
            player->queue.size() + p.entryCount > kMostEntries)
          return KTAPI_RESULT_BAD_ARGUMENT;
        // All entries are checked before one is queued, so a bad one leaves the queue as it was.
        // Each is journalled before its check, which makes the refused entry the last in the
        // journal.
        for (uint32_t i = 0; i < p.entryCount; ++i) {
          fields.emplace_back("entry" + std::to_string(i), std::to_string(p.pEntries[i].fixed0) + "," +
                                                               hex(p.pEntries[i].repeat) + "," +
                                                               hex(p.pEntries[i].bufferIndex));
          if (board.toneBuffers.count(p.pEntries[i].bufferIndex) == 0) return KTAPI_RESULT_BAD_HANDLE;
        }
        // The entries are copied. repeat counts the plays after the first: 0 plays a buffer once,
        // 2 plays it three times.
        player->queue.insert(player->queue.end(), p.pEntries, p.pEntries + p.entryCount);
        return KTAPI_RESULT_OK;
      });
}

KTAPI_RESULT KTApiMediaTonePlayerStartDef(KTAPI_MEDIA_TONE_PLAYER_START_PARAMS* params) {
  return zeroed("KTApiMediaTonePlayerStartDef", params);
}

// Plays the queue from its first entry. The queue survives its own end, so starting again after
// that plays the same entries once more; only a stop empties it.
KTAPI_RESULT KTApiMediaTonePlayerStart(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_PLAYER_START_PARAMS* params) {
  return onBoard(
      "KTApiMediaTonePlayerStart", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
        fields.emplace_back("port", hex(params->portHandle));
        PortIndex port = kSin;
        MediaObject* media = state.portOwner(board, params->portHandle, port);
        if (media == nullptr) return KTAPI_RESULT_BAD_HANDLE;
        Player* player = playerOf(*media, port);
        if (player == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
        if (player->queue.empty() || player->playing) return KTAPI_RESULT_WRONG_STATE;
        player->playing = true;
        // entry is the place in the queue, position the byte within that entry's buffer, and
        // played below its finished rounds. A player that ran to its end has entry past the queue,
        // so without this it would stop at once.
        player->entry = player->position = 0;
        player->played = 0;
        state.startMediaPlane();
        return KTAPI_RESULT_OK;
      });
}

KTAPI_RESULT KTApiMediaTonePlayerStopDef(KTAPI_MEDIA_TONE_PLAYER_STOP_PARAMS* params) {
  return zeroed("KTApiMediaTonePlayerStopDef", params);
}

// Stopping an idle player succeeds too; the journal's was_playing tells the two cases apart.
KTAPI_RESULT KTApiMediaTonePlayerStop(KTAPI_HANDLE instance, KTAPI_MEDIA_TONE_PLAYER_STOP_PARAMS* params) {
  return onBoard(
      "KTApiMediaTonePlayerStop", instance, params, true, [&](State& state, BoardState& board, Fields& fields) {
        // fixed4 is journalled and has no effect on the stop.
        fields.insert(fields.end(), {{"port", hex(params->portHandle)}, {"fixed4", std::to_string(params->fixed4)}});
        PortIndex port = kSin;
        MediaObject* media = state.portOwner(board, params->portHandle, port);
        if (media == nullptr) return KTAPI_RESULT_BAD_HANDLE;
        Player* player = playerOf(*media, port);
        if (player == nullptr) return KTAPI_RESULT_BAD_ARGUMENT;
        // The queue empties with the stop: the next start plays what is queued then.
        fields.emplace_back("was_playing", player->playing ? "1" : "0");
        *player = Player{};
        return KTAPI_RESULT_OK;
      });
}

}  // extern "C"
