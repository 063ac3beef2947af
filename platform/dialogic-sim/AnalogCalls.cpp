// The hook, dialling and the call-progress readings of the voice library,
// and the test side of the switch.
#include <cstring>
#include <string>

#include "AnalogSwitch.h"
#include "Board.h"
#include "EventHub.h"
#include "VoiceEngine.h"
#include "dlgsim/farend.h"

using namespace qsim::dlg::detail;

namespace {

// dx_dial accepts a string of 127 characters and refuses one of 128 with EDX_BADPARM.
constexpr size_t kMaxDialString = 127;

// Shared body of the ATDX readings: it resolves the handle as a voice channel and runs the reader
// while the mutex is still held. A handle that does not resolve returns what failDevice makes of
// the error.
template <typename Read>
long readAnalysis(int id, Read read) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  const Device* device = deviceOfHandle(board, id, {TYPE_R4_VOX_CHANNEL}, error);
  if (device == nullptr) return board.failDevice(id, error);
  return read(AnalogSwitch::instance().state(device->name));
}

}  // namespace

namespace qsim::dlg {
namespace {

// The far end's play on the device's slot, or null with the reason.
std::shared_ptr<Player> startPlay(const std::string& device, const Timeline& timeline, std::string* error) {
  // The mutex covers both the start of the play and the lookup of its player, so no other play can
  // take the line's entry between them. It is released on return, before playToEnd waits.
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  std::string reason;
  const bool played = farEndPlays(device, timeline, reason);
  // Written on success too, so a caller's old error text is emptied.
  if (error != nullptr) *error = reason;
  return played ? AnalogSwitch::instance().farEndPlayer(device) : nullptr;
}

}  // namespace

// Queues one result for the device's next call analysis. analyse takes it out as it uses it, and a
// second call before then replaces the first.
void DeviceControl::setNextCpa(const CpaResult& result) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  AnalogSwitch::instance().state(m_name).next = result;
}

bool Line::play(const Timeline& timeline, std::string* error) { return startPlay(m_device, timeline, error) != nullptr; }

// Waits on the player without the board's mutex, because the switch's clock callbacks need that
// mutex to run.
bool Line::playToEnd(const Timeline& timeline, std::chrono::milliseconds bound, std::string* error) {
  const std::shared_ptr<Player> player = startPlay(m_device, timeline, error);
  if (player == nullptr) return false;
  if (player->waitDone(bound)) return true;
  if (error != nullptr) *error = "the play did not end within " + std::to_string(bound.count()) + " ms";
  return false;
}

bool Line::playPreset(const std::string& preset, std::string* error) {
  const std::optional<Timeline> timeline = presetTimeline(preset);
  if (!timeline && error != nullptr) *error = "no preset " + preset;
  return timeline && play(*timeline, error);
}

// Returns a copy made under the mutex. A line the switch holds no state for gives an empty list.
std::vector<std::string> Line::view() const {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const AnalogState* st = AnalogSwitch::instance().find(m_device);
  return st == nullptr ? std::vector<std::string>{} : st->view;
}

}  // namespace qsim::dlg

extern "C" {

int dx_sethook(int id, int state, unsigned short mode) {
  return onVoiceChannel("dx_sethook", id, false, [&](std::unique_lock<std::mutex>&, Device& device, Channel&) -> long {
    if ((state != DX_ONHOOK && state != DX_OFFHOOK) || (mode & ~EV_ASYNC) != 0) return EDX_BADPARM;
    if (const std::optional<qsim::dlg::Fault> fault = Board::instance().fault("dx_sethook", device.name); fault)
      return fault->error;
    AnalogSwitch& sw = AnalogSwitch::instance();
    // Only an analog channel has a switch reacting to its hook, with dial tone, transfer or
    // hang-up; for other kinds the value is just kept for ATDX_HOOKST.
    if (device.kind == qsim::dlg::BoardKind::Analog) sw.hook(device.name, state);
    else sw.state(device.name).hook = state;
    record("dx_sethook", {{"device", device.name}, {"hook", state == DX_OFFHOOK ? "off" : "on"}});
    // The hook has already moved in both modes; EV_ASYNC only adds the event.
    if ((mode & EV_ASYNC) != 0) EventHub::instance().post(Event{.device = id, .type = TDX_SETHOOK});
    return 0;
  });
}

long ATDX_HOOKST(int id) {
  return readAnalysis(id, [](const AnalogState& st) { return st.hook; });
}

int dx_dial(int id, const char* text, DX_CAP* parameters, unsigned short mode) {
  return onVoiceChannel("dx_dial", id, false, [&](std::unique_lock<std::mutex>& lock, Device& device, Channel& ch) -> long {
    const unsigned short known = EV_ASYNC | DX_CALLP;
    if (text == nullptr || std::strlen(text) > kMaxDialString || !validDialString(text) || (mode & ~known) != 0)
      return EDX_BADPARM;
    if (const std::optional<qsim::dlg::Fault> fault = Board::instance().fault("dx_dial", device.name); fault)
      return fault->error;
    AnalogSwitch& sw = AnalogSwitch::instance();
    // AnalogSwitch::dial overwrites the device's dialling, so a second one must be turned away
    // here while the first still runs.
    if (ch.busy() || sw.state(device.name).dialling) return EDX_SIM_BUSY;
    const bool sync = (mode & EV_ASYNC) == 0;
    // The clock's own thread cannot wait for the dialling it runs.
    if (sync && VoiceEngine::instance().onClockThread()) return EDX_SIM_BUSY;
    Dialling dialling{.handle = id, .left = text, .analysis = (mode & DX_CALLP) != 0, .sync = sync};
    // The parameters are copied, so an asynchronous caller may reuse its structure once the call
    // returns.
    if (parameters != nullptr) dialling.cap = *parameters;
    else dx_clrcap(&dialling.cap);
    record("dx_dial", {{"device", device.name},
                       {"text", text},
                       {"analysis", dialling.analysis ? "1" : "0"},
                       {"async", sync ? "0" : "1"},
                       {"parameters", parameters != nullptr ? "1" : "0"},
                       {"cnosig", std::to_string(dialling.cap.ca_cnosig)},
                       {"noanswer", std::to_string(dialling.cap.ca_noanswer)}});
    // waitEnded gives up the lock while it waits, so the wait goes by a copy of the name and not
    // by the device reference.
    const std::string name = device.name;
    sw.dial(name, std::move(dialling));
    if (sync) sw.waitEnded(lock, name);
    // Zero says that the dialling was carried out, not that the call succeeded: finish leaves the
    // outcome in the device's cpterm.
    return 0;
  });
}

// The four frequency readings come from the last finished dialling. One without analysis that runs
// to its end stores an empty result over the earlier one.
long ATDX_FRQHZ(int id) {
  return readAnalysis(id, [](const AnalogState& st) { return st.last.freq1; });
}

// Durations are in units of 10 ms, so 38 stands for 380 ms.
long ATDX_FRQDUR(int id) {
  return readAnalysis(id, [](const AnalogState& st) { return st.last.dur1; });
}

long ATDX_FRQHZ2(int id) {
  return readAnalysis(id, [](const AnalogState& st) { return st.last.freq2; });
}

long ATDX_FRQDUR2(int id) {
  return readAnalysis(id, [](const AnalogState& st) { return st.last.dur2; });
}

}  // extern "C"
