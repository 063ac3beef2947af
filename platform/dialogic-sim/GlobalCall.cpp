/*
 * Starts and stops the simulated Global Call library and answers an application's questions about
 * its last error and its current event. gc_Start sets the board's started flag, which gcStarted
 * and openLine demand of later calls, and gc_Stop closes the lines still open and clears it.
 * Failures go through gcFail, whose stored error gc_ErrorInfo reads back. Events made by gcEvent
 * reach the application through gc_GetMetaEvent, and gc_ResultInfo explains the event that is
 * still current.
 */
#include "GlobalCall.h"

#include "EventHub.h"
#include "simmedia/Log.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg::detail;

namespace qsim::dlg::detail {

// Stores the error, journals it under the failed function's name and returns GC_ERROR, so a caller
// can fail with a single return statement.
int gcFail(int error, const std::string& function, const std::string& device, int ccLibId, long ccValue) {
  setGcError(GcError{error, ccLibId, ccValue, function, device});
  record(function, {{"device", device}, {"result", constantName(error, "EGC_")}});
  return GC_ERROR;
}

// On false the error is already stored and journalled, so the caller must only return and not call
// gcFail again.
bool gcStarted(Board& board, const std::string& function, const std::string& device) {
  if (board.started) return true;
  gcFail(EGC_SIM_NOTSTARTED, function, device);
  return false;
}

// On Hmp200 the protocol plays no part. Elsewhere only the exact text "ISDN" selects the ISDN
// library.
int ccLibOf(const std::string& protocol) {
  if (release() == Release::Hmp200) return GC_DM3CC_LIB;
  return protocol == "ISDN" ? GC_ISDN_LIB : GC_PDKRT_LIB;
}

// gc_Start compares the application's library names with these texts, so changing one also changes
// what it accepts.
const char* ccLibName(int ccLibId) {
  switch (ccLibId) {
    case GC_ISDN_LIB: return "GC_ISDN_LIB";
    case GC_DM3CC_LIB: return "GC_DM3CC_LIB";
    case GC_PDKRT_LIB: return "GC_PDKRT_LIB";
    default: return "GC_NO_CCLIB";
  }
}

namespace {

// A given ccMsg wins. Without one, a ccValue of 0 leaves the message empty and any other value
// gets a made-up text, such as "GC_ISDN_LIB value 5".
void fillInfo(GC_INFO* info, int value, int ccLibId, long ccValue, const std::string& additional,
              const std::string& ccMsg = "") {
  const std::string libName = ccLibName(ccLibId);
  info->gcValue = value;
  info->gcMsg = gcText(value == 0 ? "EGC_SIM_NOERR: no error" : errorText(value));
  info->ccLibId = ccLibId;
  info->ccLibName = gcText(libName);
  info->ccValue = ccValue;
  info->ccMsg = gcText(!ccMsg.empty() || ccValue == 0 ? ccMsg : libName + " value " + std::to_string(ccValue));
  info->additionalInfo = gcText(additional);
}

}  // namespace

// A null result means the error is already set. SRL_DEVICE is refused even if the board has a
// handle for it.
Handle* openLine(Board& board, LINEDEV line, const char* function) {
  if (!gcStarted(board, function, std::to_string(line))) return nullptr;
  Handle* handle = board.handle(line);
  if (handle == nullptr || handle->kind != HandleKind::Line || line == SRL_DEVICE) {
    gcFail(EGC_SIM_BADLINEDEV, function, std::to_string(line));
    return nullptr;
  }
  return handle;
}

// Fields not set here, such as crn, data and ccMsg, keep Event's defaults until the caller fills
// them. globalCall is what makes gc_GetMetaEvent report a line device.
Event gcEvent(long line, long type, void* usrattr, int ccLibId, int value) {
  Event event;
  event.device = line;
  event.type = type;
  event.globalCall = true;
  event.usrattr = usrattr;
  event.ccLibId = ccLibId;
  event.gcValue = value;
  return event;
}

}  // namespace qsim::dlg::detail

