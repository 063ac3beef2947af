// Tone templates: the pending template a process builds, the tones a channel
// detects, the boards' call-progress templates and the call-analysis record.
#include <cstring>
#include <functional>
#include <thread>

#include "Board.h"
#include "EventHub.h"
#include "VoiceEngine.h"

using namespace qsim::dlg::detail;

namespace {

// Builds the pending template; a bad one is refused on the SRL device.
int build(const char* function, ToneRule rule) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  // The first frequency must be positive; a second of 0 stands for a single tone, as
  // ToneRule::frequenciesMatch reads it.
  const bool frequencies = rule.f1 > 0 && rule.f1Dev >= 0 && rule.f2 >= 0 && rule.f2Dev >= 0;
  // A debounce rule may carry a negative onDev, which is refused for other cadences. Repetitions
  // may be 0, which CadenceMatcher treats as 1.
  const bool cadence = !rule.cadence() || (rule.on > 0 && (rule.onDev >= 0 || rule.debounce()) && rule.off >= 0 &&
                                           rule.offDev >= 0 && rule.repetitions >= 0);
  // The edge matters just for rules without a cadence, so a cadence rule passes with whatever edge
  // it holds.
  const bool edge = rule.cadence() || rule.edge == TN_LEADING || rule.edge == TN_TRAILING;
  if (!frequencies || !cadence || !edge) {
    record(function, {{"tone", std::to_string(rule.id)}, {"result", "-1"}});
    return board.failDevice(SRL_DEVICE, EDX_BADPARM);
  }
  VoiceEngine& engine = VoiceEngine::instance();
  // There is one slot for the whole process: a second build before dx_addtone replaces the first
  // template. The thread is kept so that dx_addtone can tell when it takes another thread's
  // template.
  engine.pending = rule;
  engine.pendingThread = std::this_thread::get_id();
  record(function, {{"tone", std::to_string(rule.id)}, {"f1", std::to_string(rule.f1)}, {"f2", std::to_string(rule.f2)},
                    {"on", std::to_string(rule.on)}, {"off", std::to_string(rule.off)}});
  return 0;
}

// Sets or clears mask bits of one tone, or of all (TONEALL).
long changeTone(Channel& ch, int toneId, unsigned mask, bool enable) {
  // A stray bit refuses the call before a tone is touched.
  if ((mask & ~static_cast<unsigned>(DM_TONEON | DM_TONEOFF)) != 0) return EDX_BADPARM;
  bool found = false;
  for (AttachedTone& tone : ch.tones) {
    if (toneId != TONEALL && tone.rule.id != static_cast<unsigned>(toneId)) continue;
    // The bit not named in mask keeps its state: disabling DM_TONEOFF on a tone with both bits set
    // leaves DM_TONEON.
    tone.mask = enable ? tone.mask | mask : tone.mask & ~mask;
    found = true;
  }
  // TONEALL on a channel without tones finds nothing and fails as an unknown id does.
  return found ? 0 : EDX_BADPARM;
}

// Turns a centre and deviation into the range a template stores: 440 and 10 give 430 to 450.
void setBounds(int& low, int& high, int centre, int deviation) {
  low = centre - deviation;
  high = centre + deviation;
}

// The call-progress templates of every Springware board.
int updateSpringware(const char* function, int toneId, const std::function<void(CallProgressTemplate&)>& change) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (!isCallProgressTone(toneId)) return board.failDevice(SRL_DEVICE, EDX_BADPARM);
  // The index into the inventory is also the key of the board's table, so it has to count the
  // skipped families too.
  for (unsigned index = 0; index < board.inventory().boards.size(); ++index) {
    if (board.inventory().boards[index].family != qsim::dlg::BoardFamily::Springware) continue;
    CallProgressTable& table = VoiceEngine::instance().callProgress(index);
    // A board whose table lacks the tone is passed over, and the call still returns 0.
    if (auto it = table.find(toneId); it != table.end()) change(it->second);
  }
  record(function, {{"tone", std::to_string(toneId)}});
  return 0;
}

}  // namespace

#if defined(DLGSIM_RELEASE_HMP200)
namespace {

// The call-progress table of the physical board (opened as brdB<n>) or of
// the channel's, after a tone id check.
template <typename Body>
int onBoardTones(const char* function, int id, int toneId, unsigned short mode, long doneEvent, Body body) {
  // Resolves the handle, runs body on the board's table under the mutex and returns its error
  // through failDevice. Body returns 0 or an error code.
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  Device* device = deviceOfHandle(board, id, {TYPE_R4_VOX_CHANNEL, TYPE_R4_PHYSICAL_BOARD}, error);
  if (device == nullptr) return board.failDevice(id, error);
  // A voice channel leads to the table of its physical board, so a change made through one channel
  // holds for the others on that board.
  error = isCallProgressTone(toneId) ? body(VoiceEngine::instance().callProgress(device->physicalBoard)) : EDX_BADPARM;
  record(function, {{"device", device->name}, {"tone", std::to_string(toneId)},
                    {"result", error == 0 ? "0" : errorText(error)}});
  if (error != 0) return board.failDevice(id, error);
  // The work is already done by now: EV_ASYNC just adds the completion event. A failure is
  // returned directly and posts no event.
  if ((mode & EV_ASYNC) != 0) EventHub::instance().post(Event{.device = id, .type = doneEvent});
  return 0;
}

}  // namespace

