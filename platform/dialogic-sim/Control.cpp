/*
 * Carries out the control calls on the simulated boards: installing and resetting an inventory,
 * reading and changing device state, and injecting events. The DeviceControl methods that touch a
 * device record go through readDevice or writeDevice, which look it up by name under the Board's
 * mutex. Injected events are checked under that mutex and handed to the EventHub once it is
 * released. The hub has a mutex of its own, and where both are held here the board's is taken
 * first.
 */
#include <functional>

#include "AnalogSwitch.h"
#include "Board.h"
#include "EventHub.h"
#include "GlobalCall.h"
#include "IpMedia.h"
#include "VoiceEngine.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg::detail;

namespace qsim::dlg {

// A refused inventory returns before the setup error is cleared or a delay is set. The delays go
// to the hub while the board's mutex is held, so the hub's mutex nests inside it.
bool configure(const Inventory& inventory) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (!board.install(inventory)) return false;
  board.setupError.clear();
  for (const auto& [pattern, ms] : inventory.delays) delayCompletions(pattern, ms);
  return true;
}

void reset() {
  // The hub is cleared before the board's mutex is taken: clear joins the handler thread, and a
  // handler waiting for that mutex could never finish if it were held here.
  EventHub::instance().clear();
  Board& board = Board::instance();
  {
    std::lock_guard<std::mutex> guard(board.mutex());
    for (long line : board.openLines()) closeLine(board, line);
    VoiceEngine::instance().clear();
    AnalogSwitch::instance().clear();
#if defined(DLGSIM_RELEASE_HMP200)
    clearIpMedia();
#endif
    board.clear();
    board.setupError.clear();
    const Inventory inventory = environmentInventory(board.setupError);
    board.install(inventory);
    // Clearing the hub dropped the earlier completion delays, so those of the inventory just read
    // have to be set again.
    for (const auto& [pattern, ms] : inventory.delays) delayCompletions(pattern, ms);
  }
#if defined(DLGSIM_RELEASE_HMP200)
  closeRetiredIpMedia();
#endif
  releaseThreadBlocks();
}

Counters counters() {
  Board& board = Board::instance();
  // The board's own figures are read under one hold of its mutex and so belong to the same moment;
  // the hub counts its queues under its own mutex.
  std::lock_guard<std::mutex> guard(board.mutex());
  return Counters{.handles = board.openHandles(), .strings = board.ncmStrings, .blocks = blocksOutstanding(),
                  .opens = board.opens, .closes = board.closes, .linesLeftOpen = board.linesLeftOpen,
                  .eventsQueued = EventHub::instance().queued(),
                  .toneBuildInterleaved = VoiceEngine::instance().interleaved,
                  .voiceOpen = board.openVoiceChannels(), .recordings = VoiceEngine::instance().recordings,
                  .bytesRecorded = VoiceEngine::instance().bytesRecorded};
}

Journal& journal() { return Simulation::instance().journal(); }

namespace {

// Runs the callback under the mutex and returns a value, so no Device pointer outlives the lock.
// The fallback's type fixes Result, which is why callers spell out uint64_t{0} or an empty
// optional. The callback must not lock the board again, as std::mutex is not recursive.
template <typename Result, typename Read>
Result readDevice(const std::string& name, Result fallback, Read read) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Device* device = board.device(name);
  return device == nullptr ? fallback : read(*device);
}

// An unknown name changes nothing and reports nothing; a caller that has to know, such as ring,
// sets a flag inside the callback.
template <typename Write>
void writeDevice(const std::string& name, Write write) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (Device* device = board.device(name); device != nullptr) write(*device);
}

}  // namespace

bool DeviceControl::exists() const {
  return readDevice(m_name, false, [](const Device&) { return true; });
}

uint64_t DeviceControl::opens() const {
  return readDevice(m_name, uint64_t{0}, [](const Device& d) { return d.opens; });
}

uint64_t DeviceControl::closes() const {
  return readDevice(m_name, uint64_t{0}, [](const Device& d) { return d.closes; });
}

std::optional<long> DeviceControl::listening() const {
  return readDevice(m_name, std::optional<long>{}, [](const Device& d) { return d.listening; });
}

void DeviceControl::setCallProgress(long cpterm, long conntype, long crtnid) {
  writeDevice(m_name, [&](Device& d) {
    d.cpterm = cpterm;
    d.conntype = conntype;
    d.crtnid = crtnid;
  });
}

void DeviceControl::setState(long state) {
  writeDevice(m_name, [state](Device& d) { d.state = state; });
}

// The hub keeps the name without checking that the device exists. A request takes its copy of the
// flag in RequestScope::on, so the hold covers requests that get there after this call.
void DeviceControl::holdCompletions() { EventHub::instance().hold(m_name); }

