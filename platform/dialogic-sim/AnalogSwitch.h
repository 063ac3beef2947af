#pragma once
// The switch behind the analog lines and the dialling of every voice
// channel: the hook, hook flashes that hold the party and give dial tone,
// digits that call a party by its number rule, the transfer when the line
// hangs up with a consultation up, and call-progress analysis whose verdict
// follows what the dialled party does. State under the board's mutex.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CallBook.h"
#include "dlgsim/control.h"
#include "dlgsim/dx.h"
#include "simmedia/Bus.h"
#include "simmedia/Timeline.h"

namespace qsim {
class Player;
}

namespace qsim::dlg::detail {

// A party the switch called: what it does follows its policy from startMs.
struct Callee {
  std::string number;
  Policy policy;
  int64_t startMs = 0;
};

// A steady tone the analysis heard: its mean frequency and length.
struct HeardTone {
  double hzSum = 0;
  int blocks = 0;            // of 20 ms
  bool open = true;
  double hz() const { return blocks == 0 ? 0 : hzSum / blocks; }
};

struct Dialling {
  long handle = 0;
  std::string left;              // what is still to dial
  bool analysis = false;         // DX_CALLP: analysis follows the digits
  bool analysing = false;
  bool sync = false;             // the caller waits; no event
  DX_CAP cap{};
  CpaResult verdict;             // what the running analysis will report
  uint64_t timer = 0;
  uint64_t ringbackTimer = 0;    // until the target's ringback is heard
  std::shared_ptr<Player> tone;  // the digit on the bus
  bool hearing = false;          // the verdict comes from what the channel hears
  std::vector<HeardTone> heard;
};

struct AnalogState {
  long hook = DX_ONHOOK;
  std::vector<std::string> view;  // what the switch saw, in order
  char dialTone = 0;              // the switch's dial tone: 'L' local, 'I' international, 'X' extra
  bool dialToneDue = false;       // given while the line dials: sounds once that step is over
  bool partyHeld = false;
  std::string collected;          // digits since the dial tone
  uint64_t digitTimer = 0;
  std::optional<Callee> callee;
  std::optional<Dialling> dialling;
  std::optional<CpaResult> next;  // queued by a test
  CpaResult last;                 // the last analysis' readings
};

// How long the switch waits after a digit before it calls the number.
constexpr int64_t kInterDigitMs = 1000;

// What the analysis of a party makes of it, and when (ms after it was called).
struct Verdict {
  int64_t afterMs = 0;
  CpaResult result;
};
// Null when the party only rings.
std::optional<Verdict> verdictOf(const Policy& policy);
CpaResult sitResult(long toneId);

class AnalogSwitch {
public:
  static AnalogSwitch& instance();

  AnalogState& state(const std::string& device) { return m_states[device]; }
  AnalogState* find(const std::string& device);
  // The switch's reactions, on the line of an analog voice device.
  void hook(const std::string& device, long state);
  void flash(const std::string& device);
  void digit(const std::string& device, char digit);
  // The policy a dialled number takes (the longest number rule).
  static Policy policyFor(const std::string& number);

  // Dialling on a voice channel; the text is checked.
  void dial(const std::string& device, Dialling dialling);
  // Ends dialling or analysis with CR_STOPD; false when none runs.
  bool stop(const std::string& device);
  // What a listening channel heard in a tick: a running analysis looks
  // for special information tones in it.
  void hear(const std::string& device, const std::vector<Frame>& frames, const std::vector<Signal>& signals);
  // Ends, without an event, the device's dialling for that handle.
  void abandon(const std::string& device, long handle);
  // Waits (releasing the lock) until the device's dialling ended; on the
  // manual clock the waiting thread moves the clock until it has.
  void waitEnded(std::unique_lock<std::mutex>& lock, const std::string& device);
  // Everything ends without events.
  void clear();
  // What the far end plays on the line, or null.
  std::shared_ptr<Player> farEndPlayer(const std::string& line) const;

private:
  void step(const std::string& device);
  void analyse(const std::string& device);
  void conclude(const std::string& device);
  void finish(const std::string& device, const CpaResult& result);
  void later(int64_t delayMs, const std::string& device, void (AnalogSwitch::*action)(const std::string&));
  void note(const std::string& device, const std::string& text);
  // The dial tone is heard on the line's slot from when it is given (or,
  // given while the line dials, once that step is over) to the first digit.
  void giveDialTone(const std::string& device, char kind);
  void soundDialTone(const std::string& device);
  void endDialTone(const std::string& device);
  // The line's own dial step (a digit, a flash) is over: a dial tone given
  // meanwhile takes the slot from the digit's tone.
  void stepOver(const std::string& device, const std::shared_ptr<Player>& tone);
  void heardTone(const std::string& device, double hz, int blocks);
  void heardQuiet(const std::string& device);
  // The called party rings: its ringback reaches the tone detectors of the
  // line's voice channel once the analysis has listened long enough.
  void ringbackLater(const std::string& device, int64_t delayMs);
  void ringbackHeard(const std::string& device);

  friend bool farEndPlays(const std::string&, const Timeline&, std::string&);
  std::map<std::string, AnalogState> m_states;
  std::map<std::string, std::shared_ptr<Player>> m_farEndPlayers;  // by line
  // Analog lines' slots the far end sends on as the line's own device,
  // released at clear (a stopped play holds no claim of its own then).
  std::vector<std::pair<uint32_t, uint32_t>> m_lineClaims;
  std::condition_variable m_ended;
  uint64_t m_epoch = 0;
};

class CallFlow;
// An analog offer: the line rings, the caller ID follows the first ring and
// GCEV_OFFERED the second.
void ringIn(CallFlow& flow, const std::string& line, Call& call, Presentation presentation);
// One ring: DE_RINGS where the channel's mask asks for it.
void ringLine(const std::string& device);
// The call up on a line, or null.
const Call* liveCall(const std::string& line);
// dx_stopch on an analog line: an outbound call still being placed ends
// as stopped (GCEV_DISCONNECTED with GCRV_STOPD).
void stopPlacedCall(const std::string& line);

// A preset of what far ends send; nothing for an unknown name.
std::optional<Timeline> presetTimeline(const std::string& name);
// The preset a "cpa=" option plays from the call's SETUP (busy, ringing,
// SIT); empty when none does.
std::string presetBeforeAnswer(const std::string& cpa);
// The preset the far end plays from its answer: the policy's "timeline=",
// else its "cpa=" human, machine or fax; empty when none.
std::string presetFromAnswer(const Policy& policy);
// Plays on the line's slot (a time slot's transmit slot, an analog line's
// own) in place of what the far end still plays there; false with the
// reason (journalled too).
bool farEndPlays(const std::string& line, const Timeline& timeline, std::string& error);

// Whether a character may stand in a dial string.
bool validDialString(const std::string& text);

}  // namespace qsim::dlg::detail
