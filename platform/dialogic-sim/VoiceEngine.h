#pragma once
// The voice channels at work: transfers between the caller's data and the CT
// bus at 8000 bytes a second of simulation time, and the detectors of
// digits, tones and silence. The state lives under the board's mutex; user
// I/O runs on the clock's thread with no lock held, and the events of a
// function follow its last user-I/O call.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioAnalyser.h"
#include "Board.h"
#include "EventHub.h"
#include "IoChain.h"
#include "ToneRule.h"
#include "simmedia/Bus.h"

namespace qsim {
class DtmfReceiver;
}

namespace qsim::dlg::detail {

struct Transfer {
  enum class Kind { Play, Record, EcRecord };
  Kind kind = Kind::Play;
  uint64_t id = 0;
  long handle = 0;           // the handle that started it, which gets its event
  IoChain chain;
  int dataFormat = 0;        // DATA_FORMAT_ALAW or DATA_FORMAT_MULAW
  size_t chunk = 0;
  bool sync = false;
  std::vector<uint8_t> queue;   // play: read, not yet sent; record: heard, not yet handed over
  bool endOfData = false;
  bool stopRequested = false;
  uint64_t ioSinceStop = 0;     // user-I/O calls that ended after the stop
};

struct AttachedTone {
  ToneRule rule;
  unsigned mask = 0;         // DM_TONEON, DM_TONEOFF
  CadenceMatcher matcher;
};

struct Channel {
  std::optional<Transfer> play;
  std::optional<Transfer> record;
  std::optional<Transfer> ecRecord;
  long termMask = 0;
  VoiceSettings settings;
  size_t txChunk = 1024;
  size_t rxChunk = 1024;
  size_t ecChunk = 1024;
  std::vector<AttachedTone> tones;
  std::optional<std::string> callerId;
  long callerIdError = EDX_CLIDINFO;
  // Detection.
  bool listening = false;
  std::vector<Frame> received;       // this tick's frames
  std::vector<Signal> incoming;      // this tick's signal records
  std::vector<Signal> sounding;      // symbolic signals not yet over
  SilenceMeter silence;
  std::unique_ptr<AudioAnalyser> analyser;
  std::shared_ptr<DtmfReceiver> dtmf;
  size_t dtmfSeen = 0;

  bool busy() const { return play || record || ecRecord; }
  std::optional<Transfer>& transfer(Transfer::Kind kind);
};

struct CallProgressTemplate {
  int f1Min = 0, f1Max = 0, f2Min = 0, f2Max = 0, onMin = 0, onMax = 0, offMin = 0, offMax = 0, repetitions = 0;
};
using CallProgressTable = std::map<int, CallProgressTemplate>;
CallProgressTable releaseCallProgressTones();
bool isCallProgressTone(long id);

class VoiceEngine {
public:
  static VoiceEngine& instance();
  ~VoiceEngine();

  // Under the board's mutex:
  Channel& channel(const std::string& name) { return m_channels[name]; }
  Channel* find(const std::string& name);
  // The sink a channel listens with; listening ends with stopListening.
  std::shared_ptr<Listener> listenSink(const std::string& name);
  void stopListening(const std::string& name);
  // A function begins; the transmit slot is claimed for a play.
  uint64_t start(Channel& channel, const Device& device, Transfer transfer);
  // Waits (releasing the lock) until those functions of the channel ended;
  // false when called on the clock's thread, which cannot wait for itself.
  bool waitEnded(std::unique_lock<std::mutex>& lock, const std::string& name, const std::vector<uint64_t>& ids);
  bool onClockThread() const { return std::this_thread::get_id() == m_tickThread; }
  // An unsolicited event to the handle, or to the device's oldest open one.
  void report(const std::string& name, unsigned short event, unsigned short data, long handle = 0);
  CallProgressTable& callProgress(unsigned physicalBoard);
  // Everything ends without events; the settings go.
  void clear();

  SignalMode detection() const { return m_detection; }
  void setDetection(SignalMode mode) { m_detection = mode; }

  DX_UIO uio{};
  std::optional<ToneRule> pending;
  std::thread::id pendingThread;
  uint64_t interleaved = 0;
  uint64_t recordings = 0;
  uint64_t bytesRecorded = 0;

private:
  VoiceEngine();
  void produce();
  void consume(int64_t now);
  void playTick(std::unique_lock<std::mutex>& lock, const std::string& name);
  void recordTick(std::unique_lock<std::mutex>& lock, const std::string& name, Transfer::Kind kind,
                  const std::vector<Frame>& frames);
  void detect(const std::string& name, Channel& channel, int64_t now);
  void detectBlock(const std::string& name, Channel& channel, bool loud, const std::vector<bool>& present);
  void digit(const std::string& name, Channel& channel, char digit);
  void finish(const std::string& name, Channel& channel, Transfer::Kind kind, long mask);
  // Re-finds a transfer after the lock was let go; null when it ended meanwhile.
  Transfer* still(const std::string& name, Transfer::Kind kind, uint64_t id);

  std::map<std::string, Channel> m_channels;
  std::map<unsigned, CallProgressTable> m_callProgress;
  std::vector<std::pair<uint32_t, uint32_t>> m_claims;   // slot, bus device
  std::condition_variable m_ended;
  uint64_t m_nextTransfer = 1;
  std::thread::id m_tickThread;
  SignalMode m_detection;
  Clock::Id m_produce = 0;
  Clock::Id m_consume = 0;
};

// Runs body(lock, device, channel) on an open voice channel under the
// board's mutex; body answers 0 or the error the call fails with. Failures
// are journalled here, successes too when asked (else by the body).
template <typename Body>
int onVoiceChannel(const char* function, int id, bool recordSuccess, Body body) {
  Board& board = Board::instance();
  std::unique_lock<std::mutex> lock(board.mutex());
  long error = 0;
  Device* device = deviceOfHandle(board, id, {TYPE_R4_VOX_CHANNEL}, error);
  if (device == nullptr) return board.failDevice(id, error);
  const std::string name = device->name;
  RequestScope request;
  request.on(id, name);
  error = body(lock, *device, VoiceEngine::instance().channel(name));
  if (error == 0 && recordSuccess) record(function, {{"device", name}, {"result", "0"}});
  if (error == 0) return 0;
  record(function, {{"device", name}, {"result", "-1"}, {"error", errorText(error)}});
  return board.failDevice(id, error);
}

// Bytes between G.711 encodings, and the volume of audio mode.
void convert(uint8_t* bytes, size_t count, int fromFormat, int toFormat, int volume);
int busFormat();

// Under the board's mutex: the device listens to a slot of the CT bus (a
// voice channel's records and detectors take what it hears), or stops.
void listenOnSlot(Device& device, long slot);
void stopListeningOnSlot(Device& device);

}  // namespace qsim::dlg::detail
