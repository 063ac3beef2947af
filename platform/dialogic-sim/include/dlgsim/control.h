#pragma once
// The test and tool side of the simulated board software: the inventory, the
// counters, fault injection and injected events.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simmedia/Journal.h"
#include "simmedia/Signal.h"

namespace qsim::dlg {

enum class Release { Hmp200, R60 };
Release release();
const char* releaseName();

struct NamedConstant {
  const char* name;
  long value;
  const char* family;
};
// The names this release defines, in the order of their list.
const std::vector<NamedConstant>& constantNames();
std::optional<long> constantValue(const std::string& name);

enum class BoardFamily { Springware, Dm3 };
enum class BoardKind { Span, Voice, Analog, Fax, Station, IpMedia };

struct VirtualBoard {
  BoardKind kind = BoardKind::Voice;
  std::string protocol;   // spans: "ISDN" or "CAS"
  unsigned channels = 4;  // time slots, channels, lines or stations
  long firstSlot = -1;    // the first sub-device's transmit slot; -1: none
  long xmitError = 0;     // voice: the transmit-slot query fails with this error
  bool e1 = false;        // spans: E1, else T1
  bool blocked = false;   // spans: lines open blocked (GCEV_BLOCKED)
  // voice: CSP-enabled (FT_CSP) and listed by the SRL as CSP channels, or
  // neither; unset: the family's own (DM3 boards are CSP-enabled, unlisted)
  std::optional<bool> csp;
  unsigned skip = 0;      // voice: board numbers left unused before this board
  std::string address;    // IP media: the channels' address
  long firstPort = -1;    // IP media: the first channel's RTP port (RTCP one above), 2 apart
};

struct PhysicalBoard {
  BoardFamily family = BoardFamily::Dm3;
  std::string ncmFamily;
  std::string model;
  std::vector<VirtualBoard> boards;
  int tsfStatus = 0;      // what dx_TSFStatus answers: 0, 1 or 144 to 147
};

// Names follow from the order: physical boards brdB1..., and per kind dtiB<n>,
// dxxxB<n> (voice and analog boards share the numbering), faxB<n>, msiB<n>.
struct Inventory {
  std::vector<PhysicalBoard> boards;
  std::vector<std::pair<std::string, int64_t>> delays;  // completion delays: device pattern, ms
};

// The release's own default, the file named by QUORVEL_DLGSIM_INVENTORY
// otherwise.
Inventory defaultInventory();
// One board a line: "board <family> <ncm family> <model>" then its virtual
// boards, "board ... tsf=<n>" sets the board's dx_TSFStatus answer, "span isdn|cas t1|e1 [slot=<n>] [blocked=0|1]", "voice [boards=<n>] [slot=<n>]
// [xmiterror=<n>] [csp=0|1] [skip=<n>]" (csp=1: FT_CSP in the channels'
// feature table and the enumeration lists them as TYPE_R4_CSP_CHANNEL;
// csp=0: neither; skip=<n>: n voice board numbers go unused before these),
// "analog [slot=<n>] [xmiterror=<n>]", "fax [channels=<n>]",
// "station [channels=<n>]", "ipm [<address>] [channels=<n>] [rtp=<first port>]
// [slot=<first slot>]" (HMP 2.0 build only: IP media channels ipmB<k>C<n>); "delay <device pattern> <ms>" anywhere delays
// the completions of requests on the matching devices (delayCompletions);
// "#" starts a comment.
bool parseInventory(const std::string& text, Inventory& out, std::string& error);
// Replaces the inventory; refused (false) while devices are open.
bool configure(const Inventory& inventory);

struct Counters {
  uint64_t handles = 0;        // open handles of every kind
  uint64_t strings = 0;        // NCM strings not yet released
  uint64_t blocks = 0;         // texts and event data handed out, not yet freed
  uint64_t opens = 0;
  uint64_t closes = 0;
  uint64_t linesLeftOpen = 0;  // by the last gc_Stop
  uint64_t eventsQueued = 0;
  uint64_t toneBuildInterleaved = 0;  // templates added by another thread than built them
  uint64_t voiceOpen = 0;      // voice channels open (their own handles)
  uint64_t recordings = 0;     // recordings started
  uint64_t bytesRecorded = 0;  // bytes the recordings wrote
};

// Closes every handle, stops handlers, empties queues and faults, frees the
// calling thread's blocks and returns to the inventory from the environment.
void reset();
Counters counters();
Journal& journal();

// A call-progress analysis' result: termination, connection type, tone id,
// and the first two tones' frequencies (Hz) and durations (10 ms).
struct CpaResult {
  long term = 0;
  long connType = 0;
  long toneId = 0;
  long freq1 = 0;
  long dur1 = 0;
  long freq2 = 0;
  long dur2 = 0;
};

class DeviceControl {
public:
  explicit DeviceControl(std::string name) : m_name(std::move(name)) {}
  bool exists() const;
  uint64_t opens() const;
  uint64_t closes() const;
  std::optional<long> listening() const;  // the slot it listens to
  void setCallProgress(long cpterm, long conntype, long crtnid);
  void setState(long state);
  // What dx_gtcallid answers: a text, or an error (EDX_CLIDINFO, EDX_CLIDBLK, EDX_CLIDOOA).
  void setCallerId(const std::string& text);
  void setCallerIdError(long error);
  // An analog line rings once (DE_RINGS when DM_RINGS is set); false for other devices.
  bool ring();
  // The next call-progress analysis on the channel ends with this result.
  void setNextCpa(const CpaResult& result);
  // The completions of requests on the device wait until released, so that
  // a test orders events as a real board might; release delivers them in
  // order and answers how many.
  void holdCompletions();
  size_t releaseCompletions();

private:
  std::string m_name;
};
DeviceControl device(const std::string& name);

// What a voice channel was told.
struct VoiceSettings {
  std::vector<std::pair<long, long>> parameters;    // dx_setparm, in order
  std::vector<std::pair<long, long>> ecParameters;  // ec_setparm, in order
  unsigned eventMask = 0;
  int volume = 0;               // dx_adjsv steps, -4 to 4
  int speed = 0;
  long playMode = -1;           // of the last play, -1: none yet
  int playFormat = -1;
  long recordMode = -1;         // of the last record (either kind)
  int recordFormat = -1;
  std::string digits;           // the digit buffer
  std::vector<int> tones;       // the ids added
};
std::optional<VoiceSettings> voiceSettings(const std::string& name);

// How channels judge signals: the bus's mode until a test sets another.
void setSignalDetection(SignalMode mode);

struct Fault {
  int error = 0;          // the EGC_ or EDX_ value the call fails with
  long failEvent = 0;     // non-zero: the call is accepted and this event reports the failure
  int times = 1;          // 0: always
  std::string device;     // empty: any
};
void fail(const std::string& function, const Fault& fault);

// The network call reference value gc_GetNetCRV gives for the call from
// now on (0 to 0x7FFF). False for an unknown call or value.
bool setNetCRV(long crn, int crv);

// The information elements gc_SetInfoElem gathered on an open line.
std::vector<uint8_t> pendingIes(long linedev);

// Posts a GlobalCall event on an open line, with information elements that
// gc_GetSigInfo reads while it is the current event.
bool injectGcEvent(long linedev, long type, long crn, const std::vector<uint8_t>& ies = {});
// What gc_ResultInfo reports while an injected event is the current one.
struct GcResult {
  int gcValue = 0;
  int ccLibId = 0;
  long ccValue = 0;
  std::string ccMsg;
};
bool injectGcEvent(long linedev, long type, long crn, const GcResult& result);
bool injectVoiceEvent(int device, long type, const std::vector<uint8_t>& data = {});

}  // namespace qsim::dlg

namespace qsim::dlg {

// A GlobalCall device string, ":N_<network>[:P_<protocol>][:V_<voice>]" or
// ":V_<voice>[:P_<protocol>]", each field once.
struct DeviceString {
  std::string network;
  std::string protocol;
  std::string voice;
};
bool parseDeviceString(const std::string& text, DeviceString& out, std::string& error);

}  // namespace qsim::dlg