size_t DeviceControl::releaseCompletions() { return EventHub::instance().release(m_name); }

DeviceControl device(const std::string& name) { return DeviceControl(name); }

void fail(const std::string& function, const Fault& fault) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  board.addFault(function, fault);
}

// Accepts 0 to 0x7FFF (32767), the 15 bits of a two-octet ISDN call reference without its flag
// bit; -1 or 0x8000 is refused and the call keeps its value.
bool setNetCRV(long crn, int crv) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Call* call = board.calls.find(crn);
  if (call == nullptr || crv < 0 || crv > 0x7FFF) return false;
  call->netCrv = crv;
  return true;
}

// Returns a copy and leaves the line's elements pending. An unknown handle or one that is not a
// line gives the same empty list as a line with nothing pending.
std::vector<uint8_t> pendingIes(long linedev) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* line = board.handle(linedev);
  return line == nullptr || line->kind != HandleKind::Line ? std::vector<uint8_t>{} : line->pendingIes;
}

namespace {

// A GlobalCall event on an open line, its result left to the caller.
bool postOnLine(long linedev, long type, long crn, const std::vector<uint8_t>& ies,
                const std::function<void(Event&)>& result) {
  Event event;
  {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    const Handle* line = board.handle(linedev);
    if (line == nullptr || line->kind != HandleKind::Line || linedev == SRL_DEVICE || ies.size() > MAXLEN_IEDATA)
      return false;
    // Copies the line's usrattr and ccLibId into the event, so the handle is not needed once the
    // mutex is let go.
    event = Event{.device = linedev, .type = type, .globalCall = true, .crn = crn, .usrattr = line->usrattr,
                  .ies = ies, .ccLibId = line->ccLibId};
  }
  // Runs after the line's values are in place, which lets the GcResult form replace the line's
  // ccLibId with its own.
  result(event);
  record("injectGcEvent", {{"linedev", std::to_string(linedev)}, {"type", std::to_string(type)}});
  EventHub::instance().post(std::move(event));
  return true;
}

}  // namespace

bool injectGcEvent(long linedev, long type, long crn, const std::vector<uint8_t>& ies) {
  return postOnLine(linedev, type, crn, ies, [](Event&) {});
}

bool injectGcEvent(long linedev, long type, long crn, const GcResult& result) {
  return postOnLine(linedev, type, crn, {}, [&](Event& event) {
    event.gcValue = result.gcValue;
    event.ccLibId = result.ccLibId;
    event.ccValue = result.ccValue;
    event.ccMsg = result.ccMsg;
  });
}

bool injectVoiceEvent(int device, long type, const std::vector<uint8_t>& data) {
  {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    const Handle* handle = board.handle(device);
    // The reverse of the check in postOnLine: line handles are refused here, since their events
    // need the GlobalCall fields.
    if (handle == nullptr || handle->kind == HandleKind::Line || device == SRL_DEVICE) return false;
  }
  record("injectVoiceEvent", {{"device", std::to_string(device)}, {"type", std::to_string(type)}});
  EventHub::instance().post(Event{.device = device, .type = type, .data = data});
  return true;
}

void DeviceControl::setCallerId(const std::string& text) {
  writeDevice(m_name, [&](Device& d) { VoiceEngine::instance().channel(d.name).callerId = text; });
}

void DeviceControl::setCallerIdError(long error) {
  writeDevice(m_name, [&](Device& d) {
    Channel& ch = VoiceEngine::instance().channel(d.name);
    ch.callerId.reset();
    ch.callerIdError = error;
  });
}

// The flag is set inside the callback, so an unknown name, a board or a device that is not analog
// answers false without ringing.
bool DeviceControl::ring() {
  bool analog = false;
  writeDevice(m_name, [&](Device& d) {
    analog = d.kind == BoardKind::Analog && !d.isBoard;
    if (!analog) return;
    ringLine(d.name);
  });
  return analog;
}

// An unknown device or one that is not a voice channel gives no value; a voice channel the engine
// has no entry for gives default settings.
std::optional<VoiceSettings> voiceSettings(const std::string& name) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Device* device = board.device(name);
  if (device == nullptr || device->type != TYPE_R4_VOX_CHANNEL) return std::nullopt;
  const Channel* ch = VoiceEngine::instance().find(name);
  return ch == nullptr ? VoiceSettings{} : ch->settings;
}

void setSignalDetection(SignalMode mode) {
  std::lock_guard<std::mutex> guard(Board::instance().mutex());
  VoiceEngine::instance().setDetection(mode);
}

}  // namespace qsim::dlg
