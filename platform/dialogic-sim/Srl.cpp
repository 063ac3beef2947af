/*
 * Serves the C calls with which a program waits for events, reads them, sets parameters and lists
 * the simulated boards and their devices. Device state lives in the one Board and is read under
 * its mutex; events pass through the EventHub. A successful wait moves its event into the calling
 * thread's state, where the sr_getevt calls find it, so they belong on the thread that waited and
 * before its next wait. Failures that go through board.failDevice are noted on a device, or on
 * SRL_DEVICE when no open device fits.
 */
#include <algorithm>
#include <cstring>

#include "Board.h"
#include "EventHub.h"
#include "dlgsim/srl.h"
#include "simmedia/Simulation.h"

using qsim::dlg::detail::Board;
using qsim::dlg::detail::Device;
using qsim::dlg::detail::EventHub;
using qsim::dlg::detail::Handle;

namespace {

// Goes from id to handle to device, with null for an id that is not open. The caller holds the
// board mutex, since the result points into the board.
Device* openedDevice(Board& board, int id) {
  Handle* handle = board.handle(id);
  return handle == nullptr ? nullptr : board.device(handle->device);
}

// An empty result means the wait ran out and leaves the thread's current event as it was.
// Otherwise the event becomes the current one, which frees the data block of the one before.
int waited(std::optional<qsim::dlg::detail::Event> event) {
  if (!event) return SR_TMOUT;
  qsim::dlg::detail::setCurrentEvent(std::move(*event));
  return 0;
}

// The twice-called enumeration: fills the array when it is long enough.
int listDevices(Board& board, const std::vector<std::string>& names, int* count, SRLDEVICEINFO* devices) {
  if (count == nullptr) return board.failDevice(SRL_DEVICE, ESR_SIM_INSUFBUF);
  const int needed = static_cast<int>(names.size());
  // With three devices and *count 0, the call sets *count to 3 and fails; a second call with room
  // for three fills the array. An empty list succeeds even with a null array.
  if (*count < needed || (needed > 0 && devices == nullptr)) {
    *count = needed;
    return board.failDevice(SRL_DEVICE, ESR_SIM_INSUFBUF);
  }
  for (int i = 0; i < needed; ++i) {
    const Device* device = board.device(names[i]);
    std::memset(&devices[i], 0, sizeof devices[i]);
    // The last byte stays zero from the memset, so a name too long for the field is cut but still
    // terminated.
    std::strncpy(devices[i].szDevName, device->name.c_str(), sizeof devices[i].szDevName - 1);
    // A CSP channel is a voice channel everywhere but in this listing.
    devices[i].iDevType = device->csp ? TYPE_R4_CSP_CHANNEL : device->type;
  }
  *count = needed;
  return 0;
}

}  // namespace

extern "C" {

long ATDV_LASTERR(int device) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* handle = board.handle(device);
  return handle == nullptr ? EDV_BADDESC : handle->lastError;
}

const char* ATDV_ERRMSGP(int device) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* handle = board.handle(device);
  // The text stays until the device's next failure or its close.
  return handle == nullptr ? "EDV_BADDESC: not an open device" : handle->lastMessage.c_str();
}

const char* ATDV_NAMEP(int device) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Device* opened = openedDevice(board, device);
  return opened == nullptr ? nullptr : opened->name.c_str();
}

// Tells an id that is not open (-1) from a device without subdevices (0).
long ATDV_SUBDEVS(int device) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Device* opened = openedDevice(board, device);
  return opened == nullptr ? -1 : static_cast<long>(opened->subDevices.size());
}

