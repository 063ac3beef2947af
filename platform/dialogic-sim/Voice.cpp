/*
 * Implements the library calls that open, close, describe and route devices on the simulated
 * boards. The exported functions are thin: they pass their own name or a list of accepted device
 * types to a shared helper, which takes the board's mutex and resolves the handle through
 * deviceOfHandle. Listen calls then go on to listenOnSlot and stopListeningOnSlot, which tie the
 * device to the bus and to the voice engine. The helpers lock the mutex themselves, so a caller
 * must not already hold it. ctInfoOf and featuresOf derive their answers from the device's family
 * and kind on each call.
 */
#include <cstring>
#include <initializer_list>

#include "Board.h"
#include "EventHub.h"
#include "VoiceEngine.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg::detail;
using qsim::dlg::BoardFamily;
using qsim::dlg::BoardKind;

namespace qsim::dlg::detail {

// Starts from a zeroed structure, so a field that is not assigned here reads as 0. The line's
// trunk is not considered at this point; ctInfo adjusts the network type afterwards.
CT_DEVINFO ctInfoOf(const Device& device) {
  CT_DEVINFO info{};
  const bool dm3 = device.family == BoardFamily::Dm3;
  const bool analog = device.kind == BoardKind::Analog;
  info.ct_prodid = dm3 ? 0x00E10005u : 0x00E10002u;
  // The DM3 test comes first, so a DM3 analog device reports CT_DFDM3; only other families are
  // split into analog and the rest.
  info.ct_devfamily = static_cast<uint8_t>(dm3 ? CT_DFDM3 : analog ? CT_DFSPRINGANALOG : CT_DFSPRINGWARE);
  info.ct_devmode = static_cast<uint8_t>(device.kind == BoardKind::Span ? CT_DMNETWORK : CT_DMRESOURCE);
  info.ct_nettype = static_cast<uint8_t>(analog ? CT_NTANALOG
                                         : device.kind == BoardKind::Span ? (device.e1 ? CT_NTE1 : CT_NTT1)
                                                                          : CT_NTNONE);
  info.ct_busmode = static_cast<uint8_t>(CT_BMSCBUS);
  const bool alaw = qsim::Simulation::instance().bus().encoding() == qsim::Encoding::Alaw;
  info.ct_busencoding = static_cast<uint8_t>(alaw ? CT_BEALAW : CT_BEULAW);
  return info;
}

// The single source of a device's abilities: dx_getfeaturelist hands the table out, and isCsp
// reads its FT_CSP bit. A span device gets an all-zero table, and a kind that is neither voice nor
// analog keeps zero play, record and tone fields.
FEATURE_TABLE featuresOf(const Device& device) {
  FEATURE_TABLE table{};
  if (device.kind == BoardKind::Span) return table;
  const bool dm3 = device.family == BoardFamily::Dm3;
  // DM3 devices lose the ADPCM and 6 kHz bits; the other coding bits are common to both families.
  const long coding = FT_PCM | FT_ALAW | FT_ULAW | FT_LINEAR | FT_DRT8KHZ | (dm3 ? 0 : FT_ADPCM | FT_DRT6KHZ);
  if (device.kind == BoardKind::Voice || device.kind == BoardKind::Analog) {
    table.ft_play = static_cast<uint16_t>(coding);
    table.ft_record = static_cast<uint16_t>(coding);
    table.ft_tone = static_cast<uint16_t>(FT_GTDENABLED | FT_GTGENABLED | (dm3 ? FT_CADENCE_TONE : 0));
    // CSP depends on the device's own switch, not on its family. Because this sits inside the
    // voice and analog branch, a fax device can never pass isCsp.
    table.ft_e2p_brd_cfg = static_cast<uint16_t>(device.cspEnabled ? FT_CSP : 0);
    table.ft_misc = static_cast<uint16_t>(FT_CALLERID);
  }
  if (device.kind == BoardKind::Fax) table.ft_fax = static_cast<uint16_t>(FT_FAX | FT_VFX40);
  long frontEnd = dm3 ? FT_ROUTEABLE : 0;
  if (device.kind == BoardKind::Analog) frontEnd |= FT_ANALOG;
#if defined(DLGSIM_RELEASE_HMP200)
  if (device.kind == BoardKind::Analog) frontEnd |= FT_ANALOG_CID;
  // Must follow the assignments above, since the extended fields are plain copies. For a fax
  // device they copy 0.
  table.ft_play_ext = table.ft_play;
  table.ft_record_ext = table.ft_record;
#endif
  table.ft_front_end = static_cast<uint16_t>(frontEnd);
  table.ft_device = static_cast<uint16_t>(device.type);
  return table;
}

// Finds the device behind a handle if its type is one of those listed. A missing handle, a line
// handle, SRL_DEVICE and a type outside the list all end in the same EDX_SIM_BADDEV. The error is
// written only on failure, so callers start it at 0. The pointer belongs to the board; the callers
// here use it under the board's mutex.
Device* deviceOfHandle(Board& board, long id, std::initializer_list<int> types, long& error) {
  Handle* handle = board.handle(id);
  Device* device = handle == nullptr || handle->kind == HandleKind::Line || id == SRL_DEVICE
                       ? nullptr : board.device(handle->device);
  for (int type : types)
    if (device != nullptr && device->type == type) return device;
  error = EDX_SIM_BADDEV;
  return nullptr;
}

}  // namespace qsim::dlg::detail

