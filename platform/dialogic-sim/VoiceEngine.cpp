/*
 * Moves audio between the channels' I/O chains and the CT bus, and turns what the channels hear
 * into events, driven by two handlers on the simulation's clock. In the produce phase each running
 * play fills a queue from its chain and writes one frame to the bus. In the consume phase the
 * frames and signals that ChannelSink has gathered go through detection and are then written out
 * by the recordings. Channels and transfers are guarded by the board's mutex, which is released
 * around each I/O step, so code that takes it back must look its transfer up again by id.
 */
#include "VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spandsp.h>
#include <unistd.h>

#include "AnalogSwitch.h"
#include "EventHub.h"
#include "simmedia/DtmfReceiver.h"
#include "simmedia/Simulation.h"

namespace qsim::dlg::detail {
namespace {

int16_t toLinear(uint8_t byte, int format) {
  return format == DATA_FORMAT_ALAW ? alaw_to_linear(byte) : ulaw_to_linear(byte);
}

// Clamps first, because a gain can push a sample out of the 16-bit range: 40000 becomes 32767
// instead of wrapping to a negative value.
uint8_t fromLinear(int sample, int format) {
  const auto clipped = static_cast<int16_t>(std::clamp(sample, -32768, 32767));
  return format == DATA_FORMAT_ALAW ? linear_to_alaw(clipped) : linear_to_ulaw(clipped);
}

// Silence is a coded zero sample and not a zero byte, so it depends on the format.
uint8_t silenceOf(int format) { return fromLinear(0, format); }

long eventOf(Transfer::Kind kind) {
  switch (kind) {
    case Transfer::Kind::Play: return TDX_PLAY;
    case Transfer::Kind::Record: return TDX_RECORD;
    case Transfer::Kind::EcRecord: return TEC_STREAM;
  }
  // Reached only by a value outside the enumeration, since each of its kinds returns above.
  return TDX_ERROR;
}

// A user-I/O, memory or descriptor read; negative on failure.
long readStep(const DX_UIO& uio, const IoChain::Step& step, char* buffer) {
  const auto count = static_cast<unsigned>(step.count);
  if (step.type == IO_UIO) return uio.u_read == nullptr ? -1 : uio.u_read(step.handle, buffer, count);
  if (step.type == IO_MEM) {
    std::memcpy(buffer, step.memory, step.count);
    return static_cast<long>(step.count);
  }
  return ::read(static_cast<int>(step.handle), buffer, count);
}

// The mirror of readStep, and its result may likewise be less than the step's count; recordTick
// keeps the unwritten bytes queued. For memory the step's address must have room for the whole
// count.
long writeStep(const DX_UIO& uio, const IoChain::Step& step, char* buffer) {
  const auto count = static_cast<unsigned>(step.count);
  if (step.type == IO_UIO) return uio.u_write == nullptr ? -1 : uio.u_write(step.handle, buffer, count);
  if (step.type == IO_MEM) {
    std::memcpy(step.memory, buffer, step.count);
    return static_cast<long>(step.count);
  }
  return ::write(static_cast<int>(step.handle), buffer, count);
}

// Whether a symbolic signal sounds at time t.
bool soundsAt(const Signal& signal, int64_t t) {
  const int64_t into = t - signal.at;
  if (into < 0) return false;
  switch (signal.kind) {
    case Signal::Kind::Speech: return into < signal.durationMs;
    case Signal::Kind::Dtmf: return into < signal.tone.onMs;
    case Signal::Kind::Tone: {
      const Tone& tone = signal.tone;
      // Without an off time the repetitions join into one sound: 200 ms on, 3 times, sounds for
      // 600 ms. A repetition count of 0 is taken as 1.
      if (tone.offMs == 0) return into < static_cast<int64_t>(tone.onMs) * std::max(tone.repetitions, 1);
      // The remainder places t within one cycle. With 500 ms on and 500 ms off, 700 ms falls into
      // the pause, while 1200 ms is 200 ms into the second cycle and sounds if the tone lasts that
      // long.
      return into < tone.durationMs() && into % (tone.onMs + tone.offMs) < tone.onMs;
    }
    case Signal::Kind::Silence: return false;
  }
  return false;
}

// The first moment at which the signal no longer sounds. It has to follow the same rules as
// soundsAt, or detect would drop a signal too early or keep a finished one.
int64_t endOf(const Signal& signal) {
  switch (signal.kind) {
    case Signal::Kind::Speech: return signal.at + signal.durationMs;
    case Signal::Kind::Dtmf: return signal.at + signal.tone.onMs;
    case Signal::Kind::Tone:
      return signal.at + (signal.tone.offMs == 0 ? signal.tone.onMs * std::max(signal.tone.repetitions, 1)
                                                 : signal.tone.durationMs());
    case Signal::Kind::Silence: return signal.at;
  }
  return signal.at;
}

// Receives what the bus delivers for one channel and only stores it; the consume tick does the
// work. It keeps the channel's name and not a pointer, since clear() may remove the channel while
// the sink still exists. Deliveries to a missing channel or one that has stopped listening are
// dropped. Each method takes the board's mutex, so it must not be called with that mutex held.
class ChannelSink : public Listener {
public:
  explicit ChannelSink(std::string name) : m_name(std::move(name)) {}
  void frame(uint32_t, const Frame& frame) override {
    std::lock_guard<std::mutex> guard(Board::instance().mutex());
    if (Channel* channel = VoiceEngine::instance().find(m_name); channel != nullptr && channel->listening)
      channel->received.push_back(frame);
  }
  void signal(uint32_t, const Signal& signal) override {
    std::lock_guard<std::mutex> guard(Board::instance().mutex());
    if (Channel* channel = VoiceEngine::instance().find(m_name); channel != nullptr && channel->listening)
      channel->incoming.push_back(signal);
  }

private:
  const std::string m_name;
};

}  // namespace

int busFormat() {
  return Simulation::instance().bus().encoding() == Encoding::Alaw ? DATA_FORMAT_ALAW : DATA_FORMAT_MULAW;
}

// Works in place, one byte in and one byte out. With equal formats and volume 0 it returns early,
// leaving the bytes untouched.
void convert(uint8_t* bytes, size_t count, int fromFormat, int toFormat, int volume) {
  if (fromFormat == toFormat && volume == 0) return;
  // Each volume step is 2 dB in amplitude: step 3 is 6 dB, a factor of about 2.0, and step -4 is
  // -8 dB, about 0.4.
  const double gain = std::pow(10.0, volume * 2.0 / 20.0);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = fromLinear(static_cast<int>(std::lround(toLinear(bytes[i], fromFormat) * gain)), toFormat);
}

std::optional<Transfer>& Channel::transfer(Transfer::Kind kind) {
  switch (kind) {
    case Transfer::Kind::Play: return play;
    case Transfer::Kind::Record: return record;
    case Transfer::Kind::EcRecord: return ecRecord;
  }
  return play;
}

// Two ranges with a gap: 257 is not a call progress tone.
bool isCallProgressTone(long id) { return (id >= 250 && id <= 256) || (id >= 258 && id <= 263); }

// Our defaults: North American tones, times in 10 ms.
CallProgressTable releaseCallProgressTones() {
  // The ranges lie around the nominal tones. The first busy entry, 450 to 510 and 590 to 650,
  // encloses 480 and 620 Hz, and its 40 to 60 means 400 to 600 ms around the usual half second.
  return {
      {TID_DIAL_LCL, {330, 370, 420, 460, 0, 0, 0, 0, 0}},
      {TID_DIAL_INTL, {400, 450, 0, 0, 0, 0, 0, 0, 0}},
      {TID_DIAL_XTRA, {400, 450, 0, 0, 0, 0, 0, 0, 0}},
      {TID_BUSY1, {450, 510, 590, 650, 40, 60, 40, 60, 2}},
      {TID_RNGBK1, {420, 460, 460, 500, 160, 240, 300, 500, 1}},
      {TID_BUSY2, {450, 510, 590, 650, 20, 30, 20, 30, 2}},
      {TID_RNGBK2, {400, 440, 0, 0, 80, 120, 300, 500, 1}},
      {TID_FAX1, {1050, 1150, 0, 0, 40, 60, 250, 350, 1}},
      {TID_FAX2, {2050, 2150, 0, 0, 0, 0, 0, 0, 0}},
      {TID_SIT_NC, {900, 1000, 0, 0, 25, 40, 0, 5, 1}},
      {TID_SIT_IC, {900, 1000, 0, 0, 25, 40, 0, 5, 1}},
      {TID_SIT_VC, {1350, 1450, 0, 0, 25, 40, 0, 5, 1}},
      {TID_SIT_RO, {1350, 1450, 0, 0, 25, 40, 0, 5, 1}},
  };
}

VoiceEngine& VoiceEngine::instance() {
  static VoiceEngine engine;
  return engine;
}

// The detection mode is read once here and again only in clear(), so it stays fixed in between.
VoiceEngine::VoiceEngine() : m_detection(Simulation::instance().bus().signalMode()) {
  Clock& clock = Simulation::instance().clock();
  // After the bus's own handlers, so a frame written in a tick is heard in it.
  m_produce = clock.addTickHandler(Phase::Produce, [this](int64_t) { produce(); });
  m_consume = clock.addTickHandler(Phase::Consume, [this](int64_t now) { consume(now); });
}

VoiceEngine::~VoiceEngine() {
  // The handlers hold this engine's address, so they must be gone from the clock before the engine
  // is.
  Clock& clock = Simulation::instance().clock();
  clock.removeTickHandler(m_produce);
  clock.removeTickHandler(m_consume);
}

// Looks up without creating, so null means the engine has no such channel. After the board's mutex
// has been released the result must be fetched again, since clear() may have run.
Channel* VoiceEngine::find(const std::string& name) {
  const auto it = m_channels.find(name);
  return it == m_channels.end() ? nullptr : &it->second;
}

std::shared_ptr<Listener> VoiceEngine::listenSink(const std::string& name) {
  Channel& ch = channel(name);
  ch.listening = true;
  // Drops what was heard but not yet consumed, so the old slot's audio does not run into the new
  // one.
  ch.received.clear();
  ch.incoming.clear();
  return std::make_shared<ChannelSink>(name);
}

// A running recording is not ended by this: with no frames arriving, consume gives it silence.
void VoiceEngine::stopListening(const std::string& name) {
  if (Channel* ch = find(name); ch != nullptr) {
    ch->listening = false;
    ch->received.clear();
    ch->incoming.clear();
    ch->sounding.clear();
  }
}

uint64_t VoiceEngine::start(Channel& ch, const Device& device, Transfer transfer) {
  // Each start takes a fresh number, which lets still() and waitEnded tell a transfer from a later
  // one of the same kind on the same channel.
  transfer.id = m_nextTransfer++;
  if (transfer.kind != Transfer::Kind::Play) ++recordings;
  if (transfer.kind == Transfer::Kind::Play && device.xmitSlot >= 0) {
    const auto claim = std::make_pair(static_cast<uint32_t>(device.xmitSlot), device.busDevice);
    // A pair of slot and device is claimed once and kept until clear(), so a second play does not
    // claim it again. A refused claim does not stop the play; it is not remembered either, so the
    // next play tries again.
    if (std::find(m_claims.begin(), m_claims.end(), claim) == m_claims.end() &&
        Simulation::instance().bus().claim(claim.first, claim.second) != Claim::Refused)
      m_claims.push_back(claim);
  }
  // Taken before the transfer is moved into the channel.
  const uint64_t id = transfer.id;
  ch.transfer(transfer.kind) = std::move(transfer);
  return id;
}

bool VoiceEngine::waitEnded(std::unique_lock<std::mutex>& lock, const std::string& name,
                            const std::vector<uint64_t>& ids) {
  // Transfers end in the ticks, so the tick thread would wait for itself. It is told false and
  // nothing has been waited for.
  if (std::this_thread::get_id() == m_tickThread) return false;
  // Waits by id, so a new transfer that started on the channel meanwhile does not prolong the
  // wait. A channel that is gone counts as ended, which is how clear() frees the waiters.
  m_ended.wait(lock, [&] {
    Channel* ch = find(name);
    if (ch == nullptr) return true;
    for (const auto* t : {&ch->play, &ch->record, &ch->ecRecord})
      if (*t && std::find(ids.begin(), ids.end(), (*t)->id) != ids.end()) return false;
    return true;
  });
  return true;
}

// A target of 0 means the oldest open handle of the device. If there is none, the event is dropped
// before it is recorded.
void VoiceEngine::report(const std::string& name, unsigned short event, unsigned short data, long to) {
  const long handle = to != 0 ? to : Board::instance().oldestHandle(name);
  if (handle == 0) return;
  const DX_CST cst{event, data};
  std::vector<uint8_t> bytes(sizeof cst);
  std::memcpy(bytes.data(), &cst, sizeof cst);
  record("TDX_CST", {{"device", name}, {"event", constantName(event, "DE_")}, {"data", std::to_string(data)}});
  EventHub::instance().post(Event{.device = handle, .type = TDX_CST, .data = std::move(bytes)});
}

CallProgressTable& VoiceEngine::callProgress(unsigned physicalBoard) {
  // The first request for a board copies the default tones. The caller gets a reference to that
  // board's own table, so its changes stay until clear() and do not affect other boards.
  auto it = m_callProgress.find(physicalBoard);
  if (it == m_callProgress.end()) it = m_callProgress.emplace(physicalBoard, releaseCallProgressTones()).first;
  return it->second;
}

void VoiceEngine::clear() {
  // The claims are released on the bus before the list is emptied, since the list is the only
  // record of them here. The notification at the end wakes the waiters, which then find their
  // channels gone.
  for (const auto& [slot, device] : m_claims) Simulation::instance().bus().release(slot, device);
  m_claims.clear();
  m_channels.clear();
  m_callProgress.clear();
  pending.reset();
  interleaved = 0;
  recordings = 0;
  bytesRecorded = 0;
  uio = DX_UIO{};
  m_detection = Simulation::instance().bus().signalMode();
  m_ended.notify_all();
}

// Finds a transfer again after the lock was released. Comparing the id matters: the old transfer
// may have ended and another of the same kind may stand in its place.
Transfer* VoiceEngine::still(const std::string& name, Transfer::Kind kind, uint64_t id) {
  Channel* ch = find(name);
  if (ch == nullptr) return nullptr;
  std::optional<Transfer>& transfer = ch->transfer(kind);
  return transfer && transfer->id == id ? &*transfer : nullptr;
}

void VoiceEngine::finish(const std::string& name, Channel& ch, Transfer::Kind kind, long mask) {
  std::optional<Transfer>& transfer = ch.transfer(kind);
  // The transfer must be present. Its handle and sync flag are copied first, because the reset
  // destroys it, and references a caller holds to it are dead from then on.
  const long handle = transfer->handle;
  const bool sync = transfer->sync;
  transfer.reset();
  ch.termMask = mask;
  const long type = eventOf(kind);
  record("end", {{"device", name}, {"event", constantName(type, kind == Transfer::Kind::EcRecord ? "TEC_" : "TDX_")},
                 {"termmask", std::to_string(mask)}});
  // A synchronous call gets no event; its thread is woken by the notification and reads termMask,
  // which is already set at that point.
  if (!sync) EventHub::instance().post(Event{.device = handle, .type = type});
  m_ended.notify_all();
}

void VoiceEngine::produce() {
  std::unique_lock<std::mutex> lock(Board::instance().mutex());
  m_tickThread = std::this_thread::get_id();
  // The names are gathered first because playTick releases the lock, and a channel added or
  // cleared meanwhile could invalidate an iterator over the map.
  std::vector<std::string> playing;
  for (const auto& [name, ch] : m_channels)
    if (ch.play) playing.push_back(name);
  for (const std::string& name : playing) playTick(lock, name);
  m_tickThread = {};
}

void VoiceEngine::playTick(std::unique_lock<std::mutex>& lock, const std::string& name) {
  Channel* ch = find(name);
  if (ch == nullptr || !ch->play) return;
  // A stopped play ends at once at the tick, and audio still in its queue is discarded.
  if (ch->play->stopRequested) return finish(name, *ch, Transfer::Kind::Play, TM_USRSTOP);
  const uint64_t id = ch->play->id;
  Transfer* t = &*ch->play;
  // Reads only when less than a frame is queued, so a chunk of ten frames is read once and then
  // feeds ten ticks. Small chunks are read repeatedly until a frame is filled, the data ends or a
  // stop arrives.
  while (t->queue.size() < kFrameBytes && !t->endOfData && !t->stopRequested) {
    const std::optional<IoChain::Step> step = t->chain.next(t->chunk);
    if (!step) {
      t->endOfData = true;
      break;
    }
    std::vector<char> buffer(step->count);
    // Copied under the lock, since dx_setuio may replace the routines while the call below runs
    // without it.
    const DX_UIO routines = uio;
    lock.unlock();
    const long n = readStep(routines, *step, buffer.data());
    lock.lock();
    // While the lock was open the play may have ended or been replaced, so neither t nor ch from
    // before the call may be used.
    t = still(name, Transfer::Kind::Play, id);
    if (t == nullptr) return;
    ch = find(name);
    if (t->stopRequested) ++t->ioSinceStop;
    if (n < 0) return finish(name, *ch, Transfer::Kind::Play, TM_ERROR);
    // Bounds a routine's answer by the buffer: one that claims 500 bytes for a step of 400 counts
    // as 400.
    const size_t got = std::min(static_cast<size_t>(n), step->count);
    t->chain.advance(got);
    t->queue.insert(t->queue.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
  }
  if (t->queue.empty()) {
    // The end is reported on the tick after the last frame: that frame empties the queue, and the
    // next tick finds nothing left to send.
    if (t->endOfData) finish(name, *ch, Transfer::Kind::Play, TM_EOD);
    return;
  }
  Frame frame;
  // A last piece shorter than a frame is padded with silence. The padding uses the transfer's
  // format, because the whole frame is converted to the bus's format afterwards.
  frame.fill(silenceOf(t->dataFormat));
  const size_t count = std::min(t->queue.size(), kFrameBytes);
  std::copy(t->queue.begin(), t->queue.begin() + static_cast<long>(count), frame.begin());
  t->queue.erase(t->queue.begin(), t->queue.begin() + static_cast<long>(count));
  // The volume is applied only when the bus carries audio; in symbolic mode the samples are passed
  // on without gain.
  const int volume = m_detection == SignalMode::Audio ? ch->settings.volume : 0;
  convert(frame.data(), frame.size(), t->dataFormat, busFormat(), volume);
  // A device without a transmit slot still uses up its data at the same pace, but nothing reaches
  // the bus.
  const Device* device = Board::instance().device(name);
  if (device != nullptr && device->xmitSlot >= 0)
    Simulation::instance().bus().write(static_cast<uint32_t>(device->xmitSlot), device->busDevice, frame);
}

void VoiceEngine::consume(int64_t now) {
  std::unique_lock<std::mutex> lock(Board::instance().mutex());
  m_tickThread = std::this_thread::get_id();
  struct Due {
    std::string name;
    Transfer::Kind kind;
    std::vector<Frame> frames;
  };
  // Recordings are only collected in the loop, with their own copy of the frames, and carried out
  // after it. recordTick releases the lock, which must not happen while the map is being walked,
  // and the received frames are cleared before then.
  std::vector<Due> due;
  Frame silence;
  silence.fill(silenceByte(Simulation::instance().bus().encoding()));
  for (auto& [name, ch] : m_channels) {
    if (ch.listening) AnalogSwitch::instance().hear(name, ch.received, ch.incoming);
    if (ch.listening) detect(name, ch, now);
    // Both kinds get the same frames. If nothing arrived, one frame of silence stands in, so a
    // recording grows with the clock even on a silent or unconnected channel.
    for (Transfer::Kind kind : {Transfer::Kind::Record, Transfer::Kind::EcRecord})
      if (ch.transfer(kind))
        due.push_back(Due{name, kind, ch.received.empty() ? std::vector<Frame>{silence} : ch.received});
    ch.received.clear();
  }
  for (const Due& d : due) recordTick(lock, d.name, d.kind, d.frames);
  m_tickThread = {};
}

void VoiceEngine::recordTick(std::unique_lock<std::mutex>& lock, const std::string& name, Transfer::Kind kind,
                             const std::vector<Frame>& frames) {
  Channel* ch = find(name);
  if (ch == nullptr || !ch->transfer(kind)) return;
  Transfer* t = &*ch->transfer(kind);
  const uint64_t id = t->id;
  // Frames that arrive after a stop request are not added; only what was already queued can still
  // be written.
  if (!t->stopRequested) {
    for (const Frame& frame : frames) {
      Frame bytes = frame;
      convert(bytes.data(), bytes.size(), busFormat(), t->dataFormat, 0);
      t->queue.insert(t->queue.end(), bytes.begin(), bytes.end());
    }
  }
  // After a stop one last call hands over the rest, unless a call already ended since.
  const auto wanted = [&t] {
    // Before a stop only whole chunks are due: with a chunk of 400 and 1000 bytes queued, two full
    // writes leave 200 waiting. The lambda captures t by reference because the loop assigns it
    // anew.
    return t->stopRequested ? (t->ioSinceStop == 0 && !t->queue.empty()) : t->queue.size() >= t->chunk;
  };
  while (wanted()) {
    // The queue's size limits the step, since the last write after a stop may have less than a
    // chunk. No step left means the chain is full, and the recording ends with TM_MAXDATA.
    const std::optional<IoChain::Step> step = t->chain.next(std::min(t->chunk, t->queue.size()));
    if (!step) return finish(name, *find(name), kind, TM_MAXDATA);
    std::vector<char> buffer(t->queue.begin(), t->queue.begin() + static_cast<long>(step->count));
    const DX_UIO routines = uio;
    // Noted before the lock is released, to tell a stop that came before this write from one that
    // came during it. The first makes this the last call; the second counts the call in
    // ioSinceStop, which makes wanted() false.
    const bool lastCall = t->stopRequested;
    lock.unlock();
    const long n = writeStep(routines, *step, buffer.data());
    lock.lock();
    t = still(name, kind, id);
    if (t == nullptr) return;
    if (t->stopRequested) ++t->ioSinceStop;
    if (n < 0) return finish(name, *find(name), kind, TM_ERROR);
    const size_t moved = std::min(static_cast<size_t>(n), step->count);
    bytesRecorded += moved;
    t->chain.advance(moved);
    // Only the bytes the routine took leave the queue, so after a short write the rest is offered
    // again in order.
    t->queue.erase(t->queue.begin(), t->queue.begin() + static_cast<long>(moved));
    if (lastCall) break;
  }
  if (t->stopRequested) finish(name, *find(name), kind, TM_USRSTOP);
}

void VoiceEngine::detect(const std::string& name, Channel& ch, int64_t now) {
  const int format = busFormat();
  // Symbolic mode works from the announced signals and ignores the audio. A digit is reported as
  // soon as its signal arrives, while tones and silence are judged block by block below.
  if (m_detection == SignalMode::Symbolic) {
    for (const Signal& signal : ch.incoming) {
      if (signal.kind == Signal::Kind::Dtmf && DtmfRule{}.accepts(signal)) digit(name, ch, signal.digit);
      // A slot carries one thing at a time: what begins ends what its
      // transmitter sent before (a play that another replaced, above all).
      std::erase_if(ch.sounding, [&signal](const Signal& s) { return s.at < signal.at; });
      if (signal.kind != Signal::Kind::Silence) ch.sounding.push_back(signal);
    }
    ch.incoming.clear();
    // Splits the tick into 10 ms blocks, the unit in which the cadence matcher and the silence
    // meter count.
    for (int64_t t = now; t < now + kTickMs; t += kBlockMs) {
      const bool loud =
          std::any_of(ch.sounding.begin(), ch.sounding.end(), [t](const Signal& s) { return soundsAt(s, t); });
      // One entry for each of ch.tones in the same order; detectBlock pairs them by index.
      std::vector<bool> present;
      for (const AttachedTone& tone : ch.tones)
        present.push_back(std::any_of(ch.sounding.begin(), ch.sounding.end(), [&](const Signal& s) {
          return s.kind == Signal::Kind::Tone && tone.rule.frequenciesMatch(s.tone) && soundsAt(s, t);
        }));
      detectBlock(name, ch, loud, present);
    }
    // A signal that ends by the start of the next tick can no longer sound, so it is dropped. One
    // that lasts longer stays and is judged again.
    std::erase_if(ch.sounding, [now](const Signal& s) { return endOf(s) <= now + kTickMs; });
    return;
  }
  ch.incoming.clear();
  // The analyser and the digit receiver are created at the first audio tick and kept, so a sound
  // that spans several ticks is judged as a whole.
  if (!ch.analyser) ch.analyser = std::make_unique<AudioAnalyser>();
  if (!ch.dtmf) ch.dtmf = std::make_shared<DtmfReceiver>(Simulation::instance().bus().encoding());
  for (const Frame& frame : ch.received) {
    ch.dtmf->feed(frame.data(), frame.size());
    for (size_t half = 0; half < kFrameBytes; half += kBlockSamples) {
      int16_t samples[kBlockSamples];
      for (size_t i = 0; i < kBlockSamples; ++i) samples[i] = toLinear(frame[half + i], format);
      // The block has to be pushed before present() and loud() are asked, so that their answers
      // take it into account.
      ch.analyser->push(samples);
      std::vector<bool> present;
      for (const AttachedTone& tone : ch.tones) present.push_back(ch.analyser->present(tone.rule));
      detectBlock(name, ch, ch.analyser->loud(), present);
    }
  }
  // The receiver returns its digits as a growing text, and dtmfSeen marks how far it was handled.
  // With "12" and one digit seen, only the 2 is new.
  const std::string digits = ch.dtmf->digits();
  for (; ch.dtmfSeen < digits.size(); ++ch.dtmfSeen) digit(name, ch, digits[ch.dtmfSeen]);
}

void VoiceEngine::detectBlock(const std::string& name, Channel& ch, bool loud, const std::vector<bool>& present) {
  for (size_t i = 0; i < ch.tones.size(); ++i) {
    AttachedTone& tone = ch.tones[i];
    // Every tone's matcher must be stepped exactly once a block, even if its mask wants no event,
    // since it measures on and off times by counting steps. OnOff passes both tests below, so the
    // on event goes out before the off event.
    const Edge edge = tone.matcher.step(present[i]);
    const auto id = static_cast<unsigned short>(tone.rule.id);
    if ((edge == Edge::On || edge == Edge::OnOff) && (tone.mask & DM_TONEON) != 0) report(name, DE_TONEON, id);
    if ((edge == Edge::Off || edge == Edge::OnOff) && (tone.mask & DM_TONEOFF) != 0) report(name, DE_TONEOFF, id);
  }
  const SilenceMeter::Change change = ch.silence.step(loud);
  if (change == SilenceMeter::Change::SilenceOn && (ch.settings.eventMask & DM_SILON) != 0) report(name, DE_SILON, 0);
  if (change == SilenceMeter::Change::SilenceOff && (ch.settings.eventMask & DM_SILOF) != 0) report(name, DE_SILOF, 0);
}

// A digit goes either into an event or into the buffer, not both. The buffer takes 31 digits, and
// further ones are dropped until it is cleared.
void VoiceEngine::digit(const std::string& name, Channel& ch, char digit) {
  if ((ch.settings.eventMask & DM_DIGITS) != 0)
    report(name, DE_DIGITS, static_cast<unsigned char>(digit));
  else if (ch.settings.digits.size() < 31)
    ch.settings.digits.push_back(digit);
}

void listenOnSlot(Device& device, long slot) {
  std::shared_ptr<Listener> sink;
  // Only a voice channel gets a sink and so hears anything in the engine; for other types the bus
  // receives a null listener. listenSink also empties the channel's old input, before the bus
  // switches to the new slot.
  if (device.type == TYPE_R4_VOX_CHANNEL) sink = VoiceEngine::instance().listenSink(device.name);
  Simulation::instance().bus().listen(device.busDevice, static_cast<uint32_t>(slot), std::move(sink));
  device.listening = slot;
}

void stopListeningOnSlot(Device& device) {
  // Leaves the bus first, then clears the channel's input. For a device without an engine channel
  // the second call does nothing.
  Simulation::instance().bus().unlisten(device.busDevice);
  VoiceEngine::instance().stopListening(device.name);
  device.listening.reset();
}

}  // namespace qsim::dlg::detail