int sr_setparm(long device, int parameter, void* value) {
  const bool userContext = parameter == SR_USERCONTEXT;
  // The value is read as an int except for the user context, where it points to a pointer instead.
  const int mode = value == nullptr || userContext ? -1 : *static_cast<const int*>(value);
  // A program that takes the multithreaded model runs no gc_Start: the
  // control socket is served from here (or from its first dx_open).
  const bool multithreaded = device == SRL_DEVICE && parameter == SR_MODELTYPE && mode == SR_MTASYNC;
  // Runs before the board mutex is taken. A non-empty text means that serving failed and becomes
  // ESR_SIM_CONTROL below.
  const std::string served = multithreaded ? qsim::Simulation::instance().serveFor("sr_setparm") : std::string();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const auto journal = [&](const std::string& result) {
    const std::string shown = value == nullptr ? "null" : userContext ? "pointer" : std::to_string(mode);
    qsim::dlg::detail::record("sr_setparm", {{"device", std::to_string(device)}, {"parm", std::to_string(parameter)},
                                             {"value", shown}, {"result", result}});
  };
  Handle* handle = userContext && device != SRL_DEVICE ? board.handle(device) : nullptr;
  long error = 0;
  // The order decides which error wins: control socket, then device, then parameter. A configured
  // fault is looked up last, so a call refused for its arguments does not reach it.
  if (!served.empty())
    error = ESR_SIM_CONTROL;
  else if (userContext && handle == nullptr)
    error = ESR_SIM_BADDEV;
  else if (userContext ? value == nullptr
                       : device != SRL_DEVICE || parameter != SR_MODELTYPE || (mode != SR_STASYNC && mode != SR_MTASYNC))
    error = ESR_SIM_BADPARM;
  else if (const std::optional<qsim::dlg::Fault> fault = board.fault("sr_setparm", ""); fault)
    error = fault->error;
  if (error == 0) {
    // What is stored is the pointer that value points to, not value itself; sr_getparm hands it
    // back the same way.
    if (handle != nullptr) handle->userContext = *static_cast<void* const*>(value);
    journal("0");
    return 0;
  }
  journal(qsim::dlg::detail::constantName(error, "ESR_"));
  return board.failDevice(handle != nullptr ? device : SRL_DEVICE, error);
}

int sr_getparm(long device, int parameter, void* value) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Handle* handle = device == SRL_DEVICE ? nullptr : board.handle(device);
  // SRL_DEVICE ends here too, as the user context belongs to an open device's handle.
  if (handle == nullptr) return board.failDevice(SRL_DEVICE, ESR_SIM_BADDEV);
  if (parameter != SR_USERCONTEXT || value == nullptr) return board.failDevice(device, ESR_SIM_BADPARM);
  *static_cast<void**>(value) = handle->userContext;
  return 0;
}

int sr_waitevt(long timeout) { return waited(EventHub::instance().wait(false, timeout)); }

int sr_putevt(long device, unsigned long type, long length, void* data, long error) {
  // A bad length or null data returns -1 without noting an error on a device.
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  {
    // The mutex covers just the fault lookup; the event is posted after it is released.
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    if (const std::optional<qsim::dlg::Fault> fault = board.fault("sr_putevt", std::to_string(device)); fault)
      return board.failDevice(SRL_DEVICE, fault->error);
  }
  qsim::dlg::detail::Event event;
  event.device = device;
  event.type = static_cast<long>(type);
  // The bytes are copied, so the caller may reuse its buffer once the call returns.
  if (length > 0) event.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  event.gcValue = static_cast<int>(error);
  EventHub::instance().post(std::move(event));
  return 0;
}

long sr_getevttype(void) {
  const auto* event = qsim::dlg::detail::currentEvent();
  return event == nullptr ? -1 : event->type;
}

long sr_getevtdev(void) {
  const auto* event = qsim::dlg::detail::currentEvent();
  return event == nullptr ? -1 : event->device;
}

// An event without data gives 0, no current event gives -1.
long sr_getevtlen(void) {
  const auto* event = qsim::dlg::detail::currentEvent();
  return event == nullptr ? -1 : static_cast<long>(event->data.size());
}

// The block belongs to the thread's state and must not be freed by the caller; it ends when the
// next event becomes current.
void* sr_getevtdatap(void) { return qsim::dlg::detail::currentEventData(); }

long sr_enbhdlr(long device, unsigned long type, SR_HANDLER handler, void* context) {
  return EventHub::instance().enable(device, type, handler, context) ? 0 : -1;
}