namespace {

// Opens a device by name; dx_open and dt_open differ in the types they open.
int openDevice(const char* function, const char* name, std::initializer_list<int> types) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  // A null name becomes empty text, because building a std::string from a null pointer is
  // undefined. It then goes through the same lookup as other names.
  const std::string text = name == nullptr ? "" : name;
  const Device* device = board.device(text);
  bool known = false;
  for (int type : types) known = known || (device != nullptr && device->type == type);
  // An injected fault is looked up only for a device of an accepted type, so a wrong name yields
  // EDX_SIM_BADDEV whatever faults are set. This also makes the fault dereference below valid: it
  // is reached with known true only when a fault exists.
  std::optional<qsim::dlg::Fault> fault = known ? board.fault(function, text) : std::nullopt;
  if (!known || fault) {
    // No handle exists for a failed open, so the error is kept under SRL_DEVICE.
    board.failDevice(SRL_DEVICE, known ? fault->error : EDX_SIM_BADDEV);
    record(function, {{"device", text}, {"result", "-1"}});
    return -1;
  }
  const long id = board.open(Handle{.kind = HandleKind::Device, .device = text});
  record(function, {{"device", text}, {"handle", std::to_string(id)}});
  return static_cast<int>(id);
}

// Works in two steps: the handle is closed under the board's mutex, then its events are forgotten
// once the inner scope has released it. Merging the scopes could deadlock with a handler that is
// waiting for the same mutex.
int closeDevice(const char* function, int id, std::initializer_list<int> types) {
  {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    long error = 0;
    // The order of the two tests matters: board.handle(id) is dereferenced only after
    // deviceOfHandle has found the handle. A handle that leads to a device but is not itself a
    // device handle is refused too.
    if (deviceOfHandle(board, id, types, error) == nullptr || board.handle(id)->kind != HandleKind::Device) return -1;
    board.close(id);
    record(function, {{"handle", std::to_string(id)}});
  }
  // Outside the board's lock: a handler still running may be taking it.
  EventHub::instance().forget(id);
  return 0;
}

// Fills the caller's structure only when both the handle and the pointer are good. A bad handle
// takes precedence over a null pointer when the error is chosen.
int ctInfo(int id, CT_DEVINFO* info, std::initializer_list<int> types) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  const Device* device = deviceOfHandle(board, id, types, error);
  if (device == nullptr || info == nullptr) return board.failDevice(id, device == nullptr ? error : EDX_SIM_BADPARM);
  *info = ctInfoOf(*device);
  // A voice channel a CAS or ISDN line holds answers for the line's trunk.
  if (const Handle* line = device->kind == BoardKind::Voice && device->line != 0 ? board.handle(device->line) : nullptr;
      line != nullptr) {
    // ctInfoOf gave the voice channel CT_NTNONE. Only a span device behind the line replaces it,
    // with E1 or T1 after that trunk; a line on another kind of device leaves the value as it was.
    if (const Device* trunk = board.device(line->device); trunk != nullptr && trunk->kind == BoardKind::Span)
      info->ct_nettype = static_cast<uint8_t>(trunk->e1 ? CT_NTE1 : CT_NTT1);
  }
  return 0;
}

