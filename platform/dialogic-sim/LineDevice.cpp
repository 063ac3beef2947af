/*
 * Opens, closes and queries telephone lines on the simulated board. gc_OpenEx parses the device
 * string, checks it against the inventory, opens one handle for the line plus one for each device
 * it names, and marks those devices as held; closeLine undoes this. The other entry points find
 * the line with openLine, work on its handle or on the device that carries its audio, and report
 * refusals through gcFail. Board state is read and changed under the board's mutex, while events
 * are posted after it is released.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "CallFlow.h"
#include "EventHub.h"
#include "GlobalCall.h"
#include "VoiceEngine.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg::detail;

namespace qsim::dlg {

// Splits the text at its colons, so ":N_dtiB1T1:P_isdn" gives network "dtiB1T1" and protocol
// "isdn". The result is built in a local copy, so a refused string leaves out untouched and sets
// only error.
bool parseDeviceString(const std::string& text, DeviceString& out, std::string& error) {
  DeviceString parsed;
  if (text.empty() || text[0] != ':') {
    error = "a device string starts with ':'";
    return false;
  }
  size_t position = 1;
  // With <=, a trailing colon still yields one last, empty field: ":N_a:" has size 5 and comes
  // back here with position 5, to be refused as a bad field. ":N_a" has size 4, so position 5 ends
  // the loop.
  while (position <= text.size()) {
    const size_t end = std::min(text.find(':', position), text.size());
    const std::string field = text.substr(position, end - position);
    // At least one character must follow the underscore. An empty slot therefore means "not given
    // yet", which the duplicate test below relies on.
    if (field.size() < 3 || field[1] != '_') {
      error = "bad field \"" + field + "\"";
      return false;
    }
    const std::string value = field.substr(2);
    if (!std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; })) {
      error = "bad characters in \"" + field + "\"";
      return false;
    }
    std::string* slot = field[0] == 'N' ? &parsed.network : field[0] == 'P' ? &parsed.protocol
                      : field[0] == 'V' ? &parsed.voice : nullptr;
    if (slot == nullptr || !slot->empty()) {
      error = slot == nullptr ? "unknown field \"" + field + "\"" : "field \"" + field + "\" given twice";
      return false;
    }
    *slot = value;
    position = end + 1;
  }
  // A protocol alone names no device to open.
  if (parsed.network.empty() && parsed.voice.empty()) {
    error = "neither N_ nor V_ given";
    return false;
  }
  out = std::move(parsed);
  return true;
}

}  // namespace qsim::dlg

namespace qsim::dlg::detail {

// The line must be open, because handle is used unchecked; gc_Close makes sure of that with
// openLine and holds the mutex across the call.
void closeLine(Board& board, long line) {
  Handle* handle = board.handle(line);
  // On an analog line both names are the same device; the second pass finds its line already 0 and
  // skips it.
  for (const std::string& name : {handle->device, handle->voice}) {
    Device* device = board.device(name);
    if (device == nullptr || device->line != line) continue;
    device->line = 0;
  }
  if (Device* network = board.device(handle->device); network != nullptr && network->listening) {
    Simulation::instance().bus().unlisten(network->busDevice);
    network->listening.reset();
  }
  // The time slot's voice channel goes with the line, and its routing.
  Device* voice = handle->voice == handle->device ? nullptr : board.device(handle->voice);
  // An analog line's own device was dealt with above, so voice is null for it here.
  if (voice != nullptr && voice->listening) stopListeningOnSlot(*voice);
  // The line's calls and settings go with it; the far end keeps its policy.
  std::vector<Event> none;
  // Events that CallFlow may add to this vector are dropped with it, since the line they would
  // concern is going away.
  CallFlow(board, none).stopRelays(handle->device);
  if (const auto calls = board.calls.lines.find(handle->device); calls != board.calls.lines.end()) {
    // Timers are cancelled while the calls still hold their ids; the reset below discards both.
    for (const Call& call : calls->second.calls)
      if (call.timer != 0) Simulation::instance().clock().cancel(call.timer);
    // The policy is moved out before the reset wipes the entry, then put back, so the next line
    // opened on this device meets the same far end.
    Policy policy = std::move(calls->second.policy);
    calls->second = LineCalls{};
    calls->second.policy = std::move(policy);
    // Held events are filed under the device name, not the line's handle, so left here they would
    // outlast this line.
    std::erase_if(board.calls.heldEvents, [&](const auto& held) { return held.first == handle->device; });
  }
  // The ids are copied first so that handle is not read after the line has been closed. An id of 0
  // means the line had no such device.
  const int attached[] = {handle->voiceHandle, handle->networkHandle};
  board.close(line);
  for (int id : attached)
    if (id != 0) board.close(id);
}

}  // namespace qsim::dlg::detail

namespace {

// Compares without regard to case. The sizes are compared first because std::equal takes its
// length from a alone and would run past a shorter b.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The line's open check against the inventory; 0 or the EGC_ error.
int checkLine(Board& board, const qsim::dlg::DeviceString& parsed, std::string& protocol) {
  // A null pointer here means either "not given" or "not in the inventory"; the checks below
  // refuse the second case with EGC_SIM_BADDEVICE. Nothing on the board is changed, so a refusal
  // leaves nothing to undo.
  Device* network = parsed.network.empty() ? nullptr : board.device(parsed.network);
  Device* voice = parsed.voice.empty() ? nullptr : board.device(parsed.voice);
  if (!parsed.network.empty()) {
    const bool timeslot = network != nullptr && network->type == TYPE_R4_DTI_TIMESLOT;
    const bool dChannel = network != nullptr && network->type == TYPE_R4_DTI_BOARD && network->protocol == "ISDN";
    if (!timeslot && !dChannel) return EGC_SIM_BADDEVICE;
    // A line on a whole ISDN board must name its protocol and take no voice channel:
    // ":N_dtiB1:P_isdn" can pass, while ":N_dtiB1" fails because an empty protocol does not match.
    if (dChannel && (!sameText(parsed.protocol, "ISDN") || !parsed.voice.empty())) return EGC_SIM_BADARG;
    protocol = network->protocol;
  }
  if (!parsed.voice.empty()) {
    if (voice == nullptr || voice->type != TYPE_R4_VOX_CHANNEL) return EGC_SIM_BADDEVICE;
    // Alone, the voice device is an analog line.
    if (network == nullptr && voice->kind != qsim::dlg::BoardKind::Analog) return EGC_SIM_BADDEVICE;
    if (network == nullptr) protocol = voice->protocol;
  }
  // A CAS time slot runs the installed CAS protocols: the PDK ones ("pdk_...")
  // and the classic ones ("..._io").
  const std::string& named = parsed.protocol;
  // Sizes above 3 demand more than the bare "pdk" or "_io", and keep size() - 3 from wrapping
  // around on a shorter name. "pdk_xx" passes by its first three characters, "xx_io" by its last
  // three.
  const bool casProtocol = protocol == "CAS" && ((named.size() > 3 && sameText(named.substr(0, 3), "pdk")) ||
                                                 (named.size() > 3 && sameText(named.substr(named.size() - 3), "_io")));
  // An analog line runs the installed PDK loop-start protocols.
  const bool analogProtocol = network == nullptr && voice != nullptr && named.size() > 3 &&
                              sameText(named.substr(0, 3), "pdk");
  // Leaving the protocol out is accepted here; a given one must belong to a family above or equal
  // the device's own, ignoring case.
  if (!parsed.protocol.empty() && !casProtocol && !analogProtocol && !sameText(parsed.protocol, protocol)) return EGC_SIM_BADARG;
  // Tested last, so a wrong protocol on a busy device reports EGC_SIM_BADARG rather than
  // EGC_SIM_INUSE.
  if ((network != nullptr && network->line != 0) || (voice != nullptr && voice->line != 0)) return EGC_SIM_INUSE;
  return 0;
}

// The device that carries the line's audio: its time slot, or the analog line.
Device* audioDevice(Board& board, const Handle& line) { return board.device(line.device); }

// Accepts exactly one slot, numbered 0 to kSlotCount - 1. The pointers are tested before the array
// is read.
bool singleSlot(const SC_TSINFO* slots) {
  return slots != nullptr && slots->sc_numts == 1 && slots->sc_tsarrayp != nullptr && slots->sc_tsarrayp[0] >= 0 &&
         slots->sc_tsarrayp[0] < static_cast<long>(qsim::kSlotCount);
}

// gc_GetVoiceH and gc_GetNetworkH: one of the line's own handles.
int lineHandle(LINEDEV linedev, int* out, int Handle::*member, const char* function) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* line = openLine(board, linedev, function);
  if (line == nullptr) return GC_ERROR;
  if (out == nullptr) return gcFail(EGC_SIM_BADARG, function, line->text, line->ccLibId);
  // Zero means the line was opened without that device, as with the network handle of a line given
  // only V_.
  if (line->*member == 0) return gcFail(EGC_UNSUPPORTED, function, line->text, line->ccLibId);
  *out = line->*member;
  return 0;
}

}  // namespace

extern "C" {

// Returns 0 once the line exists; what became of it follows as events. An EV_SYNC open gets no
// GCEV_OPENEX but still receives the blocked or unblocked event.
int gc_OpenEx(LINEDEV* linedev, const char* deviceName, int mode, void* usrattr) {
  beginGcCall();
  const std::string text = deviceName == nullptr ? "" : deviceName;
  Board& board = Board::instance();
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> guard(board.mutex());
    if (!gcStarted(board, "gc_OpenEx", text)) return GC_ERROR;
    qsim::dlg::DeviceString parsed;
    std::string error, protocol;
    if (linedev == nullptr || (mode != EV_ASYNC && mode != EV_SYNC)) return gcFail(EGC_SIM_BADARG, "gc_OpenEx", text);
    if (!qsim::dlg::parseDeviceString(text, parsed, error)) return gcFail(EGC_SIM_BADDEVICE, "gc_OpenEx", text);
    if (const int refused = checkLine(board, parsed, protocol); refused != 0)
      return gcFail(refused, "gc_OpenEx", text, ccLibOf(protocol));
    const int ccLibId = ccLibOf(protocol);
    const std::optional<qsim::dlg::Fault> fault = board.fault("gc_OpenEx", text);
    // A fault without an event fails the call here, before any handle is opened. One with an event
    // lets the open go on and is reported further down.
    if (fault && fault->failEvent == 0) return gcFail(fault->error, "gc_OpenEx", text, ccLibId);

    Handle line{.kind = HandleKind::Line, .device = parsed.network.empty() ? parsed.voice : parsed.network,
                .voice = parsed.voice, .text = text, .usrattr = usrattr, .ccLibId = ccLibId};
    // The attached handles are opened before the line so that their ids are already in it when it
    // is moved into the board.
    if (!parsed.voice.empty()) line.voiceHandle = board.open(Handle{.kind = HandleKind::Attached, .device = parsed.voice});
    if (!parsed.network.empty())
      line.networkHandle = board.open(Handle{.kind = HandleKind::Attached, .device = parsed.network});
    const long id = board.open(std::move(line));
    // From here checkLine answers EGC_SIM_INUSE for both devices, until closeLine sets their line
    // back to 0.
    for (const std::string& name : {parsed.network, parsed.voice})
      if (Device* held = board.device(name); held != nullptr) held->line = id;
    // A time slot opened with a voice channel is routed to it full duplex:
    // the channel hears the far end, the far end hears the channel.
    if (Device* network = board.device(parsed.network), *voice = board.device(parsed.voice);
        network != nullptr && voice != nullptr && network->xmitSlot >= 0 && voice->xmitSlot >= 0) {
      // If the time slot transmits on slot 5 and the voice channel on slot 40, the voice channel
      // listens to 5 and the time slot to 40.
      listenOnSlot(*voice, network->xmitSlot);
      listenOnSlot(*network, voice->xmitSlot);
    }
    *linedev = id;
    record("gc_OpenEx", {{"device", text}, {"linedev", std::to_string(id)}, {"mode", mode == EV_ASYNC ? "async" : "sync"}});
    // The failure event replaces both the open and the blocked or unblocked event, in either mode.
    // The line stays open and *linedev valid, so the application still has a handle to close.
    if (fault) {
      events.push_back(gcEvent(id, fault->failEvent, usrattr, ccLibId, fault->error));
    } else {
      if (mode == EV_ASYNC) events.push_back(gcEvent(id, GCEV_OPENEX, usrattr, ccLibId));
      const Device* network = board.device(parsed.network);
      const bool blocked = network != nullptr && network->blocked;
      events.push_back(gcEvent(id, blocked ? GCEV_BLOCKED : GCEV_UNBLOCKED, usrattr, ccLibId));
    }
  }
  for (Event& event : events) EventHub::instance().post(std::move(event));
  return 0;
}

// Finishes within the call and posts no event of its own.
int gc_Close(LINEDEV linedev) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (openLine(board, linedev, "gc_Close") == nullptr) return GC_ERROR;
  closeLine(board, linedev);
  record("gc_Close", {{"linedev", std::to_string(linedev)}});
  return 0;
}

int gc_GetCTInfo(LINEDEV linedev, CT_DEVINFO* info) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* line = openLine(board, linedev, "gc_GetCTInfo");
  if (line == nullptr) return GC_ERROR;
  const Device* device = audioDevice(board, *line);
  if (info == nullptr) return gcFail(EGC_SIM_BADARG, "gc_GetCTInfo", line->text, line->ccLibId);
  // Only time slots outside the Springware family have this information; analog lines and whole
  // boards get EGC_UNSUPPORTED.
  if (device->family == qsim::dlg::BoardFamily::Springware || device->type != TYPE_R4_DTI_TIMESLOT)
    return gcFail(EGC_UNSUPPORTED, "gc_GetCTInfo", line->text, line->ccLibId);
  *info = ctInfoOf(*device);
  return 0;
}

int gc_GetVoiceH(LINEDEV linedev, int* voiceHandle) {
  return lineHandle(linedev, voiceHandle, &Handle::voiceHandle, "gc_GetVoiceH");
}

int gc_GetNetworkH(LINEDEV linedev, int* networkHandle) {
  return lineHandle(linedev, networkHandle, &Handle::networkHandle, "gc_GetNetworkH");
}

int gc_GetXmitSlot(LINEDEV linedev, SC_TSINFO* slots) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* line = openLine(board, linedev, "gc_GetXmitSlot");
  if (line == nullptr) return GC_ERROR;
  const Device* device = audioDevice(board, *line);
  // On entry sc_numts is the room in the caller's array, on return the number of slots written,
  // which is 1.
  if (slots == nullptr || slots->sc_numts < 1 || slots->sc_tsarrayp == nullptr)
    return gcFail(EGC_SIM_BADARG, "gc_GetXmitSlot", line->text, line->ccLibId);
  if (device->xmitSlot < 0) return gcFail(EGC_UNSUPPORTED, "gc_GetXmitSlot", line->text, line->ccLibId);
  slots->sc_numts = 1;
  slots->sc_tsarrayp[0] = device->xmitSlot;
  return 0;
}

int gc_Listen(LINEDEV linedev, SC_TSINFO* slots, int mode) {
  beginGcCall();
  Board& board = Board::instance();
  {
    std::lock_guard<std::mutex> guard(board.mutex());
    const Handle* line = openLine(board, linedev, "gc_Listen");
    if (line == nullptr) return GC_ERROR;
    Device* device = audioDevice(board, *line);
    if (!singleSlot(slots) || (mode != EV_SYNC && mode != EV_ASYNC) || device->type == TYPE_R4_DTI_BOARD)
      return gcFail(EGC_SIM_BADARG, "gc_Listen", line->text, line->ccLibId);
    qsim::Simulation::instance().bus().listen(device->busDevice, static_cast<uint32_t>(slots->sc_tsarrayp[0]));
    // Kept in step with the bus, since closeLine looks at listening to decide whether there is a
    // connection to undo.
    device->listening = slots->sc_tsarrayp[0];
    // A synchronous call ends here without an event. An asynchronous one leaves the block first,
    // so the mutex is free when the event is posted.
    if (mode == EV_SYNC) return 0;
  }
  EventHub::instance().post(gcEvent(linedev, GCEV_LISTEN, nullptr, 0));
  return 0;
}

int gc_UnListen(LINEDEV linedev, int mode) {
  beginGcCall();
  Board& board = Board::instance();
  {
    std::lock_guard<std::mutex> guard(board.mutex());
    const Handle* line = openLine(board, linedev, "gc_UnListen");
    if (line == nullptr) return GC_ERROR;
    Device* device = audioDevice(board, *line);
    if (mode != EV_SYNC && mode != EV_ASYNC) return gcFail(EGC_SIM_BADARG, "gc_UnListen", line->text, line->ccLibId);
    qsim::Simulation::instance().bus().unlisten(device->busDevice);
    device->listening.reset();
    if (mode == EV_SYNC) return 0;
  }
  EventHub::instance().post(gcEvent(linedev, GCEV_UNLISTEN, nullptr, 0));
  return 0;
}

// Appends to what the line already holds: blocks of 10 and 20 bytes leave 30 pending.
// MAXLEN_IEDATA limits the total, not each block.
int gc_SetInfoElem(LINEDEV linedev, GC_IE_BLK* block) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* line = openLine(board, linedev, "gc_SetInfoElem");
  if (line == nullptr) return GC_ERROR;
  const IE_BLK* ies = block == nullptr ? nullptr : block->cclib;
  // Nothing of a block that does not fit is kept.
  if (ies == nullptr || ies->length < 0 || line->pendingIes.size() + ies->length > MAXLEN_IEDATA)
    return gcFail(EGC_SIM_BADARG, "gc_SetInfoElem", line->text, line->ccLibId);
  line->pendingIes.insert(line->pendingIes.end(), ies->data, ies->data + ies->length);
  record("gc_SetInfoElem", {{"linedev", std::to_string(linedev)}, {"length", std::to_string(ies->length)}});
  return 0;
}

// Hands out the information elements of the current event, provided the caller's METAEVENT
// describes that same event. The block must have room for a whole IE_BLK, however few bytes the
// elements take.
int gc_GetSigInfo(LINEDEV linedev, char* block, int type, METAEVENT* event) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* line = openLine(board, linedev, "gc_GetSigInfo");
  if (line == nullptr) return GC_ERROR;
  if (block == nullptr || event == nullptr || type != U_IES)
    return gcFail(EGC_SIM_BADARG, "gc_GetSigInfo", line->text, line->ccLibId);
  const Event* current = currentEvent();
  // An event with call reference 0 belongs to no call, so it is refused before the elements are
  // looked at.
  if (event->crn == 0) return gcFail(EGC_INVCRN, "gc_GetSigInfo", line->text, line->ccLibId);
  // Device, type and call reference must all agree; a METAEVENT kept from an earlier event that
  // differs in one of them gets the same answer as a message without elements.
  if (current == nullptr || current->device != linedev || current->type != event->evttype ||
      current->crn != event->crn || current->ies.empty()) {
    // What the line reports for a message that carried no elements.
    if (line->ccLibId == GC_PDKRT_LIB) return gcFail(EGC_UNSUPPORTED, "gc_GetSigInfo", line->text, line->ccLibId);
    const bool dm3 = line->ccLibId == GC_DM3CC_LIB;
    return gcFail(EGC_CCLIBSPECIFIC, "gc_GetSigInfo", line->text, line->ccLibId, dm3 ? 0x8010 : 0x303);
  }
  // Zeroed first, so the bytes after the copied elements reach the caller as zeros.
  IE_BLK ies{};
  ies.length = static_cast<short>(current->ies.size());
  std::copy(current->ies.begin(), current->ies.end(), ies.data);
  std::memcpy(block, &ies, sizeof ies);
  return 0;
}

}  // extern "C"
