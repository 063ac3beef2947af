/*
 * Plays the telephone switch behind the board's channels, together with the dialling that talks to
 * it. A dial string runs as timed steps on the simulation's clock; its digits reach the line that
 * hears the channel, where they are collected into a number and matched to a policy. That policy,
 * a queued result or the tones heard then decide the outcome, and finish ends the dialling for
 * whoever waits. The board's mutex guards the state: the callbacks scheduled here take it
 * themselves, and give up if clear has since moved the epoch on.
 */
#include "AnalogSwitch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <spandsp.h>

#include "Board.h"
#include "CallFlow.h"
#include "EventHub.h"
#include "VoiceEngine.h"
#include "simmedia/Bus.h"
#include "simmedia/Simulation.h"
#include "simmedia/Timeline.h"

namespace qsim::dlg::detail {
namespace {

// Simulation times (ms) of the dial string's characters.
constexpr int64_t kDigitMs = 200;    // 100 on, 100 off
// The time a ',' in the dial string takes.
constexpr int64_t kPauseMs = 2000;
constexpr int64_t kFlashMs = 500;
// An analog offer: a ring every 6 s, the caller ID between the first two.
constexpr int64_t kRingCycleMs = 6000;
// Halfway through the ring cycle, so ringIn has the caller ID in place before it posts the offer
// at 6000 ms.
constexpr int64_t kCallerIdMs = 3000;
// How long the analysis listens to a signal before it is sure of it.
constexpr int64_t kBusyDetectMs = 2000;     // two slow cycles
constexpr int64_t kReorderDetectMs = 1000;  // two fast cycles
constexpr int64_t kSitDetectMs = 1000;      // the three segments
// Added to the time of the policy's answer step: an answer at 3000 ms gives a fax verdict at 3500
// ms.
constexpr int64_t kFaxDetectMs = 500;
constexpr int64_t kVoiceDetectMs = 1000;
// Counted from the moment the number is placed; a verdict due at or before this time leaves no
// ringback to report.
constexpr int64_t kRingbackDetectMs = 2000;  // one ring of the cadence
// The ringback the switch sends while the called party rings.
constexpr Tone kRingback{.f1 = 440, .f2 = 480, .onMs = 2000, .offMs = 4000};
// The switch's dial tones, each for 30 s unless a digit ends it first; the
// tests' tone definition file describes the same tones to the templates.
Tone dialToneOf(char kind) {
  // The repetitions make up the 30 s: 60 times 500 ms for I, and 50 times 600 ms for X.
  switch (kind) {
    case 'I': return Tone{.f1 = 600, .onMs = 250, .offMs = 250, .repetitions = 60};
    case 'X': return Tone{.f1 = 540, .f2 = 760, .onMs = 500, .offMs = 100, .repetitions = 50};
    default: return Tone{.f1 = 350, .f2 = 440, .onMs = 30000};
  }
}

// Frequencies within this are one tone; a tone needs this many 20 ms blocks.
constexpr double kSameToneHz = 40;
// Three blocks are 60 ms; heardQuiet drops a shorter run.
constexpr int kMinToneBlocks = 3;

int linearOf(uint8_t byte, int format) {
  return format == DATA_FORMAT_ALAW ? alaw_to_linear(byte) : ulaw_to_linear(byte);
}

// The frequency of a loud, steady block from its zero crossings, placed
// between samples; none for a quiet block.
std::optional<double> steadyFrequency(const int16_t* samples, size_t count) {
  double energy = 0;
  for (size_t i = 0; i < count; ++i) energy += static_cast<double>(samples[i]) * samples[i];
  // The mean square is compared with 300 squared, which sets the limit at an RMS of 300 without
  // taking a root.
  if (energy / static_cast<double>(count) < 300.0 * 300.0) return std::nullopt;
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < count; ++i) {
    const double a = samples[i - 1], b = samples[i];
    if ((a < 0) == (b < 0)) continue;
    // A straight line between the two samples places the crossing: from 300 at index 4 to -100 at
    // index 5 it lies at 4.75.
    const double at = static_cast<double>(i - 1) + a / (a - b);
    if (first < 0) first = at;
    last = at;
    ++crossings;
  }
  // Too few crossings measure nothing, and the second test keeps the span below from being zero.
  if (crossings < 3 || last <= first) return std::nullopt;
  // n crossings enclose n - 1 half periods at 8000 samples a second. With 40 crossings 4 samples
  // apart, 19.5 periods in 156 samples give 1000 Hz.
  return (crossings - 1) / 2.0 / ((last - first) / 8000.0);
}

bool isDtmf(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' ||
         (std::tolower(static_cast<unsigned char>(c)) >= 'a' && std::tolower(static_cast<unsigned char>(c)) <= 'd');
}

// step drops these characters without playing them or spending time on them.
bool isModifier(char c) { return c == 'T' || c == 'P' || c == 'M' || c == 't' || c == 'p' || c == 'm'; }
// Both cases are accepted; step raises the letter to upper case before comparing it with the
// line's dial tone.
bool isDialToneWait(char c) { return c == 'L' || c == 'I' || c == 'X' || c == 'l' || c == 'i' || c == 'x'; }

// The SIT segments in Hz and 10 ms: the first two tones set the kind.
struct SitTones {
  long f1, d1, f2, d2;
};
// Any id that is not listed gets the no-circuit tones.
SitTones sitTonesOf(long id) {
  switch (id) {
    case TID_SIT_IC: return {914, 27, 1371, 27};
    case TID_SIT_VC: return {985, 38, 1371, 27};
    case TID_SIT_RO: return {914, 27, 1429, 38};
    default: return {985, 38, 1429, 38};  // no circuit
  }
}

bool isAnalog(const std::string& device) {
  const Device* d = Board::instance().device(device);
  return d != nullptr && d->kind == BoardKind::Analog;
}

// The line that hears a channel's transmit slot: an analog channel's own
// line, else a network device listening to it.
std::string lineHearing(const std::string& channel) {
  // Expects the board's mutex to be held. An empty name means that no line hears the channel: it
  // is unknown, has no transmit slot, or no span's time slot listens to it. If several listen, the
  // first one found is taken.
  Board& board = Board::instance();
  const Device* device = board.device(channel);
  if (device == nullptr) return {};
  if (device->kind == BoardKind::Analog) return channel;
  if (device->xmitSlot < 0) return {};
  for (const Device* physical : board.physicalBoards())
    for (const std::string& virtualBoard : physical->subDevices)
      if (const Device* vb = board.device(virtualBoard); vb != nullptr && vb->kind == BoardKind::Span)
        for (const std::string& slot : vb->subDevices)
          if (const Device* s = board.device(slot); s != nullptr && s->listening == device->xmitSlot) return slot;
  return {};
}

// Channels judging audio hear the far end as audio whatever the bus's mode
// (a media file is audio already).
Timeline heardAs(const Timeline& timeline) {
  // The timeline stays as it is unless the engine judges audio while the bus carries symbols; only
  // then is it turned into bytes in the bus's encoding.
  const Bus& bus = Simulation::instance().bus();
  const auto isFile = [](const Timeline::Segment& segment) { return segment.kind == Timeline::Segment::Kind::File; };
  if (VoiceEngine::instance().detection() != SignalMode::Audio || bus.signalMode() == SignalMode::Audio ||
      std::any_of(timeline.segments().begin(), timeline.segments().end(), isFile))
    return timeline;
  return Timeline().bytes(synthesise(timeline, bus.encoding()));
}

}  // namespace