#endif

extern "C" {

int dx_bldst(unsigned int toneId, int freq, int freqDev, int edge) {
  return build("dx_bldst", ToneRule{.id = toneId, .f1 = freq, .f1Dev = freqDev, .edge = edge});
}

int dx_bldstcad(unsigned int toneId, int freq, int freqDev, int on, int onDev, int off, int offDev, int repetitions) {
  return build("dx_bldstcad", ToneRule{.id = toneId, .f1 = freq, .f1Dev = freqDev, .on = on, .onDev = onDev,
                                       .off = off, .offDev = offDev, .repetitions = repetitions});
}

int dx_blddt(unsigned int toneId, int freq1, int freq1Dev, int freq2, int freq2Dev, int edge) {
  return build("dx_blddt",
               ToneRule{.id = toneId, .f1 = freq1, .f1Dev = freq1Dev, .f2 = freq2, .f2Dev = freq2Dev, .edge = edge});
}

int dx_blddtcad(unsigned int toneId, int freq1, int freq1Dev, int freq2, int freq2Dev, int on, int onDev, int off,
                int offDev, int repetitions) {
  return build("dx_blddtcad", ToneRule{.id = toneId, .f1 = freq1, .f1Dev = freq1Dev, .f2 = freq2, .f2Dev = freq2Dev,
                                       .on = on, .onDev = onDev, .off = off, .offDev = offDev,
                                       .repetitions = repetitions});
}

// Attaches the pending template to the channel and empties the slot, so each attached tone needs
// its own build call first.
int dx_addtone(int id, unsigned char digit, unsigned char digitType) {
  return onVoiceChannel("dx_addtone", id, true, [&](std::unique_lock<std::mutex>&, Device&, Channel& ch) -> long {
    VoiceEngine& engine = VoiceEngine::instance();
    // A refusal here leaves the pending template in place; once past the reset below it is used
    // up, even if the tone is then refused.
    if (!engine.pending || digit != 0 || digitType != 0) return EDX_BADPARM;
    const ToneRule rule = *engine.pending;
    engine.pending.reset();
    // Counts templates taken by a thread that did not build them. If thread A builds 101, then B
    // builds 102, A's dx_addtone attaches 102 and is counted, and B's then finds nothing pending
    // and fails.
    if (engine.pendingThread != std::this_thread::get_id()) ++engine.interleaved;
    // These ids belong to the boards' call-progress tables and cannot be attached to a channel.
    if (isCallProgressTone(rule.id)) return EDX_BADPARM;
    for (const AttachedTone& tone : ch.tones)
      if (tone.rule.id == rule.id) return EDX_BADPARM;
    // The tone starts with an empty mask; dx_enbtone sets its bits.
    ch.tones.push_back(AttachedTone{rule, 0, CadenceMatcher(rule)});
    // The settings keep a parallel list of the ids, so the two lists have to change together, as
    // in dx_deltones.
    ch.settings.tones.push_back(static_cast<int>(rule.id));
    return 0;
  });
}

int dx_enbtone(int id, int toneId, unsigned int mask) {
  return onVoiceChannel("dx_enbtone", id, true, [&](std::unique_lock<std::mutex>&, Device&, Channel& ch) { return changeTone(ch, toneId, mask, true); });
}

int dx_distone(int id, int toneId, unsigned int mask) {
  return onVoiceChannel("dx_distone", id, true, [&](std::unique_lock<std::mutex>&, Device&, Channel& ch) { return changeTone(ch, toneId, mask, false); });
}

int dx_deltones(int id) {
  return onVoiceChannel("dx_deltones", id, true, [](std::unique_lock<std::mutex>&, Device&, Channel& ch) -> long {
    ch.tones.clear();
    ch.settings.tones.clear();
    return 0;
  });
}

// Replaces both frequency ranges at once, so the caller passes the second pair even when just the
// first changes; 0 and 0 set the second to 0 to 0.
int dx_chgfreq(int toneId, int freq1, int freq1Dev, int freq2, int freq2Dev) {
  return updateSpringware("dx_chgfreq", toneId, [&](CallProgressTemplate& t) {
    setBounds(t.f1Min, t.f1Max, freq1, freq1Dev);
    setBounds(t.f2Min, t.f2Max, freq2, freq2Dev);
  });
}

// Sets the on and off ranges together, each as centre and deviation; frequencies and repetition
// count stay.
int dx_chgdur(int toneId, int on, int onDev, int off, int offDev) {
  return updateSpringware("dx_chgdur", toneId, [&](CallProgressTemplate& t) {
    setBounds(t.onMin, t.onMax, on, onDev);
    setBounds(t.offMin, t.offMax, off, offDev);
  });
}

int dx_chgrepcnt(int toneId, int repetitions) {
  return updateSpringware("dx_chgrepcnt", toneId, [&](CallProgressTemplate& t) { t.repetitions = repetitions; });
}

void dx_clrcap(DX_CAP* cap) {
  if (cap == nullptr) return;
  // Fields not set below stay 0.
  std::memset(cap, 0, sizeof *cap);
  // Our defaults: times in 10 ms.
  cap->ca_nbrdna = 4;
  cap->ca_stdely = 25;
  // 4000 units of 10 ms are 40 seconds.
  cap->ca_cnosig = 4000;
  cap->ca_lcdly = 400;
  cap->ca_lcdly1 = 10;
  cap->ca_hedge = 2;
  cap->ca_cnosil = 650;
  cap->ca_lo1tola = 13;
  cap->ca_lo1tolb = 13;
  cap->ca_logltch = 15;
  cap->ca_maxansr = 1000;
  cap->ca_ansrdgl = 0xFFFF;
  cap->ca_lowerfrq = 900;
  cap->ca_upperfrq = 1000;
  cap->ca_timefrq = 5;
  cap->ca_dtn_pres = 100;
  cap->ca_dtn_npres = 300;
  cap->ca_dtn_deboff = 10;
  cap->ca_pamd_failtime = 400;
  cap->ca_pamd_minring = 190;
  cap->ca_pamd_spdval = 2;
  cap->ca_pamd_qtemp = 2;
  cap->ca_noanswer = 3000;
  cap->ca_maxintering = 800;
}

#if defined(DLGSIM_RELEASE_HMP200)

// Copies the template out as a single segment. The record is filled before the call returns, with
// EV_ASYNC too.
int dx_querytone(int id, int toneId, TONE_DATA* tone, unsigned short mode) {
  return onBoardTones("dx_querytone", id, toneId, mode, TDX_QUERYTONE, [&](CallProgressTable& table) -> long {
    const auto it = table.find(toneId);
    if (tone == nullptr || it == table.end()) return EDX_BADPARM;
    const CallProgressTemplate& t = it->second;
    *tone = TONE_DATA{.structver = 1, .numofseg = 1,
                      .tn1_min = static_cast<uint16_t>(t.f1Min), .tn1_max = static_cast<uint16_t>(t.f1Max),
                      .tn2_min = static_cast<uint16_t>(t.f2Min), .tn2_max = static_cast<uint16_t>(t.f2Max),
                      .tnon_min = static_cast<uint16_t>(t.onMin), .tnon_max = static_cast<uint16_t>(t.onMax),
                      .tnoff_min = static_cast<uint16_t>(t.offMin), .tnoff_max = static_cast<uint16_t>(t.offMax),
                      .tn_rep_cnt = static_cast<uint16_t>(t.repetitions)};
    return 0;
  });
}

int dx_deletetone(int id, int toneId, unsigned short mode) {
  // erase returns how many entries went, so deleting a tone the table lacks fails with
  // EDX_BADPARM.
  return onBoardTones("dx_deletetone", id, toneId, mode, TDX_DELETETONE,
                      [&](CallProgressTable& table) -> long { return table.erase(toneId) == 1 ? 0 : EDX_BADPARM; });
}

int dx_createtone(int id, int toneId, TONE_DATA* tone, unsigned short mode) {
  return onBoardTones("dx_createtone", id, toneId, mode, TDX_CREATETONE, [&](CallProgressTable& table) -> long {
    // An existing template is not overwritten: to change one, delete it first and then create it
    // anew. Just one segment is accepted, as the table holds one range of each kind per tone.
    if (tone == nullptr || tone->numofseg != 1 || table.count(toneId) != 0) return EDX_BADPARM;
    // The values are matched by position, so their order must follow the fields of
    // CallProgressTemplate.
    table[toneId] = CallProgressTemplate{tone->tn1_min, tone->tn1_max, tone->tn2_min, tone->tn2_max, tone->tnon_min,
                                         tone->tnon_max, tone->tnoff_min, tone->tnoff_max, tone->tn_rep_cnt};
    return 0;
  });
}

int dx_TSFStatus(void) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const auto& boards = board.inventory().boards;
  // Reports the first board of the inventory, or 0 when there is none.
  return boards.empty() ? 0 : boards.front().tsfStatus;
}

#endif

}  // extern "C"
