// The boards' media plane, in the simulation's media tick. Produce: the
// connections take what came in; received audio goes through RIN and ROUT
// (or a tone player) and, with the audio SOUT had, onto the bus slots the
// boards transmit on. Consume: what the boards' listening binds heard goes
// through SIN and SOUT (echo cancelling leaves it as it is) and into the
// connections that transmit it, which then send what is due. Tone
// detection runs on the audio of each port that has it on.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "State.h"
#include "simmedia/Simulation.h"
#include "simrtp/RtpWire.h"

namespace qsim::kt::detail {
namespace {

// The next 20 ms of a playing tone player, in the bus's law; false when it
// has nothing to play (it stops at the end of its queue).
bool playerFrame(Player& player, const BoardState& board, Encoding bus, Frame& out) {
  size_t filled = 0;
  while (player.playing && filled < out.size()) {
    if (player.entry >= player.queue.size()) {
      player.playing = false;
      break;
    }
    const KTAPI_MEDIA_TONE_PLAYER_ENTRY& entry = player.queue[player.entry];
    const auto buffer = board.toneBuffers.find(entry.bufferIndex);
    if (buffer == board.toneBuffers.end() || buffer->second.bytes.empty()) {
      ++player.entry;
      continue;
    }
    const std::vector<uint8_t>& bytes = buffer->second.bytes;
    const size_t take = std::min(out.size() - filled, bytes.size() - player.position);
    std::copy_n(bytes.begin() + static_cast<long>(player.position), take, out.begin() + static_cast<long>(filled));
    rtp::convertLaw(out.data() + filled, take,
                    buffer->second.codec == KTAPI_CODEC_ALAW ? Encoding::Alaw : Encoding::Mulaw, bus);
    filled += take;
    player.position += take;
    if (player.position == bytes.size()) {
      player.position = 0;
      ++player.played;
      if (entry.repeat != KTAPI_PLAYER_REPEAT_FOREVER && player.played > entry.repeat) {
        player.played = 0;
        ++player.entry;
      }
    }
  }
  if (filled == 0) return false;
  std::fill(out.begin() + static_cast<long>(filled), out.end(), silenceByte(bus));
  return true;
}

// Runs the port's detector on what the port carried this tick and queues
// a record for each tone that started or ended.
void detect(BoardState& board, KTAPI_HANDLE mediaHandle, MediaObject& media, PortIndex port, KTAPI_HANDLE source,
            const std::vector<Signal>& signals, int64_t now) {
  Detection& detection = media.detection[port];
  if (!detection.detector) return;
  std::vector<ToneChange> changes;
  for (const Signal& signal : signals) detection.detector->signal(signal, changes);
  if (media.carried[port]) detection.detector->frame(media.frames[port], now, changes);
  for (const ToneChange& change : changes) {
    const bool dtmf = change.toneId >= KTAPI_TONE_GROUP_DTMF;
    const std::optional<uint32_t>& user = dtmf ? detection.dtmfUser : detection.faxUser;
    if (!user) continue;
    queueToneRecord(board, KTAPI_MEDIA_TONE_RECORD{.mediaPort = media.ports[port],
                                                   .source = source,
                                                   .destination = mediaHandle,
                                                   .userId = *user,
                                                   .toneId = change.toneId,
                                                   .time = static_cast<uint32_t>(now),
                                                   .state = change.present ? KTAPI_TONE_STATE_PRESENT
                                                                           : KTAPI_TONE_STATE_STOP});
  }
}

// The source bound to a port of the media object (the first one).
KTAPI_HANDLE sourceOf(const BoardState& board, KTAPI_HANDLE port) {
  if (port == 0) return 0;
  for (const Bind& bind : board.binds)
    if (bind.destination == port) return bind.source;
  return 0;
}

void produce(BoardState& board, Bus& bus, int64_t now, std::vector<KTAPI_RTP_TONE_RELAY_RECORD>& relayed) {
  const Encoding law = bus.encoding();
  std::map<KTAPI_HANDLE, Frame> leaving;   // what each connection and port sends on this tick
  for (auto& [handle, connection] : board.connections) {
    connection->receivePending(now, relayed);
    Frame frame;
    if (connection->play(frame, law)) leaving[handle] = frame;
  }
  for (auto& [handle, media] : board.media) {
    media.carried[kRin] = media.carried[kRout] = false;
    const KTAPI_HANDLE rinSource = sourceOf(board, media.ports[kRin]);
    if (const auto it = leaving.find(rinSource); rinSource != 0 && it != leaving.end()) {
      media.frames[kRin] = it->second;
      media.carried[kRin] = true;
    }
    if (playerFrame(media.routPlayer, board, law, media.frames[kRout])) {
      media.carried[kRout] = true;
    } else if (media.carried[kRin]) {
      media.frames[kRout] = media.frames[kRin];
      media.carried[kRout] = true;
    }
    detect(board, handle, media, kRin, rinSource, {}, now);
    detect(board, handle, media, kRout, media.ports[kRin], {}, now);
    if (media.carried[kRout] && media.ports[kRout] != 0) leaving[media.ports[kRout]] = media.frames[kRout];
    if (media.carried[kSout] && media.ports[kSout] != 0) leaving[media.ports[kSout]] = media.frames[kSout];
  }
  for (const Bind& bind : board.binds) {
    if (!bind.claimed) continue;
    const auto it = leaving.find(bind.source);
    if (it != leaving.end()) bus.write(bind.slot, bind.busDevice, it->second);
  }
}

void consume(BoardState& board, Bus& bus, int64_t now) {
  const Encoding law = bus.encoding();
  // What the listening binds heard, for the media ports they feed.
  struct HeardNow {
    KTAPI_HANDLE source = 0;
    bool fresh = false;
    Frame frame{};
    std::vector<Signal> signals;
  };
  std::map<KTAPI_HANDLE, HeardNow> toPorts;
  for (const Bind& bind : board.binds) {
    if (!bind.listening) continue;
    HeardNow heard{.source = bind.source};
    heard.fresh = bind.heard->take(heard.frame, heard.signals);
    if (const auto connection = board.connections.find(bind.destination); connection != board.connections.end()) {
      if (heard.fresh) connection->second->hear(heard.frame, law);
    } else {
      toPorts.emplace(bind.destination, std::move(heard));
    }
  }
  for (auto& [handle, media] : board.media) {
    media.carried[kSin] = media.carried[kSout] = false;
    const auto heard = toPorts.find(media.ports[kSin]);
    const std::vector<Signal> none;
    const std::vector<Signal>& signals = heard == toPorts.end() ? none : heard->second.signals;
    if (heard != toPorts.end() && heard->second.fresh) {
      media.frames[kSin] = heard->second.frame;
      media.carried[kSin] = true;
    }
    detect(board, handle, media, kSin, heard == toPorts.end() ? 0 : heard->second.source, signals, now);
    // The echo canceller passes SIN to SOUT unchanged, unless SOUT's player plays.
    const bool played = playerFrame(media.soutPlayer, board, law, media.frames[kSout]);
    if (!played && media.carried[kSin]) media.frames[kSout] = media.frames[kSin];
    media.carried[kSout] = played || media.carried[kSin];
    detect(board, handle, media, kSout, media.ports[kSin], played ? none : signals, now);
    if (!media.carried[kSout]) continue;
    for (const Bind& bind : board.binds) {
      if (bind.source != media.ports[kSout]) continue;
      if (const auto connection = board.connections.find(bind.destination); connection != board.connections.end())
        connection->second->hear(media.frames[kSout], law);
    }
  }
  for (auto& [handle, connection] : board.connections) connection->sendDue(now);
}

}  // namespace

void State::stopMediaPlane() {
  State& state = State::instance();
  uint64_t produce = 0, consume = 0;
  {
    std::lock_guard<std::mutex> guard(state.mutex());
    std::swap(produce, state.m_produceHandler);
    std::swap(consume, state.m_consumeHandler);
  }
  // Outside the board mutex: a running handler may be waiting for it.
  Clock& clock = Simulation::instance().clock();
  clock.removeTickHandler(produce);
  clock.removeTickHandler(consume);
}

void State::startMediaPlane() {
  if (m_planeStarted) return;
  m_planeStarted = true;
  // For the life of the process, as the board library stays loaded, until
  // its exit: registered after the simulation was made, the exit handler
  // runs before the simulation's bus goes while its clock still ticks.
  Clock& clock = Simulation::instance().clock();
  std::atexit(&State::stopMediaPlane);
  m_produceHandler = clock.addTickHandler(Phase::Produce, [](int64_t now) {
    State& state = State::instance();
    Bus& bus = Simulation::instance().bus();
    std::lock_guard<std::mutex> guard(state.mutex());
    bool relayedAny = false;
    for (auto& [instance, board] : state.boards) {
      if (!board.open) continue;
      std::vector<KTAPI_RTP_TONE_RELAY_RECORD> relayed;
      produce(board, bus, now, relayed);
      for (const KTAPI_RTP_TONE_RELAY_RECORD& record : relayed) {
        if (board.relayRecords.size() >= kQueueDepth) {
          ++board.relayOverflow;
          continue;
        }
        board.relayRecords.push_back(record);
        relayedAny = true;
      }
    }
    if (relayedAny) state.relayed.notify_all();
  });
  m_consumeHandler = clock.addTickHandler(Phase::Consume, [](int64_t now) {
    State& state = State::instance();
    Bus& bus = Simulation::instance().bus();
    std::lock_guard<std::mutex> guard(state.mutex());
    for (auto& [instance, board] : state.boards)
      if (board.open) consume(board, bus, now);
  });
}

}  // namespace qsim::kt::detail