// The far end's ready-made sounds, by name. An unknown name gives no timeline, which playPreset
// reports as an error.
std::optional<Timeline> presetTimeline(const std::string& name) {
  const auto single = [](int f, int ms) { return Tone{.f1 = f, .onMs = ms}; };
  if (name == "human") return Timeline().speech(1500).silence(3000);
  if (name == "machine") return Timeline().speech(6000).tone(single(1000, 500));
  if (name == "machine-long-beep") return Timeline().speech(6000).tone(single(1000, 2000));
  if (name == "fax") return Timeline().tone(Tone{.f1 = 1100, .onMs = 500, .offMs = 3000, .repetitions = 4});
  // The first two tones agree with sitTonesOf for the same kind, there rounded down to 10 ms
  // units: 274 ms is 27, and 380 ms is 38.
  if (name == "sit-reorder") return Timeline().tone(single(914, 274)).tone(single(1429, 380)).tone(single(1777, 380));
  if (name == "sit-vacant") return Timeline().tone(single(985, 380)).tone(single(1371, 274)).tone(single(1777, 380));
  if (name == "busy-us") return Timeline().tone(Tone{.f1 = 480, .f2 = 620, .onMs = 500, .offMs = 500, .repetitions = 10});
  if (name == "ringback-us")
    return Timeline().tone(Tone{.f1 = 440, .f2 = 480, .onMs = 2000, .offMs = 4000, .repetitions = 5});
  return std::nullopt;
}

// Maps an outcome that comes without an answer to the preset that sounds like it. Outcomes with no
// matching preset, such as "reorder", give an empty name.
std::string presetBeforeAnswer(const std::string& cpa) {
  if (cpa == "busy") return "busy-us";
  if (cpa == "noanswer") return "ringback-us";
  if (cpa == "sit:" + std::to_string(TID_SIT_VC)) return "sit-vacant";
  if (cpa == "sit:" + std::to_string(TID_SIT_RO)) return "sit-reorder";
  return "";
}

// A timeline named in the policy wins over its cpa. The three cpa values passed on are themselves
// preset names.
std::string presetFromAnswer(const Policy& policy) {
  if (!policy.timeline.empty()) return policy.timeline;
  const std::string& cpa = policy.cpa;
  return cpa == "human" || cpa == "machine" || cpa == "fax" ? cpa : "";
}