// Checks run from the caller's mistakes to the device's state: handle, slot structure, the error
// stored in the device, then a missing slot. A null device falls through the whole chain, so the
// error set by deviceOfHandle survives to the test below it.
int xmitSlot(int id, SC_TSINFO* slots, std::initializer_list<int> types) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  const Device* device = deviceOfHandle(board, id, types, error);
  if (device != nullptr && (slots == nullptr || slots->sc_numts < 1 || slots->sc_tsarrayp == nullptr))
    error = EDX_SIM_BADPARM;
  else if (device != nullptr && device->xmitError != 0)
    error = device->xmitError;
  else if (device != nullptr && device->xmitSlot < 0)
    error = EDX_SIM_NOXMITSLOT;
  else if (device != nullptr)
    error = 0;
  if (error != 0) return board.failDevice(id, error);
  // The count going in is the room in the array, the count coming out is what was filled. A caller
  // with room for 4 gets sc_numts 1 and only entry 0 written.
  slots->sc_numts = 1;
  slots->sc_tsarrayp[0] = device->xmitSlot;
  return 0;
}

// Every listen call: the device listens to one slot on the CT bus.
int listenOnBus(const char* function, int id, const SC_TSINFO* slots, std::initializer_list<int> types) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  Device* device = deviceOfHandle(board, id, types, error);
  if (device == nullptr) return board.failDevice(id, error);
  // Unlike the transmit query, which accepts room for one or more, listening needs exactly one
  // slot. The range test must come before listenOnSlot, which casts the number to an unsigned
  // type: -1 would otherwise turn into a huge slot number.
  if (slots == nullptr || slots->sc_numts != 1 || slots->sc_tsarrayp == nullptr || slots->sc_tsarrayp[0] < 0 ||
      slots->sc_tsarrayp[0] >= static_cast<long>(qsim::kSlotCount))
    return board.failDevice(id, EDX_SIM_BADPARM);
  // Checked before anything is changed, so an injected fault leaves the device listening where it
  // was.
  if (std::optional<qsim::dlg::Fault> fault = board.fault(function, device->name))
    return board.failDevice(id, fault->error);
  listenOnSlot(*device, slots->sc_tsarrayp[0]);
  record(function, {{"device", device->name}, {"slot", std::to_string(slots->sc_tsarrayp[0])}});
  return 0;
}

// Does not ask whether the device was listening, so a repeated call takes the same path and also
// returns 0.
int unlistenOnBus(const char* function, int id, std::initializer_list<int> types) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  Device* device = deviceOfHandle(board, id, types, error);
  if (device == nullptr) return board.failDevice(id, error);
  if (std::optional<qsim::dlg::Fault> fault = board.fault(function, device->name))
    return board.failDevice(id, fault->error);
  stopListeningOnSlot(*device);
  record(function, {{"device", device->name}});
  return 0;
}

// Takes a pointer to member, so the ATDX_ calls that read a plain field share one locked lookup.
// The value is copied out before the mutex is released.
long channelValue(int id, long Device::*field) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  const Device* device = deviceOfHandle(board, id, {TYPE_R4_VOX_CHANNEL}, error);
  if (device == nullptr) return board.failDevice(id, error);
  return device->*field;
}

// dx_open and dx_close share this list, and dt_open and dt_close share the next one, so what a
// family can open it can also close. A type added for opening only would leave handles that cannot
// be closed.
constexpr std::initializer_list<int> kVoiceOpen = {TYPE_R4_VOX_CHANNEL, TYPE_R4_VOX_BOARD, TYPE_R4_PHYSICAL_BOARD,
                                                   TYPE_R4_FAX_BOARD, TYPE_R4_FAX_CHANNEL, TYPE_R4_MSI_BOARD,
                                                   TYPE_R4_MSI_STATION};
constexpr std::initializer_list<int> kNetworkOpen = {TYPE_R4_DTI_BOARD, TYPE_R4_DTI_TIMESLOT};

}  // namespace