extern "C" {

int gc_Start(GC_START_STRUCT* start) {
  beginGcCall();
  Board& board = Board::instance();
  std::string unreadable;
  {
    std::lock_guard<std::mutex> guard(board.mutex());
    unreadable = board.setupError;
  }
  // The board is made, with its commands, before the script runs; its lock
  // is taken after: the script's commands take it. Without an inventory
  // there is nothing to start.
  const std::string served = unreadable.empty() ? qsim::Simulation::instance().serveFor("gc_Start") : unreadable;
  std::lock_guard<std::mutex> guard(board.mutex());
  // The reason travels in the device argument, so gc_ErrorInfo shows it in additionalInfo after
  // "sim gc_Start".
  if (!served.empty()) return gcFail(EGC_SIM_CONTROL, "gc_Start", served);
  std::vector<std::pair<std::string, std::string>> fields;
  if (start != nullptr) {
    // A null list is accepted with a count of 0, as is a null start.
    if (start->num_cclibs < 0 || (start->num_cclibs > 0 && start->cclib_list == nullptr))
      return gcFail(EGC_SIM_BADARG, "gc_Start", "");
    for (int i = 0; i < start->num_cclibs; ++i) {
      const CCLIB_START_STRUCT& library = start->cclib_list[i];
      const std::string name = library.cclib_name == nullptr ? "" : library.cclib_name;
      if (name != ccLibName(GC_ISDN_LIB) && name != ccLibName(GC_PDKRT_LIB) && name != ccLibName(GC_DM3CC_LIB))
        return gcFail(EGC_SIM_BADARG, "gc_Start", name);
      fields.emplace_back("cclib" + std::to_string(i + 1), name);
      // The PDK library's data is the text naming its start log.
      if (name == ccLibName(GC_PDKRT_LIB))
        fields.emplace_back("pdk_data", library.cclib_data == nullptr ? "none" : static_cast<const char*>(library.cclib_data));
    }
  }
  // Asked only after the arguments have passed and before started is set, so a start failed by a
  // fault leaves the flag as it was.
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("gc_Start", ""); fault)
    return gcFail(fault->error, "gc_Start", "");
  board.started = true;
  board.linesLeftOpen = 0;
  fields.emplace_back("result", "0");
  record("gc_Start", std::move(fields));
  return 0;
}

int gc_Stop(void) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  if (!gcStarted(board, "gc_Stop", "")) return GC_ERROR;
  std::string names;
  // A copy of the list, so closing lines in the loop does not disturb the iteration. Each handle's
  // text is read before closeLine. Open lines cause a warning and a count, not a failure.
  const std::vector<long> lines = board.openLines();
  for (long line : lines) {
    Handle* handle = board.handle(line);
    names += (names.empty() ? "" : " ") + std::to_string(line) + "=" + handle->text;
    closeLine(board, line);
  }
  board.linesLeftOpen = lines.size();
  board.started = false;
  if (!lines.empty())
    qsim::log(qsim::LogLevel::Warn, "gc_Stop: " + std::to_string(lines.size()) + " line device(s) left open: " + names);
  record("gc_Stop", {{"left_open", std::to_string(lines.size())}});
  return 0;
}

int gc_ErrorInfo(GC_INFO* info) {
  beginGcCall();
  // Returns without gcFail, which would overwrite the very error being asked about.
  if (info == nullptr) return GC_ERROR;
  const GcError& error = gcError();
  fillInfo(info, error.value, error.ccLibId, error.ccValue,
           error.value == 0 ? "" : "sim " + error.function + " " + error.device);
  return 0;
}

int gc_ResultInfo(METAEVENT* event, GC_INFO* info) {
  beginGcCall();
  const Event* current = currentEvent();
  if (event == nullptr || info == nullptr) return gcFail(EGC_SIM_BADARG, "gc_ResultInfo", "");
  // The caller's event must still be the current one, compared by device and type. One kept from
  // earlier is refused instead of being given another event's result.
  if (current == nullptr || current->device != event->evtdev || current->type != event->evttype)
    return gcFail(EGC_SIM_BADARG, "gc_ResultInfo", std::to_string(event->evtdev));
  fillInfo(info, current->gcValue, current->ccLibId, current->ccValue, "sim event " + std::to_string(current->type),
           current->ccMsg);
  return 0;
}

int gc_GetMetaEvent(METAEVENT* event) {
  beginGcCall();
  const Event* current = currentEvent();
  if (event == nullptr || current == nullptr) return gcFail(EGC_SIM_BADARG, "gc_GetMetaEvent", "");
  *event = METAEVENT{};
  event->magicno = METAEVENT_MAGICNO;
  event->flags = current->globalCall ? GCME_GC_EVENT : 0;
  event->evtdatap = currentEventData();
  event->evtlen = static_cast<long>(current->data.size());
  event->evtdev = current->device;
  event->evttype = current->type;
  // Events from outside Global Call get 0 here, though evtdev still names their device.
  event->linedev = current->globalCall ? current->device : 0;
  event->crn = current->crn;
  event->usrattr = current->usrattr;
  event->cclibid = current->ccLibId;
  return 0;
}


}  // extern "C"