// Starts the timeline on the line's slot and journals the outcome. The error must come in empty,
// since any text in it at the end counts as a failure. Expects the board's mutex to be held.
bool farEndPlays(const std::string& line, const Timeline& timeline, std::string& error) {
  const Device* device = Board::instance().device(line);
  const bool hasSlot = device != nullptr && device->xmitSlot >= 0 && device->xmitError == 0 &&
                       (device->type == TYPE_R4_DTI_TIMESLOT || device->kind == BoardKind::Analog);
  if (!hasSlot) {
    error = "the line has no slot its far end sends on";
  } else {
    try {
      AnalogSwitch& sw = AnalogSwitch::instance();
      Bus& bus = Simulation::instance().bus();
      const auto slot = static_cast<uint32_t>(device->xmitSlot);
      // An analog line's slot is its own device's: the far end sends there as
      // that device, so that what it says ends with the line's state.
      const auto claim = std::make_pair(slot, device->busDevice);
      // Each pair of slot and device is claimed once and remembered in m_lineClaims, from which
      // clear releases it. A refused claim throws, and the handler below turns that into the error
      // text.
      if (device->kind == BoardKind::Analog &&
          std::find(sw.m_lineClaims.begin(), sw.m_lineClaims.end(), claim) == sw.m_lineClaims.end()) {
        if (bus.claim(slot, device->busDevice) == Claim::Refused)
          throw std::invalid_argument("slot " + std::to_string(slot) + " is another process's");
        sw.m_lineClaims.push_back(claim);
      }
      // Players that have run out are dropped for all lines, so the map does not grow with every
      // play.
      std::erase_if(sw.m_farEndPlayers, [](const auto& playing) { return playing.second->done(); });
      // What the far end says next replaces what it still says; a stopped
      // play gives its slot up at once.
      if (const auto playing = sw.m_farEndPlayers.find(line); playing != sw.m_farEndPlayers.end())
        playing->second->stop();
      sw.m_farEndPlayers[line] = bus.play(slot, heardAs(timeline));
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!error.empty()) {
    record("far end plays", {{"line", line}, {"error", error}});
    return false;
  }
  record("far end plays", {{"line", line}});
  return true;
}

// The shared pointer lets a caller go on waiting for the player after a later play has replaced it
// in the map.
std::shared_ptr<Player> AnalogSwitch::farEndPlayer(const std::string& line) const {
  const auto playing = m_farEndPlayers.find(line);
  return playing == m_farEndPlayers.end() ? nullptr : playing->second;
}

// An empty string passes; dialled without analysis, it ends at once.
bool validDialString(const std::string& text) {
  for (char c : text)
    if (!isDtmf(c) && !isModifier(c) && !isDialToneWait(c) && c != ',' && c != '&' && c != ' ') return false;
  return true;
}

// Builds the result from the table: TID_SIT_VC gives 985 Hz for 38 units, then 1371 Hz for 27.
CpaResult sitResult(long toneId) {
  const SitTones tones = sitTonesOf(toneId);
  return CpaResult{.term = CR_CEPT, .toneId = toneId, .freq1 = tones.f1, .dur1 = tones.d1, .freq2 = tones.f2,
                   .dur2 = tones.d2};
}

// Works out what the analysis will find and how long after the number is placed. The policy's cpa
// decides first, otherwise the earliest telling step does: an answer at 3000 ms is known at 4000,
// but a busy disconnect at 1000 is known at 3000 and wins. No verdict means that nothing answers.
std::optional<Verdict> verdictOf(const Policy& policy) {
  const std::string& cpa = policy.cpa;
  if (cpa == "busy") return Verdict{kBusyDetectMs, CpaResult{.term = CR_BUSY, .toneId = TID_BUSY1}};
  if (cpa == "reorder") return Verdict{kReorderDetectMs, CpaResult{.term = CR_BUSY, .toneId = TID_BUSY2}};
  // The text after "sit:" must be a number, as std::stol throws on anything else.
  if (cpa.rfind("sit:", 0) == 0) return Verdict{kSitDetectMs, sitResult(std::stol(cpa.substr(4)))};
  // Returns before the steps are looked at, so an answer step cannot override it.
  if (cpa == "noanswer") return std::nullopt;
  std::optional<Verdict> first;
  for (const PolicyStep& step : policy.steps) {
    std::optional<Verdict> v;
    const auto cause = step.arguments.find("cause");
    if (step.event == "reorder")
      v = Verdict{step.atMs + kReorderDetectMs, CpaResult{.term = CR_BUSY, .toneId = TID_BUSY2}};
    else if ((step.event == "disconnect" || step.event == "reject") && cause != step.arguments.end() &&
             cause->second == "busy")
      v = Verdict{step.atMs + kBusyDetectMs, CpaResult{.term = CR_BUSY, .toneId = TID_BUSY1}};
    else if (step.event == "answer" && cpa == "fax")
      v = Verdict{step.atMs + kFaxDetectMs, CpaResult{.term = CR_FAXTONE, .toneId = TID_FAX1}};
    else if (step.event == "answer")
      v = Verdict{step.atMs + kVoiceDetectMs,
                  CpaResult{.term = CR_CNCT, .connType = cpa == "machine" ? CON_PAMD : CON_PVD}};
    // With a strict comparison, the step listed first wins a tie.
    if (v && (!first || v->afterMs < first->afterMs)) first = v;
  }
  return first;
}

AnalogSwitch& AnalogSwitch::instance() {
  static AnalogSwitch instance;
  return instance;
}

// Unlike state(), this adds nothing for an unknown device, so callbacks use it to see whether the
// state is still there.
AnalogState* AnalogSwitch::find(const std::string& device) {
  const auto it = m_states.find(device);
  return it == m_states.end() ? nullptr : &it->second;
}

// Each remark goes to two places: the view that Line::view returns and the journal.
void AnalogSwitch::note(const std::string& device, const std::string& text) {
  state(device).view.push_back(text);
  record("switch", {{"line", device}, {"saw", text}});
}

void AnalogSwitch::hook(const std::string& device, long hookState) {
  AnalogState& st = state(device);
  // Setting the same position again is not an event for the switch: it leaves no remark and gives
  // no second dial tone.
  if (st.hook == hookState) return;
  st.hook = hookState;
  Clock& clock = Simulation::instance().clock();
  if (hookState == DX_OFFHOOK) {
    note(device, "offhook");
    bool callUp = false;
    // Going off hook with a live call on the line answers or continues that call, so no dial tone
    // is due.
    for (const Call& call : Board::instance().calls.lines[device].calls)
      callUp = callUp || (call.state != GCST_IDLE && call.state != GCST_DISCONNECTED);
    if (!callUp) giveDialTone(device, 'L');
    return;
  }
  note(device, "onhook");
  // Hanging up with one party held and another number called joins the two. This has to come
  // before the resets below, which forget both.
  if (st.partyHeld && st.callee) note(device, "transferred to " + st.callee->number);
  // A number still being dialled must not be placed after the hang-up.
  if (st.digitTimer != 0) clock.cancel(st.digitTimer);
  st.digitTimer = 0;
  st.partyHeld = false;
  endDialTone(device);
  st.collected.clear();
  st.callee.reset();
}

void AnalogSwitch::flash(const std::string& device) {
  AnalogState& st = state(device);
  note(device, "flash");
  if (st.hook != DX_OFFHOOK) return;
  // The second flash goes back to the held party and drops whatever was being dialled or called
  // meanwhile.
  if (st.partyHeld) {
    st.partyHeld = false;
    endDialTone(device);
    // A digit timer still pending finds nothing collected and places no call.
    st.collected.clear();
    st.callee.reset();
    note(device, "retrieved");
    return;
  }
  // The first flash holds the party and gives a new dial tone, on which a second number can be
  // dialled.
  st.partyHeld = true;
  st.callee.reset();
  note(device, "held");
  giveDialTone(device, 'L');
}

void AnalogSwitch::giveDialTone(const std::string& device, char kind) {
  AnalogState& st = state(device);
  st.dialTone = kind;
  note(device, kind == 'I' ? "dialtone international" : kind == 'X' ? "dialtone extra" : "dialtone");
  // Given while the line dials (after its flash or its digit), the tone
  // follows that step on the slot.
  if (st.dialling) st.dialToneDue = true;
  else soundDialTone(device);
}

void AnalogSwitch::soundDialTone(const std::string& device) {
  std::string unplayed;  // journalled by farEndPlays
  farEndPlays(device, Timeline().tone(dialToneOf(state(device).dialTone)), unplayed);
}

void AnalogSwitch::endDialTone(const std::string& device) {
  AnalogState& st = state(device);
  // A tone that is due but not yet played has no player. Whatever the line's entry then holds is
  // some other play, which must not be stopped here.
  const bool sounding = st.dialTone != 0 && !st.dialToneDue;
  st.dialTone = 0;
  st.dialToneDue = false;
  const auto playing = m_farEndPlayers.find(device);
  if (!sounding || playing == m_farEndPlayers.end()) return;
  playing->second->stop();
  m_farEndPlayers.erase(playing);
  // Symbolic listeners hear a tone until something else begins on the slot.
  const Device* d = Board::instance().device(device);
  Bus& bus = Simulation::instance().bus();
  if (d != nullptr && bus.signalMode() == SignalMode::Symbolic)
    bus.post(static_cast<uint32_t>(d->xmitSlot), d->busDevice,
             Signal{.kind = Signal::Kind::Silence, .at = Simulation::instance().clock().now()});
}

// Starts a dial tone held back during the last step, first stopping that step's digit if one is
// given. Without a tone due it does nothing.
void AnalogSwitch::stepOver(const std::string& device, const std::shared_ptr<Player>& tone) {
  AnalogState& st = state(device);
  if (!st.dialToneDue) return;
  if (tone) tone->stop();
  st.dialToneDue = false;
  soundDialTone(device);
}

void AnalogSwitch::digit(const std::string& device, char digit) {
  AnalogState& st = state(device);
  note(device, std::string("digit ") + digit);
  // Digits count only from a dial tone on. The first one ends the tone, and those after it pass
  // because something is already collected; digits sent during a conversation are just noted.
  if (st.dialTone == 0 && st.collected.empty()) return;
  endDialTone(device);  // the first digit ends a dial tone
  st.collected += digit;
  Clock& clock = Simulation::instance().clock();
  // Each digit restarts the wait, so the number is placed only after kInterDigitMs without another
  // one.
  if (st.digitTimer != 0) clock.cancel(st.digitTimer);
  st.digitTimer = 0;
  // A prefix whose number rule gives a further dial tone: the digits after
  // that tone form the number called.
  for (const auto& [prefix, rule] : Board::instance().calls.numberRules)
    if (rule.dialTone != 0 && prefix == st.collected) {
      // With a rule for "9" that gives tone X, dialling "9X123" clears the 9, finds the X tone and
      // calls 123.
      st.collected.clear();
      return giveDialTone(device, rule.dialTone);
    }
  // The callback compares this copy with m_epoch, so a timer from before a clear does not touch
  // newer state.
  const uint64_t epoch = m_epoch;
  st.digitTimer = clock.schedule(kInterDigitMs, [this, epoch, device] {
    std::lock_guard<std::mutex> guard(Board::instance().mutex());
    AnalogState* found = find(device);
    if (epoch != m_epoch || found == nullptr || found->collected.empty()) return;
    found->digitTimer = 0;
    // The callee's start time is the moment of placing, and analyse counts its verdicts from
    // there.
    found->callee = Callee{found->collected, policyFor(found->collected), Simulation::instance().clock().now()};
    found->collected.clear();
    note(device, "calling " + found->callee->number);
  });
}

// The longest matching prefix wins: with rules for "9" and "91", number 915 gets the rule for
// "91". An empty prefix matches every number and serves as the fallback; with no match at all the
// policy is a default one.
Policy AnalogSwitch::policyFor(const std::string& number) {
  const Policy* policy = nullptr;
  size_t longest = 0;
  for (const auto& [prefix, rule] : Board::instance().calls.numberRules)
    if (prefix.size() >= longest && number.compare(0, prefix.size(), prefix) == 0) {
      longest = prefix.size();
      policy = &rule;
    }
  return policy == nullptr ? Policy{} : *policy;
}

// Runs one of the dialling's actions after a delay. A dialling must be under way, and it has a
// single timer field, so a step schedules at most one action and does so last.
void AnalogSwitch::later(int64_t delayMs, const std::string& device, void (AnalogSwitch::*action)(const std::string&)) {
  AnalogState& st = state(device);
  const uint64_t epoch = m_epoch;
  st.dialling->timer = Simulation::instance().clock().schedule(delayMs, [this, epoch, device, action] {
    std::lock_guard<std::mutex> guard(Board::instance().mutex());
    AnalogState* found = find(device);
    if (epoch != m_epoch || found == nullptr || !found->dialling) return;
    // The timer has fired, so it is cleared before the action, which may reach finish and would
    // otherwise cancel it.
    found->dialling->timer = 0;
    (this->*action)(device);
  });
}

void AnalogSwitch::dial(const std::string& device, Dialling dialling) {
  AnalogState& st = state(device);
  st.dialling = std::move(dialling);
  if (Device* d = Board::instance().device(device); d != nullptr) d->state = CS_DIAL;
  // The first step runs in the caller's thread. An empty string without analysis is therefore
  // finished before dial returns, and a following waitEnded returns at once.
  step(device);
}

// Handles one timed character of the dial string, then schedules itself for the next. For "12,3"
// the digits start at 0, 200 and 2400 ms, and the string ends at 2600.
void AnalogSwitch::step(const std::string& device) {
  AnalogState& st = state(device);
  Dialling& dialling = *st.dialling;
  // The exchange takes the last digit's player out of the dialling. stepOver stops it only when a
  // dial tone has to take over the slot.
  stepOver(device, std::exchange(dialling.tone, nullptr));
  while (!dialling.left.empty() && (dialling.left.front() == ' ' || isModifier(dialling.left.front())))
    dialling.left.erase(0, 1);
  if (dialling.left.empty()) {
    if (!dialling.analysis) return finish(device, CpaResult{});
    return analyse(device);
  }
  const char c = dialling.left.front();
  dialling.left.erase(0, 1);
  const std::string line = lineHearing(device);
  if (c == ',') return later(kPauseMs, device, &AnalogSwitch::step);
  if (c == '&') {
    // Only an analog line has a switch to flash, but the time passes on every channel.
    if (isAnalog(device)) flash(device);
    return later(kFlashMs, device, &AnalogSwitch::step);
  }
  if (isDialToneWait(c)) {
    // Each letter waits for its own dial tone: L local, I international, X extra.
    const bool heard = !line.empty() && state(line).dialTone == std::toupper(static_cast<unsigned char>(c));
    // A tone that is already there costs no time; the next character follows at once.
    if (heard) return step(device);
    // Without the tone, the rest of the string is dropped and the dialling ends with
    // CR_NODIALTONE, even if no analysis was asked for. The wait is ca_cnosig in 10 ms units, so
    // 400 means 4 s.
    dialling.analysing = true;
    dialling.left.clear();
    dialling.verdict = CpaResult{.term = CR_NODIALTONE};
    return later(static_cast<int64_t>(dialling.cap.ca_cnosig) * 10, device, &AnalogSwitch::conclude);
  }
  // The switch hears the digit first: on an analog line it ends the dial
  // tone on the slot the digit is played on.
  if (!line.empty()) digit(line, c);
  const Device* d = Board::instance().device(device);
  if (d != nullptr && d->xmitSlot >= 0) {
    try {
      dialling.tone = Simulation::instance().bus().play(static_cast<uint32_t>(d->xmitSlot),
                                                         heardAs(Timeline().dtmf(std::string(1, c), 100, 100)));
    } catch (const std::invalid_argument&) {
      // Another process transmits on the slot: the digit is not heard there.
    }
  }
  // A channel without a slot, or with a refused one, spends the same time on the digit, so the
  // timing of the string does not depend on the bus.
  later(kDigitMs, device, &AnalogSwitch::step);
}

void AnalogSwitch::analyse(const std::string& device) {
  AnalogState& st = state(device);
  Dialling& dialling = *st.dialling;
  dialling.analysing = true;
  if (Device* d = Board::instance().device(device); d != nullptr) d->state = CS_CALL;
  // A result queued by a test goes before all else and ends the analysis with no simulated time
  // spent.
  if (st.next) {
    const CpaResult queued = *st.next;
    st.next.reset();
    return finish(device, queued);
  }
  const std::string line = lineHearing(device);
  AnalogState* far = line.empty() ? nullptr : &state(line);
  // The switch has not placed the number yet: look again once it has.
  if (far != nullptr && !far->collected.empty()) return later(kInterDigitMs, device, &AnalogSwitch::analyse);
  const int64_t now = Simulation::instance().clock().now();
  if (far == nullptr || !far->callee) {
    // Nobody the switch called: what the channel hears decides, else silence.
    const Channel* ch = VoiceEngine::instance().find(device);
    // Opens hear to this dialling. Two SIT tones heard before the time below end it early;
    // otherwise it ends as CR_NORB.
    dialling.hearing = ch != nullptr && ch->listening;
    dialling.verdict = CpaResult{.term = CR_NORB};
    return later(static_cast<int64_t>(dialling.cap.ca_cnosig) * 10, device, &AnalogSwitch::conclude);
  }
  const int64_t noAnswer = static_cast<int64_t>(dialling.cap.ca_noanswer) * 10;
  const std::optional<Verdict> verdict = verdictOf(far->callee->policy);
  // A verdict later than the no-answer time is never reached: with ca_noanswer at 3000, which is
  // 30 s, an answer at 40 s ends as CR_NOANS.
  const bool decided = verdict && verdict->afterMs <= noAnswer;
  dialling.verdict = decided ? verdict->result : CpaResult{.term = CR_NOANS};
  // Counted from the placing of the number, not from now: placed at 5000 ms with a verdict after
  // 2000, it is due at 7000, however late the analysis looked.
  const int64_t at = far->callee->startMs + (decided ? verdict->afterMs : noAnswer);
  const int64_t ringbackAt = far->callee->startMs + kRingbackDetectMs;
  // A busy verdict at 2000 ms ties with the ringback, so none is reported. A moment already past
  // becomes a delay of zero.
  if (ringbackAt < at) ringbackLater(device, std::max<int64_t>(ringbackAt - now, 0));
  later(std::max<int64_t>(at - now, 0), device, &AnalogSwitch::conclude);
}

// Uses a timer of its own, since the dialling's other one is waiting for conclude at the same
// time.
void AnalogSwitch::ringbackLater(const std::string& device, int64_t delayMs) {
  Dialling& dialling = *state(device).dialling;
  const uint64_t epoch = m_epoch;
  const long handle = dialling.handle;
  dialling.ringbackTimer = Simulation::instance().clock().schedule(delayMs, [this, epoch, device, handle] {
    std::lock_guard<std::mutex> guard(Board::instance().mutex());
    AnalogState* found = find(device);
    // The handle is compared too, so that a later dialling through another handle does not get
    // this ringback.
    if (epoch != m_epoch || found == nullptr || !found->dialling || found->dialling->handle != handle) return;
    found->dialling->ringbackTimer = 0;
    ringbackHeard(device);
  });
}

void AnalogSwitch::ringbackHeard(const std::string& device) {
  note(device, "ringback");
  VoiceEngine& engine = VoiceEngine::instance();
  Channel* ch = engine.find(device);
  if (ch == nullptr) return;
  // The matching ids are gathered first, so the reports do not run while the loop is still going
  // through the channel's tones.
  std::vector<unsigned short> heard;
  for (const AttachedTone& tone : ch->tones)
    if ((tone.mask & DM_TONEON) != 0 && tone.rule.frequenciesMatch(kRingback))
      heard.push_back(static_cast<unsigned short>(tone.rule.id));
  // The handle that dials hears it.
  const long handle = state(device).dialling->handle;
  for (unsigned short id : heard) engine.report(device, DE_TONEON, id, handle);
}

void AnalogSwitch::hear(const std::string& device, const std::vector<Frame>& frames,
                        const std::vector<Signal>& signals) {
  // Frames and signals count only while analyse has asked for them, that is, when the switch has
  // no callee to judge by.
  AnalogState* st = find(device);
  if (st == nullptr || !st->dialling || !st->dialling->hearing) return;
  for (const Signal& signal : signals) {
    // Only steady single tones are considered, as a SIT consists of these. One of 380 ms counts as
    // 19 blocks, and is closed at once because a symbolic signal arrives whole.
    if (signal.kind == Signal::Kind::Tone && signal.tone.f2 == 0 && signal.tone.offMs == 0) {
      heardTone(device, signal.tone.f1, std::max(1, signal.tone.onMs * std::max(signal.tone.repetitions, 1) / 20));
      heardQuiet(device);
    }
    // A verdict in heardQuiet ends the dialling, after which there is nothing left to collect
    // into.
    if (!st->dialling) return;
  }
  const int format = busFormat();
  for (const Frame& frame : frames) {
    int16_t samples[kFrameBytes];
    for (size_t i = 0; i < kFrameBytes; ++i) samples[i] = static_cast<int16_t>(linearOf(frame[i], format));
    const std::optional<double> hz = steadyFrequency(samples, kFrameBytes);
    // Each frame is one block; a quiet one closes the tone before it.
    if (hz) heardTone(device, *hz, 1);
    else heardQuiet(device);
    if (!st->dialling) return;
  }
}

void AnalogSwitch::heardTone(const std::string& device, double hz, int blocks) {
  std::vector<HeardTone>& heard = state(device).dialling->heard;
  // A block joins the open tone if it lies within 40 Hz of that tone's frequency so far; 1371 Hz
  // after 985 starts a new one.
  if (heard.empty() || !heard.back().open || std::abs(heard.back().hz() - hz) > kSameToneHz) {
    heardQuiet(device);
    // Closing the previous tone may have finished the dialling, and the list referred to above
    // goes with it.
    if (!state(device).dialling) return;
    heard.push_back(HeardTone{});
  }
  heard.back().hzSum += hz * blocks;
  heard.back().blocks += blocks;
}

// A tone ended: two tones of a SIT's bands make the verdict.
void AnalogSwitch::heardQuiet(const std::string& device) {
  std::vector<HeardTone>& heard = state(device).dialling->heard;
  // Further quiet blocks after a closed tone change nothing, so each tone is judged once.
  if (heard.empty() || !heard.back().open) return;
  heard.back().open = false;
  // A block across two tones measures neither.
  if (heard.back().blocks < kMinToneBlocks) heard.pop_back();
  if (heard.size() < 2) return;
  const HeardTone& first = heard[heard.size() - 2];
  const HeardTone& second = heard.back();
  const bool firstSit = first.hz() >= 891 && first.hz() <= 999;
  const bool secondSit = second.hz() >= 1326 && second.hz() <= 1449;
  if (!firstSit || !secondSit) return;
  // The limits lie between the nominal tones: 951 between 914 and 985 Hz, 1401 between 1371 and
  // 1429. So 985 followed by 1371 is TID_SIT_VC.
  const bool firstHigh = first.hz() >= 951, secondHigh = second.hz() >= 1401;
  const long id = firstHigh ? (secondHigh ? TID_SIT_NC : TID_SIT_VC) : (secondHigh ? TID_SIT_RO : TID_SIT_IC);
  // A block of 20 ms is two 10 ms units: 19 blocks are reported as 38.
  finish(device, CpaResult{.term = CR_CEPT, .toneId = id, .freq1 = std::lround(first.hz()), .dur1 = first.blocks * 2,
                           .freq2 = std::lround(second.hz()), .dur2 = second.blocks * 2});
}

void AnalogSwitch::conclude(const std::string& device) { finish(device, state(device).dialling->verdict); }

// The common end of every dialling, whether it ran out, was judged or was stopped. A dialling must
// be under way.
void AnalogSwitch::finish(const std::string& device, const CpaResult& result) {
  AnalogState& st = state(device);
  const Dialling dialling = std::move(*st.dialling);
  // From here on the device counts as free, which is what waitEnded and dx_dial look at.
  st.dialling.reset();
  if (dialling.timer != 0) Simulation::instance().clock().cancel(dialling.timer);
  if (dialling.ringbackTimer != 0) Simulation::instance().clock().cancel(dialling.ringbackTimer);
  if (dialling.tone) dialling.tone->stop();
  // If the last character brought a dial tone, there is no further step to sound it, so it starts
  // here, after the digit's player has stopped.
  stepOver(device, nullptr);
  st.last = result;
  Device* d = Board::instance().device(device);
  if (d != nullptr) {
    d->state = CS_IDLE;
    d->cpterm = result.term;
    d->conntype = result.connType;
    d->crtnid = result.toneId;
  }
  const long type = dialling.analysis ? TDX_CALLP : TDX_DIAL;
  record("end", {{"device", device}, {"event", constantName(type, "TDX_")},
                 {"cpterm", constantName(result.term, "CR_")}});
  // A synchronous caller gets no event; the notification below wakes it instead.
  if (!dialling.sync) EventHub::instance().post(Event{.device = dialling.handle, .type = type});
  // Waiters for all devices share this condition, so all are woken and each checks its own
  // dialling.
  m_ended.notify_all();
}

// Blocks until the device's dialling has ended or clear has removed it. The caller holds the lock,
// and holds it again on return.
void AnalogSwitch::waitEnded(std::unique_lock<std::mutex>& lock, const std::string& device) {
  const uint64_t epoch = m_epoch;
  const auto ended = [&] {
    const AnalogState* st = find(device);
    return epoch != m_epoch || st == nullptr || !st->dialling;
  };
  Clock& clock = Simulation::instance().clock();
  if (clock.mode() != Clock::Mode::Manual) {
    m_ended.wait(lock, ended);
    return;
  }
  // A manual clock moves only when a thread advances it, and the thread
  // that would is the one waiting here: the dialling takes its length in
  // simulated time on it, a tick at a time. What the clock runs meanwhile
  // is none of this request's completions.
  const RequestScope outside;
  while (!ended()) {
    // The callbacks run by the clock take this mutex, so advancing while holding it would block
    // them.
    lock.unlock();
    clock.advance(kTickMs);
    lock.lock();
  }
}

// Ends the dialling only for the handle that started it; another handle on the same device leaves
// it running.
void AnalogSwitch::abandon(const std::string& device, long handle) {
  AnalogState* st = find(device);
  if (st == nullptr || !st->dialling || st->dialling->handle != handle) return;
  st->dialling->sync = true;  // nobody is left to take the event
  finish(device, CpaResult{.term = CR_STOPD});
}

// Returns whether there was something to stop. An asynchronous dialling still gets its event, with
// CR_STOPD as the reason.
bool AnalogSwitch::stop(const std::string& device) {
  AnalogState* st = find(device);
  if (st == nullptr || !st->dialling) return false;
  finish(device, CpaResult{.term = CR_STOPD});
  return true;
}

void AnalogSwitch::clear() {
  Clock& clock = Simulation::instance().clock();
  for (auto& [name, st] : m_states) {
    if (st.digitTimer != 0) clock.cancel(st.digitTimer);
    if (st.dialling && st.dialling->timer != 0) clock.cancel(st.dialling->timer);
    if (st.dialling && st.dialling->ringbackTimer != 0) clock.cancel(st.dialling->ringbackTimer);
    if (st.dialling && st.dialling->tone) st.dialling->tone->stop();
  }
  for (const auto& [line, player] : m_farEndPlayers) player->stop();
  m_farEndPlayers.clear();
  // The claims made by farEndPlays are given back, so the slots are free for the next run.
  for (const auto& [slot, device] : m_lineClaims) Simulation::instance().bus().release(slot, device);
  m_lineClaims.clear();
  m_states.clear();
  // A callback that was already waiting for the mutex sees the new epoch and returns. So does a
  // thread in waitEnded, woken by the line below.
  ++m_epoch;
  m_ended.notify_all();
}

void ringLine(const std::string& device) {
  record("ring", {{"device", device}});
  VoiceEngine& engine = VoiceEngine::instance();
  // The journal shows every ring, but an event goes out only if the channel's mask asks for
  // DM_RINGS.
  if ((engine.channel(device).settings.eventMask & DM_RINGS) != 0) engine.report(device, DE_RINGS, 0);
}

void ringIn(CallFlow& flow, const std::string& line, Call& call, Presentation presentation) {
  // The first ring is immediate, the caller ID follows at 3000 ms, and the second ring and the
  // offer come at 6000.
  ringLine(line);
  flow.later(kCallerIdMs, call.crn, [presentation](CallFlow&, const std::string&, Call& target) {
    // The number is handed over only if it is presented and known. The error code below is set in
    // every case.
    if (presentation == Presentation::Number && !target.ani.empty()) target.callerId = target.ani;
    target.callerIdError = presentation == Presentation::Blocked     ? EDX_CLIDBLK
                           : presentation == Presentation::OutOfArea ? EDX_CLIDOOA
                                                                     : EDX_CLIDINFO;
  });
  flow.later(kRingCycleMs, call.crn, [](CallFlow& f, const std::string& name, Call& target) {
    // A caller who gave up within the 6 s causes neither a second ring nor an offer.
    if (target.state != GCST_OFFERED) return;
    ringLine(name);
    f.post(target, GCEV_OFFERED);
  });
}

// Ends the outbound calls of an analog line as stopped; inbound calls and lines of other kinds are
// left alone.
void stopPlacedCall(const std::string& line) {
  if (!isAnalog(line)) return;
  const auto found = Board::instance().calls.lines.find(line);
  if (found == Board::instance().calls.lines.end()) return;
  std::vector<Event> events;
  CallFlow flow(Board::instance(), events);
  for (Call& call : found->second.calls)
    if (call.outbound) flow.analysisFails(line, call, CpaResult{.term = CR_STOPD});
  // The events are collected while the flow works through the calls, and posted only when it has
  // finished.
  for (Event& event : events) EventHub::instance().post(std::move(event));
}

// The first call that is neither idle nor disconnected, or null. The pointer leads into the
// board's own list, so use it only under the mutex and before that list changes.
const Call* liveCall(const std::string& line) {
  const auto found = Board::instance().calls.lines.find(line);
  if (found == Board::instance().calls.lines.end()) return nullptr;
  for (const Call& call : found->second.calls)
    if (call.state != GCST_IDLE && call.state != GCST_DISCONNECTED) return &call;
  return nullptr;
}

}  // namespace qsim::dlg::detail