extern "C" {

// The control socket is served before the board's mutex is taken. A non-empty answer is a failure
// text: the open is recorded as failed and ends with ESR_SIM_CONTROL. On success no lock is held
// when openDevice is called, which takes the mutex itself.
int dx_open(const char* name, int flags) {
  // A program without gc_Start (a recorder) has its control socket served at its first open.
  if (const std::string served = qsim::Simulation::instance().serveFor("dx_open"); !served.empty()) {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    record("dx_open", {{"device", name == nullptr ? "" : name}, {"result", "-1"}});
    return board.failDevice(SRL_DEVICE, ESR_SIM_CONTROL);
  }
  return openDevice("dx_open", name, kVoiceOpen);
}
int dx_close(int device) { return closeDevice("dx_close", device, kVoiceOpen); }
int dt_open(const char* name, int flags) { return openDevice("dt_open", name, kNetworkOpen); }
int dt_close(int device) { return closeDevice("dt_close", device, kNetworkOpen); }

int dx_getfeaturelist(int id, FEATURE_TABLE* table) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  long error = 0;
  const Device* device = deviceOfHandle(board, id, {TYPE_R4_VOX_CHANNEL, TYPE_R4_FAX_CHANNEL}, error);
  if (device == nullptr || table == nullptr) return board.failDevice(id, device == nullptr ? error : EDX_SIM_BADPARM);
  *table = featuresOf(*device);
  return 0;
}

int dx_getctinfo(int device, CT_DEVINFO* info) { return ctInfo(device, info, {TYPE_R4_VOX_CHANNEL}); }
int dt_getctinfo(int device, CT_DEVINFO* info) { return ctInfo(device, info, {TYPE_R4_DTI_TIMESLOT}); }
// The ag_ calls accept the same device type as the dx_ calls and reach the same device. An
// ag_listen therefore replaces the slot chosen by an earlier dx_listen on that channel.
int ag_getctinfo(int device, CT_DEVINFO* info) { return ctInfo(device, info, {TYPE_R4_VOX_CHANNEL}); }

int dx_getxmitslot(int device, SC_TSINFO* slots) { return xmitSlot(device, slots, {TYPE_R4_VOX_CHANNEL}); }
int dt_getxmitslot(int device, SC_TSINFO* slots) { return xmitSlot(device, slots, {TYPE_R4_DTI_TIMESLOT}); }
int ag_getxmitslot(int device, SC_TSINFO* slots) { return xmitSlot(device, slots, {TYPE_R4_VOX_CHANNEL}); }
int fx_getxmitslot(int device, SC_TSINFO* slots) { return xmitSlot(device, slots, {TYPE_R4_FAX_CHANNEL}); }
int ms_getxmitslot(int device, SC_TSINFO* slots) { return xmitSlot(device, slots, {TYPE_R4_MSI_STATION}); }

int dx_listen(int device, SC_TSINFO* slots) { return listenOnBus("dx_listen", device, slots, {TYPE_R4_VOX_CHANNEL}); }
int dx_unlisten(int device) { return unlistenOnBus("dx_unlisten", device, {TYPE_R4_VOX_CHANNEL}); }
int ag_listen(int device, SC_TSINFO* slots) { return listenOnBus("ag_listen", device, slots, {TYPE_R4_VOX_CHANNEL}); }
int ag_unlisten(int device) { return unlistenOnBus("ag_unlisten", device, {TYPE_R4_VOX_CHANNEL}); }
int dt_listen(int device, SC_TSINFO* slots) { return listenOnBus("dt_listen", device, slots, {TYPE_R4_DTI_TIMESLOT}); }
int dt_unlisten(int device) { return unlistenOnBus("dt_unlisten", device, {TYPE_R4_DTI_TIMESLOT}); }
int fx_listen(int device, SC_TSINFO* slots) { return listenOnBus("fx_listen", device, slots, {TYPE_R4_FAX_CHANNEL}); }
int fx_unlisten(int device) { return unlistenOnBus("fx_unlisten", device, {TYPE_R4_FAX_CHANNEL}); }
int ms_listen(int device, SC_TSINFO* slots) { return listenOnBus("ms_listen", device, slots, {TYPE_R4_MSI_STATION}); }
int ms_unlisten(int device) { return unlistenOnBus("ms_unlisten", device, {TYPE_R4_MSI_STATION}); }

// These three read fields of the Device itself, whereas ATDX_STATE and ATDX_TERMMSK look at the
// engine's Channel.
long ATDX_CPTERM(int device) { return channelValue(device, &Device::cpterm); }
long ATDX_CONNTYPE(int device) { return channelValue(device, &Device::conntype); }
long ATDX_CRTNID(int device) { return channelValue(device, &Device::crtnid); }

}  // extern "C"