long sr_dishdlr(long device, unsigned long type, SR_HANDLER handler) {
  return EventHub::instance().disable(device, type, handler) ? 0 : -1;
}

long sr_AddToThreadDeviceGroup(const long* devices, int count) {
  // A count of 0 is accepted, with or without an array, and hands the hub an empty group.
  if (count < 0 || (count > 0 && devices == nullptr)) return -1;
  EventHub::instance().group(std::vector<long>(devices, devices + count));
  return 0;
}

long sr_WaitThreadDeviceGroup(long timeout) { return waited(EventHub::instance().wait(true, timeout)); }

int sr_getboardcnt(const char* deviceClass, int* count) {
  if (deviceClass == nullptr || count == nullptr) return -1;
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("sr_getboardcnt", ""); fault) {
    qsim::dlg::detail::record("sr_getboardcnt", {{"class", deviceClass}, {"result", "-1"}});
    return board.failDevice(SRL_DEVICE, fault->error);
  }
  // The class of voice boards is named "Voice"; any other class is a name prefix.
  const std::string prefix = std::string(deviceClass) == "Voice" ? "dxxx" : deviceClass;
  int boards = 0;
  // Counts the virtual boards whose name starts with the prefix, over the physical boards
  // together.
  for (const Device* physical : board.physicalBoards())
    for (const std::string& name : physical->subDevices)
      if (name.rfind(prefix, 0) == 0) ++boards;
  *count = boards;
  return 0;
}

int SRLGetAllPhysicalBoards(int* count, AUID* boards) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const int needed = static_cast<int>(board.physicalBoards().size());
  qsim::dlg::detail::record("SRLGetAllPhysicalBoards", {{"count", std::to_string(count == nullptr ? -1 : *count)}});
  if (count == nullptr || *count < needed || (needed > 0 && boards == nullptr)) {
    if (count != nullptr) *count = needed;
    return board.failDevice(SRL_DEVICE, ESR_SIM_INSUFBUF);
  }
  // An AUID is the board's position in physicalBoards() plus one, so two boards get 1 and 2. The
  // calls that take an AUID subtract the one again.
  for (int i = 0; i < needed; ++i) boards[i] = i + 1;
  *count = needed;
  return 0;
}

int SRLGetVirtualBoardsOnPhysicalBoard(AUID auid, int* count, SRLDEVICEINFO* devices) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (auid < 1 || auid > static_cast<AUID>(board.physicalBoards().size()))
    return board.failDevice(SRL_DEVICE, EDX_SIM_BADDEV);
  return listDevices(board, board.physicalBoards()[auid - 1]->subDevices, count, devices);
}

int SRLGetSubDevicesOnVirtualBoard(const char* virtualBoard, int* count, SRLDEVICEINFO* devices) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  const Device* device = virtualBoard == nullptr ? nullptr : board.device(virtualBoard);
  // Channels and physical boards are refused: the name has to be that of a virtual board.
  if (device == nullptr || !device->isBoard || device->type == TYPE_R4_PHYSICAL_BOARD)
    return board.failDevice(SRL_DEVICE, EDX_SIM_BADDEV);
  return listDevices(board, device->subDevices, count, devices);
}

int SRLGetPhysicalBoardName(AUID auid, size_t* size, char* name) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (auid < 1 || auid > static_cast<AUID>(board.physicalBoards().size()) || size == nullptr)
    return board.failDevice(SRL_DEVICE, EDX_SIM_BADDEV);
  const std::string& text = board.physicalBoards()[auid - 1]->name;
  // Sizes include the terminating zero: "brdB1" needs 6. A null name or a short buffer gets the
  // needed size in *size along with the failure.
  if (name == nullptr || *size < text.size() + 1) {
    *size = text.size() + 1;
    return board.failDevice(SRL_DEVICE, ESR_SIM_INSUFBUF);
  }
  std::memcpy(name, text.c_str(), text.size() + 1);
  *size = text.size() + 1;
  return 0;
}

}  // extern "C"
