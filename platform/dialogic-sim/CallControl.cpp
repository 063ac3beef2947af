// The GlobalCall call requests: each is checked at once and completes later
// as an event on the line (EV_SYNC: before the return, with no event).
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include "AnalogSwitch.h"
#include "CallFlow.h"
#include "EventHub.h"
#include "GlobalCall.h"

using namespace qsim::dlg::detail;

namespace {

// Under the mutex: the call of a reference, or the thread's error set.
Call* callOf(Board& board, CRN crn, const char* function, std::string& line) {
  // The start check comes first, so before the library is started even an unknown reference gets
  // that error and not EGC_INVCRN.
  if (!gcStarted(board, function, std::to_string(crn))) return nullptr;
  // find() also fills in the line's name, the key callers use for board.calls.lines. The pointer
  // leads into that line's vector of calls and is good only until a call is added to or erased
  // from it.
  Call* call = board.calls.find(crn, &line);
  if (call == nullptr) gcFail(EGC_INVCRN, function, std::to_string(crn));
  return call;
}

// A fault armed for the request: refused (result GC_ERROR), or taken and its
// failure event posted; true when the request is to go no further.
bool faulted(Board& board, CallFlow& flow, const char* function, long linedev, long crn, int& result) {
  const Handle* handle = board.handle(linedev);
  const std::optional<qsim::dlg::Fault> fault = board.fault(function, handle->text);
  if (!fault) return false;
  // result is written only for a refusal. When a failure event is posted it keeps the caller's 0,
  // so the request returns success and the error arrives with the event. Callers therefore return
  // result as it stands whenever this function answers true.
  if (fault->failEvent == 0) result = gcFail(fault->error, function, handle->text, handle->ccLibId);
  else flow.postLine(linedev, fault->failEvent, Outcome{fault->error, 0, "injected fault"}, crn);
  return true;
}

using JournalFields = std::vector<std::pair<std::string, std::string>>;

// An address field up to its NUL; one without a NUL is not a text.
std::string addressText(const char* field) {
  // The search for the NUL is bounded by the field's size and comes before the string is built,
  // because building it from a field without a NUL would read on past the field's end.
  return std::memchr(field, '\0', GC_ADDRSIZE) == nullptr ? "<unterminated>" : std::string(field);
}

// side becomes the prefix of the field names, so the two addresses of one block stay apart in the
// journal, as in "destination.address" and "origination.address".
void journalAddress(JournalFields& fields, const std::string& side, const GCLIB_ADDRESS_BLK& address) {
  fields.emplace_back(side + ".address", addressText(address.address));
  fields.emplace_back(side + ".address_type", std::to_string(address.address_type));
  fields.emplace_back(side + ".address_plan", std::to_string(address.address_plan));
  fields.emplace_back(side + ".sub_address", addressText(address.sub_address));
  fields.emplace_back(side + ".sub_address_type", std::to_string(address.sub_address_type));
  fields.emplace_back(side + ".sub_address_plan", std::to_string(address.sub_address_plan));
}

// "set/parm=value" per record, in order; a four-octet value is a signed
// integer, a shorter one unsigned.
std::string extendedText(GC_PARM_BLKP block) {
  std::string text;
  // Passing null asks for the first record; after that the record just read leads to the next,
  // until null ends the walk.
  for (GC_PARM_DATAP data = gc_util_next_parm(block, nullptr); data != nullptr; data = gc_util_next_parm(block, data)) {
    long value = 0;
    if (data->value_size == sizeof(int32_t)) {
      int32_t signedValue = 0;
      std::memcpy(&signedValue, data->value_buf, sizeof signedValue);
      value = signedValue;
    } else {
      // The octets are stored lowest first, so the loop runs from the last to the first. For 0x34,
      // 0x12 the value is 0x12 after one step and 0x1234, or 4660, after two. A record of size 0
      // skips the loop and is written as 0.
      for (int octet = data->value_size - 1; octet >= 0; --octet) value = (value << 8) | data->value_buf[octet];
    }
    if (!text.empty()) text += ',';
    text += std::to_string(data->set_ID) + "/" + std::to_string(data->parm_ID) + "=" + std::to_string(value);
  }
  return text;
}

// What gc_MakeCall read of the block: both halves' presence, and every field
// of the generic half.
void journalMakeCallBlock(JournalFields& fields, const GC_MAKECALL_BLK* block) {
  // Both presence fields are written before the early return, so a call made without a block still
  // shows "0" for each half.
  fields.emplace_back("gclib", block != nullptr && block->gclib != nullptr ? "1" : "0");
  fields.emplace_back("cclib", block != nullptr && block->cclib != nullptr ? "1" : "0");
  // The generic half is read below only when it is there; without it the journal holds just the
  // two presence fields.
  if (block == nullptr || block->gclib == nullptr) return;
  const GCLIB_MAKECALL_BLK& generic = *block->gclib;
  journalAddress(fields, "destination", generic.destination);
  journalAddress(fields, "origination", generic.origination);
  fields.emplace_back("chan_info.medium_id", std::to_string(generic.chan_info.medium_id));
  fields.emplace_back("chan_info.medium_sel", std::to_string(generic.chan_info.medium_sel));
  fields.emplace_back("call_info.category", std::to_string(generic.call_info.category));
  fields.emplace_back("call_info.address_info", std::to_string(generic.call_info.address_info));
  fields.emplace_back("ext", extendedText(generic.ext_datap));
}

// The mode is compared as a whole value, so a mode with further bits set is refused as well.
bool validMode(unsigned long mode) { return mode == EV_ASYNC || mode == EV_SYNC; }

// gc_Extension asking a span's D channel up or down, on the span's D-channel
// line device; a channel the far end holds down stays down.
int setDLinkState(CallFlow& flow, Board& board, LINEDEV linedev, GC_PARM_BLKP block, unsigned long mode) {
  const Handle* handle = openLine(board, linedev, "gc_Extension");
  if (handle == nullptr) return GC_ERROR;
  // The request belongs to the span's own board device. A time slot's handle is open too, but it
  // is refused here as unsupported.
  const Device* device = board.device(handle->device);
  if (device == nullptr || device->type != TYPE_R4_DTI_BOARD)
    return gcFail(EGC_UNSUPPORTED, "gc_Extension", handle->text, handle->ccLibId);
  // The state has to be a four-octet record. One that is absent or of another size is not copied,
  // and asked keeps its 0 for the check below.
  const GC_PARM_DATAP state = gc_util_find_parm(block, GCIS_SET_DLINK, GCIS_PARM_DLINK_STATE);
  int32_t asked = 0;
  if (state != nullptr && state->value_size == sizeof asked) std::memcpy(&asked, state->value_buf, sizeof asked);
  // The service access point and the endpoint, when given, are one octet each.
  bool octets = true;
  // Only the size of these two is looked at; their values are neither used nor journalled.
  for (unsigned short parm : {GCIS_PARM_DLINK_SAPI, GCIS_PARM_DLINK_CES}) {
    const GC_PARM_DATAP data = gc_util_find_parm(block, GCIS_SET_DLINK, parm);
    octets = octets && (data == nullptr || data->value_size == 1);
  }
  // Bad arguments are refused before a fault is looked up, so an armed fault is met only by a
  // well-formed request.
  if ((asked != DATA_LINK_UP && asked != DATA_LINK_DOWN) || !octets || !validMode(mode))
    return gcFail(EGC_SIM_BADARG, "gc_Extension", handle->text, handle->ccLibId);
  // The request concerns a span and not a call, hence the call reference 0.
  if (int result = 0; faulted(board, flow, "gc_Extension", linedev, 0, result)) return result;
  record("gc_Extension", {{"linedev", std::to_string(linedev)}, {"ext", "SETDLINKSTATE"},
                          {"state", asked == DATA_LINK_UP ? "up" : "down"}});
  // The completion is posted ahead of the channel's change, so it comes before anything
  // setDChannel() posts for the span and its lines.
  if (mode == EV_ASYNC) flow.postLine(linedev, GCEV_EXTENSIONCMPLT);
  // Going down is carried out in either case, going up only when the span is not in dChannelHeld.
  // For a held span the request still returns 0 and still completes; the channel simply doesn't
  // change.
  if (asked == DATA_LINK_DOWN || board.calls.dChannelHeld.count(device->name) == 0)
    setDChannel(flow, device->name, asked == DATA_LINK_UP);
  return 0;
}

// The error names the call by its reference. The handle may be gone by now, and the library id is
// then given as 0. The failed result is handed back so that callers can return it directly.
int invalidState(const Call& call, const char* function, Board& board) {
  const Handle* handle = board.handle(call.linedev);
  return gcFail(EGC_INVSTATE, function, std::to_string(call.crn), handle == nullptr ? 0 : handle->ccLibId);
}

// A request on a call: the reference and the mode checked, then the work,
// which answers the request's result.
using CallWork = std::function<int(CallFlow&, Board&, const std::string& line, Call&)>;
// Runs work with the call looked up and the mode known to be valid. The reference is judged before
// the mode, so an unknown reference with a bad mode reports EGC_INVCRN. withCallFlow() stands in
// place of the lock the simpler requests take, so work must not lock the board's mutex itself. The
// lambda returns nothing; the outcome leaves through result.
int onCall(CRN crn, unsigned long mode, const char* function, const CallWork& work) {
  beginGcCall();
  // Declared outside the lambda, so it lives until withCallFlow() has returned.
  RequestScope request;
  int result = 0;
  withCallFlow([&](CallFlow& flow) {
    Board& board = Board::instance();
    std::string line;
    Call* call = callOf(board, crn, function, line);
    // Told as soon as the call is known, and so also for a request whose mode is refused next.
    if (call != nullptr) request.on(call->linedev, line);
    if (call == nullptr) result = GC_ERROR;
    else if (!validMode(mode)) result = gcFail(EGC_SIM_BADARG, function, std::to_string(crn));
    else result = work(flow, board, line, *call);
  });
  return result;
}

// A request on an open line, its mode checked.
using LineWork = std::function<int(CallFlow&, Board&, Handle&)>;
// The counterpart of onCall() for requests that name a line device. work gets the open handle,
// whose device name is the key into board.calls.lines. Since the mode has been checked, work need
// only compare it with EV_ASYNC to decide whether a completion event is due.
int onLine(LINEDEV linedev, unsigned long mode, const char* function, const LineWork& work) {
  beginGcCall();
  RequestScope request;
  int result = 0;
  withCallFlow([&](CallFlow& flow) {
    Board& board = Board::instance();
    Handle* handle = openLine(board, linedev, function);
    if (handle != nullptr) request.on(linedev, handle->device);
    if (handle == nullptr) result = GC_ERROR;
    else if (!validMode(mode)) result = gcFail(EGC_SIM_BADARG, function, handle->text, handle->ccLibId);
    else result = work(flow, board, *handle);
  });
  return result;
}

// The far end's options for a call: the make-call's policy, else the line's.
const Policy& farEndPolicy(Board& board, const std::string& line, const Call& call) {
  // An inbound call's own policy is not consulted here. The reference leads into the board's data,
  // so it is to be used while the board is locked and, for an outbound call, before the call is
  // erased.
  return call.outbound ? call.policy : board.calls.lines[line].policy;
}

// An analog line's hook follows its calls: off to answer, on to drop or reset.
void analogHook(Board& board, const std::string& line, long state) {
  // On a line of another kind this does nothing, so callers needn't ask what they are dealing
  // with.
  if (const Device* device = board.device(line); device != nullptr && device->kind == qsim::dlg::BoardKind::Analog)
    AnalogSwitch::instance().hook(line, state);
}

// A request on a call in one of the given states: the line's message and its completion.
int inboundStep(CRN crn, unsigned long mode, const char* function, std::initializer_list<long> from, long to,
                const char* message, long completion, const JournalFields& extra = {}) {
  // Shared by gc_CallAck, gc_AcceptCall and gc_AnswerCall, which differ in the states they start
  // from, the state they reach, the message and the event. The lambda may capture the arguments by
  // reference because onCall() runs it before returning.
  return onCall(crn, mode, function, [&](CallFlow& flow, Board& board, const std::string& line, Call& call) {
    // An outbound call is refused whatever its state. For an inbound one the list decides:
    // gc_AnswerCall takes a call in GCST_ACCEPTED, but a second answer finds GCST_CONNECTED and
    // gets EGC_INVSTATE.
    if (call.outbound || std::find(from.begin(), from.end(), call.state) == from.end())
      return invalidState(call, function, board);
    int result = 0;
    // A fault leaves before anything is changed, so the call keeps its state and timer and the
    // request can be made again.
    if (faulted(board, flow, function, call.linedev, crn, result)) return result;
    // Accepting or answering ends the wait that the timer guards. An acknowledgement, which leads
    // to GCST_PROCEEDING, leaves it running.
    if (to == GCST_CONNECTED || to == GCST_ACCEPTED) flow.cancelTimer(call);
    // The new state is set before the message and the event go out, so what reacts to them sees
    // the call already moved on.
    call.state = to;
    if (to == GCST_CONNECTED) analogHook(board, line, DX_OFFHOOK);
    flow.send(line, call, true, message);
    JournalFields fields{{"crn", std::to_string(crn)}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    record(function, std::move(fields));
    if (mode == EV_ASYNC) flow.post(call, completion);
    return 0;
  });
}

}  // namespace

extern "C" {

int gc_GetCallState(CRN crn, int* state) {
  beginGcCall();
  Board& board = Board::instance();
  // A query posts nothing and sends nothing, so the mutex is enough and no call flow is needed.
  std::lock_guard<std::mutex> guard(board.mutex());
  // As before calls existed: a missing answer first, and no start check.
  if (state == nullptr) return gcFail(EGC_SIM_BADARG, "gc_GetCallState", std::to_string(crn));
  const Call* call = board.calls.find(crn);
  if (call == nullptr) return gcFail(EGC_INVCRN, "gc_GetCallState", std::to_string(crn));
  *state = static_cast<int>(call->state);
  return 0;
}

// Marks the line as ready for calls and returns; no completion event is posted. The call
// reference, the wait block and the time-out are ignored. The mark stays until gc_ResetLineDev
// clears it, and asking again while it is set changes nothing.
int gc_WaitCall(LINEDEV linedev, CRN* /*crn*/, void* /*waitcall*/, int /*timeout*/, unsigned long mode) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* handle = openLine(board, linedev, "gc_WaitCall");
  if (handle == nullptr) return GC_ERROR;
  // Only the asynchronous form: a synchronous wait would block the caller's thread.
  if (mode != EV_ASYNC) return gcFail(EGC_SIM_BADARG, "gc_WaitCall", handle->text, handle->ccLibId);
  // An armed fault refuses the request at once, whatever its failure event, and the line is left
  // as it was.
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("gc_WaitCall", handle->text); fault)
    return gcFail(fault->error, "gc_WaitCall", handle->text, handle->ccLibId);
  board.calls.lines[handle->device].armed = true;
  record("gc_WaitCall", {{"linedev", std::to_string(linedev)}});
  return 0;
}

int gc_SetEvtMsk(LINEDEV linedev, unsigned long mask, int action) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* handle = openLine(board, linedev, "gc_SetEvtMsk");
  if (handle == nullptr) return GC_ERROR;
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("gc_SetEvtMsk", handle->text); fault)
    return gcFail(fault->error, "gc_SetEvtMsk", handle->text, handle->ccLibId);
  // A line used for the first time gets its entry here, with an empty mask.
  unsigned long& lineMask = board.calls.lines[handle->device].eventMask;
  // From a mask of 5, adding 2 gives 7 and then subtracting 1 gives 6, while setting 2 replaces
  // the lot. An unknown action fails and leaves the mask unchanged.
  switch (action) {
    case GCACT_SETMSK: lineMask = mask; break;
    case GCACT_ADDMSK: lineMask |= mask; break;
    case GCACT_SUBMSK: lineMask &= ~mask; break;
    default: return gcFail(EGC_SIM_BADARG, "gc_SetEvtMsk", handle->text, handle->ccLibId);
  }
  return 0;
}

int gc_CallAck(CRN crn, GC_CALLACK_BLK* block, unsigned long mode) {
  // The block has to be checked before inboundStep() is called, because its fields are read to
  // build the arguments. This refusal never reaches onCall(), so it begins the request itself.
  if (block == nullptr || (block->type != GCACK_SERVICE_ISDN && block->type != GCACK_SERVICE_PROC)) {
    beginGcCall();
    return gcFail(EGC_SIM_BADARG, "gc_CallAck", std::to_string(crn));
  }
  // This is the one step that also takes a call in GCST_DETECTED; accepting and answering need the
  // call to have been offered.
  return inboundStep(crn, mode, "gc_CallAck", {GCST_OFFERED, GCST_DETECTED}, GCST_PROCEEDING, "CALL PROCEEDING",
                     GCEV_ACKCALL,
                     {{"type", std::to_string(block->type)}, {"acceptance", std::to_string(block->isdn.acceptance)}});
}

int gc_AcceptCall(CRN crn, int rings, unsigned long mode) {
  // GCST_ACCEPTED is not among the starting states, so a second accept is refused. The number of
  // rings is journalled and has no other effect.
  return inboundStep(crn, mode, "gc_AcceptCall", {GCST_OFFERED, GCST_PROCEEDING}, GCST_ACCEPTED, "ALERTING",
                     GCEV_ACCEPT, {{"rings", std::to_string(rings)}});
}

int gc_AnswerCall(CRN crn, int /*rings*/, unsigned long mode) {
  // Acknowledging and accepting are optional: a call can be answered straight from GCST_OFFERED or
  // after either step.
  return inboundStep(crn, mode, "gc_AnswerCall", {GCST_OFFERED, GCST_PROCEEDING, GCST_ACCEPTED}, GCST_CONNECTED,
                     "CONNECT", GCEV_ANSWERED);
}

// Places a call in three parts: the checks, the new Call with its SETUP, and the far end's answer,
// which answerSetup() arranges. It doesn't use onLine() because EV_SYNC is refused here. On
// success, and also when an injected failure event is posted, *crn holds the new reference; a
// refusal leaves it alone.
int gc_MakeCall(LINEDEV linedev, CRN* crn, const char* number, GC_MAKECALL_BLK* block, int timeout,
                unsigned long mode) {
  beginGcCall();
  RequestScope request;
  int result = 0;
  withCallFlow([&](CallFlow& flow) {
    Board& board = Board::instance();
    Handle* handle = openLine(board, linedev, "gc_MakeCall");
    if (handle == nullptr) {
      result = GC_ERROR;
      return;
    }
    request.on(linedev, handle->device);
    // The null tests come first so that strlen() isn't given a null pointer. A number of 32
    // characters passes and one of 33 is refused; a time-out of 0 is allowed and means none.
    if (crn == nullptr || number == nullptr || std::strlen(number) > kMaxNumber || timeout < 0 || mode != EV_ASYNC) {
      result = gcFail(EGC_SIM_BADARG, "gc_MakeCall", handle->text, handle->ccLibId);
      return;
    }
    LineCalls& calls = board.calls.lines[handle->device];
    // A call that was dropped but not yet released is GCST_IDLE and doesn't keep the line busy, so
    // a line can hold several calls for a while. An inbound call in GCST_OFFERED gives EGC_GLARE;
    // an outbound call in progress, or a disconnected one not yet dropped, gives EGC_INVSTATE.
    for (const Call& call : calls.calls) {
      if (call.state == GCST_IDLE) continue;
      // An offer on the line: both ends seized it at once.
      const int error = !call.outbound && call.state != GCST_DISCONNECTED ? EGC_GLARE : EGC_INVSTATE;
      result = gcFail(error, "gc_MakeCall", handle->text, handle->ccLibId);
      return;
    }
    // The reference is taken from a counter shared by all lines that starts at 0x101, so the first
    // call is 257 and the next 258. The line's calling number is copied, and changing it later
    // doesn't touch this call.
    Call call{.crn = board.calls.nextCrn++, .linedev = linedev, .outbound = true, .state = GCST_DIALING,
              .ani = calls.callingNumber, .dnis = number};
    if (const std::optional<qsim::dlg::Fault> fault = board.fault("gc_MakeCall", handle->text); fault) {
      if (fault->failEvent == 0) {
        // The reference goes back to the counter. That works because the board is still locked and
        // no other call can have taken a number in between.
        --board.calls.nextCrn;
        result = gcFail(fault->error, "gc_MakeCall", handle->text, handle->ccLibId);
        return;
      }
      // Taken, then failed before any SETUP left.
      call.state = GCST_DISCONNECTED;
      *crn = call.crn;
      // The failed call is kept, so the application can drop and release it by its reference as
      // usual. As it is already GCST_DISCONNECTED, gc_DropCall sends no DISCONNECT for it.
      calls.calls.push_back(call);
      flow.postLine(linedev, fault->failEvent, Outcome{fault->error, 0, "injected fault"}, call.crn);
      return;
    }
    *crn = call.crn;
    calls.calls.push_back(call);
    // From here on the stored call is used and not the local one, which is a separate copy: a
    // timer or state set on that would be lost.
    Call& placed = calls.calls.back();
    flow.send(handle->device, placed, true, "SETUP", {0x04, 0x03, 0x80, 0x90, 0xa2});
    // This marks the SETUP just sent, which is the last message on the wire at this point, so
    // nothing may be sent between the two lines.
    board.calls.wire.back().makeCallBlock = block != nullptr;
    JournalFields fields{{"linedev", std::to_string(linedev)}, {"crn", std::to_string(placed.crn)},
                         {"number", number}, {"timeout", std::to_string(timeout)}};
    journalMakeCallBlock(fields, block);
    // A PDK protocol's own block (CAS or analog lines) starts with its flags word.
    if (const Device* device = board.device(handle->device);
        block != nullptr && block->cclib != nullptr && device != nullptr &&
        (device->protocol == "CAS" || device->kind == qsim::dlg::BoardKind::Analog)) {
      // Copied rather than read through a cast, because the block is declared as another type. On
      // other lines the journal shows only whether this half was there.
      uint32_t flags = 0;
      std::memcpy(&flags, block->cclib, sizeof flags);
      fields.emplace_back("cclib.flags", std::to_string(flags));
    }
    record("gc_MakeCall", std::move(fields));
    // The time-out is in seconds and the clock counts milliseconds: 30 becomes 30000. The LL keeps
    // a large time-out from overflowing an int. The action is tied to the call reference and is
    // given the call when it runs, since the vector may have moved its calls by then.
    if (timeout > 0)
      placed.timer = flow.later(timeout * 1000LL, placed.crn, [](CallFlow& f, const std::string& name, Call& target) {
        // The action has fired, so its id is cleared and a later cancelTimer() has no stale one to
        // act on.
        target.timer = 0;
        // A call that was answered or cleared in the meantime is left as it is.
        if (target.state == GCST_CONNECTED || target.state == GCST_DISCONNECTED) return;
        f.send(name, target, true, "DISCONNECT", causeIe(102, 0));
        target.state = GCST_DISCONNECTED;
        f.post(target, GCEV_DISCONNECTED, Outcome{GCRV_TIMEOUT, 0, "no answer within the make-call time-out"});
      });
    // Comes last, so the far end's answer finds the call stored, its timer set and the SETUP
    // already on the wire.
    flow.answerSetup(handle->device, placed);
  });
  return result;
}

int gc_DropCall(CRN crn, int cause, unsigned long mode) {
  return onCall(crn, mode, "gc_DropCall", [&](CallFlow& flow, Board& board, const std::string& line, Call& call) {
    // Cause values have seven bits and 0 is not taken: 1 and 127 pass, 0 and 128 are refused.
    if (cause < 1 || cause > 127) return gcFail(EGC_SIM_BADARG, "gc_DropCall", std::to_string(crn));
    // An inbound call in GCST_OFFERED or GCST_ACCEPTED counts as unanswered, an outbound one
    // doesn't. It matters only while refuseDropUnanswered is set; otherwise such a call can be
    // dropped, which rejects it.
    const bool unanswered = !call.outbound && call.state != GCST_CONNECTED && call.state != GCST_DISCONNECTED;
    if (call.state == GCST_IDLE || (unanswered && board.calls.refuseDropUnanswered))
      return invalidState(call, "gc_DropCall", board);
    int result = 0;
    if (faulted(board, flow, "gc_DropCall", call.linedev, crn, result)) return result;
    // Without this the make-call time-out could still fire for a call that has been dropped.
    flow.cancelTimer(call);
    // A call the far end already cleared needs no DISCONNECT of ours.
    if (call.state != GCST_DISCONNECTED) flow.send(line, call, true, "DISCONNECT", causeIe(cause, 0));
    // Set after the DISCONNECT test above, which needs the old state. The call stays in the line's
    // list as GCST_IDLE, and its reference stays valid until gc_ReleaseCallEx; a second drop is
    // refused.
    call.state = GCST_IDLE;
    analogHook(board, line, DX_ONHOOK);
    record("gc_DropCall", {{"crn", std::to_string(crn)}, {"cause", std::to_string(cause)}});
    if (mode == EV_ASYNC) flow.post(call, GCEV_DROPCALL);
    return 0;
  });
}

// The last step of a call's life: it must have been dropped first, and afterwards its reference is
// unknown and gives EGC_INVCRN.
int gc_ReleaseCallEx(CRN crn, unsigned long mode) {
  return onCall(crn, mode, "gc_ReleaseCallEx", [&](CallFlow& flow, Board& board, const std::string& line, Call& call) {
    // A call handed over by a blind transfer has nothing left to drop.
    if (call.state != GCST_IDLE && !(call.transferred && call.state == GCST_DISCONNECTED))
      return invalidState(call, "gc_ReleaseCallEx", board);
    int result = 0;
    if (faulted(board, flow, "gc_ReleaseCallEx", call.linedev, crn, result)) return result;
    // A copy is needed because the erase below destroys the original, while the message and the
    // event still have to name the call.
    const Call released = call;
    std::vector<Call>& calls = board.calls.lines[line].calls;
    // The call is an element of this very vector, so the distance from its start is the index: the
    // third call gives 2. After the erase the reference named call no longer stands for this call
    // and must not be used.
    calls.erase(calls.begin() + (&call - calls.data()));
    flow.send(line, released, true, "RELEASE COMPLETE");
    record("gc_ReleaseCallEx", {{"crn", std::to_string(crn)}});
    if (mode == EV_ASYNC) flow.post(released, GCEV_RELEASECALL);
    return 0;
  });
}

// Brings a line back to having no calls, whatever they were doing. The other settings of the line,
// such as its event mask, service state and attached voice device, are kept.
int gc_ResetLineDev(LINEDEV linedev, unsigned long mode) {
  return onLine(linedev, mode, "gc_ResetLineDev", [&](CallFlow& flow, Board& board, Handle& handle) {
    int result = 0;
    if (faulted(board, flow, "gc_ResetLineDev", linedev, 0, result)) return result;
    LineCalls& calls = board.calls.lines[handle.device];
    // Timers are cancelled for every call, or they would run on for calls that are gone. A
    // DISCONNECT goes out only for calls that neither side has cleared yet.
    for (Call& call : calls.calls) {
      flow.cancelTimer(call);
      if (call.state != GCST_IDLE && call.state != GCST_DISCONNECTED)
        flow.send(handle.device, call, true, "DISCONNECT", causeIe(41, 0));
    }
    // The calls go without a RELEASE COMPLETE or events of their own; the application gets the
    // line's single completion, and the old references become unknown.
    calls.calls.clear();
    // The line takes part in inbound calls again after a new gc_WaitCall.
    calls.armed = false;
    analogHook(board, handle.device, DX_ONHOOK);
    record("gc_ResetLineDev", {{"linedev", std::to_string(linedev)}});
    if (mode == EV_ASYNC) flow.postLine(linedev, GCEV_RESETLINEDEV);
    return 0;
  });
}

int gc_SetChanState(LINEDEV linedev, int state, unsigned long mode) {
  return onLine(linedev, mode, "gc_SetChanState", [&](CallFlow& flow, Board& board, Handle& handle) {
    if (state != GCLS_INSERVICE && state != GCLS_OUT_OF_SERVICE && state != GCLS_MAINTENANCE)
      return gcFail(EGC_SIM_BADARG, "gc_SetChanState", handle.text, handle.ccLibId);
    LineCalls& calls = board.calls.lines[handle.device];
    // An offer that hasn't been acknowledged, accepted or answered blocks the change. Calls in
    // other states don't, and they are left untouched.
    for (const Call& call : calls.calls)
      if (call.state == GCST_OFFERED || call.state == GCST_DETECTED)
        return gcFail(EGC_INVSTATE, "gc_SetChanState", handle.text, handle.ccLibId);
    int result = 0;
    if (faulted(board, flow, "gc_SetChanState", linedev, 0, result)) return result;
    // Maintenance counts as out of service too; only the journal keeps the two apart.
    calls.outOfService = state != GCLS_INSERVICE;
    record("gc_SetChanState", {{"linedev", std::to_string(linedev)}, {"state", std::to_string(state)}});
    if (mode == EV_ASYNC) flow.postLine(linedev, GCEV_SETCHANSTATE);
    return 0;
  });
}

// Has neither a mode nor a completion event: the result tells whether the message went out.
int gc_SndMsg(LINEDEV linedev, CRN crn, int type, GC_IE_BLK* block) {
  beginGcCall();
  int result = 0;
  withCallFlow([&](CallFlow& flow) {
    Board& board = Board::instance();
    Handle* handle = openLine(board, linedev, "gc_SndMsg");
    std::string line;
    // The reference is looked up only when the line is open, so the error of a bad line device
    // isn't replaced by one about the call.
    Call* call = handle == nullptr ? nullptr : callOf(board, crn, "gc_SndMsg", line);
    if (call == nullptr) {
      result = GC_ERROR;
      return;
    }
    const IE_BLK* ies = block == nullptr ? nullptr : block->cclib;
    // The call must belong to the line named, not just exist. The length is bounded here because
    // the copy below relies on it; 0 and MAXLEN_IEDATA both pass, and a block without elements is
    // allowed.
    if (call->linedev != linedev || (type != SndMsg_Progress && type != SndMsg_Facility) ||
        (ies != nullptr && (ies->length < 0 || ies->length > MAXLEN_IEDATA))) {
      result = gcFail(EGC_SIM_BADARG, "gc_SndMsg", handle->text, handle->ccLibId);
      return;
    }
    if (call->state == GCST_IDLE || call->state == GCST_DISCONNECTED) {
      result = invalidState(*call, "gc_SndMsg", board);
      return;
    }
    std::vector<uint8_t> octets;
    if (ies != nullptr) octets.assign(ies->data, ies->data + ies->length);
    const bool facility = type == SndMsg_Facility;
    // Our message goes out before the far end's reply is played, so the wire shows them in that
    // order.
    flow.send(line, *call, true, facility ? "FACILITY" : "PROGRESS", octets);
    record("gc_SndMsg", {{"crn", std::to_string(crn)}, {"type", std::to_string(type)}});
    // The far end answers a FACILITY when its policy says how.
    if (facility && call->policy.repliesToFacility)
      flow.farEndStep(line, *call, PolicyStep{.event = "facility", .arguments = {{"ies", call->policy.facilityHex}}});
  });
  return result;
}

int gc_BlindTransfer(CRN crn, const char* number, GC_MAKECALL_BLK* /*block*/, int /*timeout*/, unsigned long mode) {
  return onCall(crn, mode, "gc_BlindTransfer", [&](CallFlow& flow, Board& board, const std::string& line, Call& call) {
    const Handle* handle = board.handle(call.linedev);
    // ISDN lines have no blind transfer here, whether the handle's library or the device's
    // protocol says so. This comes before the number and the state are looked at.
    if (handle->ccLibId == GC_ISDN_LIB || (board.device(line) != nullptr && board.device(line)->protocol == "ISDN"))
      return gcFail(EGC_UNSUPPORTED, "gc_BlindTransfer", handle->text, handle->ccLibId);
    if (number == nullptr || *number == '\0' || std::strlen(number) > kMaxNumber)
      return gcFail(EGC_SIM_BADARG, "gc_BlindTransfer", handle->text, handle->ccLibId);
    if (call.state != GCST_CONNECTED) return invalidState(call, "gc_BlindTransfer", board);
    record("gc_BlindTransfer", {{"crn", std::to_string(crn)}, {"number", number}});
    // The request succeeds, but no event follows and the call stays connected, so an application
    // can be tested on a transfer that gets no answer.
    if (farEndPolicy(board, line, call).transferPending) return 0;
    // A failed transfer is reported by event, while the request itself returns 0. The call stays
    // GCST_CONNECTED and can be used further.
    if (farEndPolicy(board, line, call).transferFails) {
      flow.post(call, GCEV_TASKFAIL, Outcome{GCRV_PROTOCOL, 0, "far end: transfer failed"});
      return 0;
    }
    // The far end takes the call over, then clears the line's side.
    flow.post(call, GCEV_BLINDTRANSFER);
    AnalogSwitch::instance().state(line).view.push_back(std::string("transferred to ") + number);
    // The mark lets gc_ReleaseCallEx take the call once it is GCST_DISCONNECTED, without a
    // gc_DropCall first. It is set before the far end clears, so it is in place when the
    // application hears of that.
    call.transferred = true;
    flow.farEndClears(line, call, 16);
    return 0;
  });
}

int gc_HoldCall(CRN crn, unsigned long mode) {
  return onCall(crn, mode, "gc_HoldCall", [&](CallFlow& flow, Board& board, const std::string& line, Call& call) {
    const Handle* handle = board.handle(call.linedev);
    // "yes", the default, grants the hold; "unsupported" refuses the request at once, even before
    // the call's state is checked; another text makes the far end reject it.
    const std::string& hold = farEndPolicy(board, line, call).hold;
    if (hold == "unsupported") return gcFail(EGC_UNSUPPORTED, "gc_HoldCall", handle->text, handle->ccLibId);
    if (call.state != GCST_CONNECTED) return invalidState(call, "gc_HoldCall", board);
    record("gc_HoldCall", {{"crn", std::to_string(crn)}, {"answer", hold}});
    // A rejected hold leaves the call GCST_CONNECTED, so it needs no gc_RetrieveCall.
    if (hold == "yes") call.state = GCST_ONHOLD;
    flow.post(call, hold == "yes" ? GCEV_HOLDACK : GCEV_HOLDREJ);
    return 0;
  });
}

int gc_RetrieveCall(CRN crn, unsigned long mode) {
  return onCall(crn, mode, "gc_RetrieveCall", [&](CallFlow& flow, Board& board, const std::string&, Call& call) {
    // Only a held call can be retrieved. The far end has no say in it: unlike gc_HoldCall, this
    // looks at no policy.
    if (call.state != GCST_ONHOLD) return invalidState(call, "gc_RetrieveCall", board);
    record("gc_RetrieveCall", {{"crn", std::to_string(crn)}});
    call.state = GCST_CONNECTED;
    flow.post(call, GCEV_RETRIEVEACK);
    return 0;
  });
}

int gc_GetCallInfo(CRN crn, int item, char* value) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  std::string line;
  const Call* call = callOf(board, crn, "gc_GetCallInfo", line);
  if (call == nullptr) return GC_ERROR;
  // CONNECT_TYPE is the one item served. A missing buffer gets the same EGC_UNSUPPORTED as an
  // unknown item. The answer is a single char and not a text, so no NUL follows it.
  if (value == nullptr || item != CONNECT_TYPE) return gcFail(EGC_UNSUPPORTED, "gc_GetCallInfo", std::to_string(crn));
  *value = static_cast<char>(call->connectType);
  return 0;
}

namespace {

// Serves both number queries; the pointer to member picks which of the call's texts is copied.
int callNumber(CRN crn, char* out, std::string Call::*member, const char* function) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  std::string line;
  const Call* call = callOf(board, crn, function, line);
  if (call == nullptr) return GC_ERROR;
  if (out == nullptr) return gcFail(EGC_SIM_BADARG, function, std::to_string(crn));
  const std::string& number = call->*member;
  // The extra one takes the closing NUL along. The buffer's size isn't passed in, so the caller
  // must leave room for it: a number of 32 characters takes 33 bytes. A call without the number
  // gives an empty text.
  std::memcpy(out, number.c_str(), number.size() + 1);
  return 0;
}

}  // namespace

// For an outbound call this is the line's calling number as it stood when the call was made.
int gc_GetANI(CRN crn, char* ani) { return callNumber(crn, ani, &Call::ani, "gc_GetANI"); }

// For an outbound call this is the number given to gc_MakeCall.
int gc_GetDNIS(CRN crn, char* dnis) { return callNumber(crn, dnis, &Call::dnis, "gc_GetDNIS"); }

int gc_SetCallingNum(LINEDEV linedev, const char* number) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* handle = openLine(board, linedev, "gc_SetCallingNum");
  if (handle == nullptr) return GC_ERROR;
  if (number == nullptr || std::strlen(number) > kMaxNumber)
    return gcFail(EGC_SIM_BADARG, "gc_SetCallingNum", handle->text, handle->ccLibId);
  LineCalls& calls = board.calls.lines[handle->device];
  // Applies to calls made from now on, since gc_MakeCall copies it into the call. An empty text is
  // accepted and removes the number.
  calls.callingNumber = number;
  calls.callingNumberOnce = !board.calls.callingNumPersists;
  record("gc_SetCallingNum", {{"linedev", std::to_string(linedev)}, {"number", number}});
  return 0;
}

// Answers the value set for the call, or, while netCrv is negative, the low 15 bits of its
// reference: 0x101 gives 257 and 0x8001 gives 1.
int gc_GetNetCRV(CRN crn, int* crv) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  std::string line;
  const Call* call = callOf(board, crn, "gc_GetNetCRV", line);
  if (call == nullptr) return GC_ERROR;
  // A protocol without the service refuses, as NetCRV support left off does.
  const Handle* handle = board.handle(call->linedev);
  // The call can outlive its handle, in which case the line's name is used to look up the fault.
  const std::string device = handle == nullptr ? line : handle->text;
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("gc_GetNetCRV", device))
    return gcFail(fault->error, "gc_GetNetCRV", std::to_string(crn));
  if (crv == nullptr) return gcFail(EGC_SIM_BADARG, "gc_GetNetCRV", std::to_string(crn));
  *crv = call->netCrv >= 0 ? call->netCrv : static_cast<int>(call->crn & 0x7FFF);
  return 0;
}

int gc_SetParm(LINEDEV linedev, int parm, GC_PARM value) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* handle = openLine(board, linedev, "gc_SetParm");
  if (handle == nullptr) return GC_ERROR;
  // The buffer that keeps a message's elements for gc_GetSigInfo.
  if (parm == RECEIVE_INFO_BUF) {
    // The size is checked and journalled but not kept, so it limits nothing later on.
    if (value.intvalue < 1 || value.intvalue > MAXLEN_IEDATA)
      return gcFail(EGC_SIM_BADARG, "gc_SetParm", handle->text, handle->ccLibId);
    record("gc_SetParm", {{"linedev", std::to_string(linedev)}, {"receiveinfobuf", std::to_string(value.intvalue)}});
    return 0;
  }
  // The value is a union, and which member counts depends on the parameter; shortvalue is looked
  // at only once the parameter is known to be GCPR_MEDIADETECT. A value other than 0 or 1 is
  // reported as unsupported.
  if (parm != GCPR_MEDIADETECT || (value.shortvalue != 0 && value.shortvalue != 1))
    return gcFail(EGC_UNSUPPORTED, "gc_SetParm", handle->text, handle->ccLibId);
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("gc_SetParm", handle->text); fault)
    return gcFail(fault->error, "gc_SetParm", handle->text, handle->ccLibId);
  board.calls.lines[handle->device].mediaDetect = value.shortvalue == 1;
  record("gc_SetParm", {{"linedev", std::to_string(linedev)}, {"mediadetect", std::to_string(value.shortvalue)}});
  return 0;
}

// Two extensions are served, told apart by target and extension together. id is a line device for
// the D-channel request and a call reference for the progress indication.
int gc_Extension(int target, long id, unsigned char extension, GC_PARM_BLKP block, GC_PARM_BLKP* returned,
                 unsigned long mode) {
  beginGcCall();
  int result = 0;
  withCallFlow([&](CallFlow& flow) {
    Board& board = Board::instance();
    std::string line;
    // Cleared before anything else, so the caller finds null there after a refusal as well as
    // after success.
    if (returned != nullptr) *returned = nullptr;
    if (target == GCTGT_GCLIB_CHAN && extension == GCIS_EXID_SETDLINKSTATE) {
      result = setDLinkState(flow, board, id, block, mode);
      return;
    }
    if (target != GCTGT_GCLIB_CRN || extension != GCIS_EXID_CALLPROGRESS) {
      result = gcFail(EGC_UNSUPPORTED, "gc_Extension", std::to_string(id));
      return;
    }
    Call* call = callOf(board, id, "gc_Extension", line);
    if (call == nullptr) {
      result = GC_ERROR;
      return;
    }
    const GC_PARM_DATAP indicator = gc_util_find_parm(block, GCIS_SET_CALLPROGRESS, GCIS_PARM_CALLPROGRESS_INDICATOR);
    // The description is held in four octets, so a longer record is refused before it is copied.
    if (indicator == nullptr || indicator->value_size == 0 || indicator->value_size > 4 || !validMode(mode)) {
      result = gcFail(EGC_SIM_BADARG, "gc_Extension", std::to_string(id));
      return;
    }
    if (call->state == GCST_IDLE || call->state == GCST_DISCONNECTED) {
      result = invalidState(*call, "gc_Extension", board);
      return;
    }
    // Starts at zero because the record may be shorter than four octets; those it doesn't fill
    // have to be 0.
    uint32_t description = 0;
    std::memcpy(&description, indicator->value_buf, indicator->value_size);
    // The last octet takes the description's low seven bits and has its top bit set: a one-octet
    // record of 8 gives 0x88.
    flow.send(line, *call, true, "PROGRESS", {0x1e, 0x02, 0x80, static_cast<uint8_t>(0x80 | (description & 0x7f))});
    if (mode == EV_ASYNC) flow.post(*call, GCEV_EXTENSIONCMPLT);
  });
  return result;
}

namespace {

// gc_AttachResource and gc_Detach: the voice device a line lends its calls.
int attachment(LINEDEV linedev, int voiceHandle, unsigned long mode, bool attach) {
  const char* function = attach ? "gc_AttachResource" : "gc_Detach";
  return onLine(linedev, mode, function, [&](CallFlow& flow, Board& board, Handle& handle) {
    const Handle* voice = board.handle(voiceHandle);
    // The voice device must be an open handle. SRL_DEVICE is excluded by name, as it stands for no
    // voice channel.
    if (voice == nullptr || voiceHandle == SRL_DEVICE) return gcFail(EGC_SIM_BADARG, function, handle.text, handle.ccLibId);
    if (int result = 0; faulted(board, flow, function, linedev, 0, result)) return result;
    // 0 means that nothing is attached. Attaching handle 7 to a free line stores 7, and attaching
    // again gives EGC_INVSTATE. Detaching 9 then fails the same way, while detaching 7 brings the
    // line back to 0.
    int& attached = board.calls.lines[handle.device].attachedVoice;
    // Only the channel attached can be detached; only a free line takes one.
    if (attach ? attached != 0 : attached != voiceHandle) return gcFail(EGC_INVSTATE, function, handle.text, handle.ccLibId);
    attached = attach ? voiceHandle : 0;
    record(function, {{"linedev", std::to_string(linedev)}, {"voice", std::to_string(voiceHandle)}});
    if (mode == EV_ASYNC) flow.postLine(linedev, attach ? GCEV_ATTACH : GCEV_DETACH);
    return 0;
  });
}

}  // namespace

int gc_AttachResource(LINEDEV linedev, int voiceHandle, void* /*mediaInfo*/, void* /*rfu*/, int type,
                      unsigned long mode) {
  // The type is judged before the line is looked up, so a wrong type is reported even for an
  // unknown line device. attachment() isn't reached then, hence the separate beginGcCall().
  if (type != GC_VOICEDEVICE) {
    beginGcCall();
    return gcFail(EGC_UNSUPPORTED, "gc_AttachResource", std::to_string(linedev));
  }
  return attachment(linedev, voiceHandle, mode, true);
}

int gc_Detach(LINEDEV linedev, int voiceHandle, unsigned long mode) {
  return attachment(linedev, voiceHandle, mode, false);
}

// Checks that the file can be read and that its lines have the right form; the parameters
// themselves are not stored or applied. The first bad line ends the check. message is written only
// on failures found here with the file, not when the line device is refused.
int gc_LoadDxParm(LINEDEV linedev, const char* path, char* message, int size) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* handle = openLine(board, linedev, "gc_LoadDxParm");
  if (handle == nullptr) return GC_ERROR;
  const auto reason = [&](const std::string& text) {
    if (message != nullptr && size > 0) {
      // One byte is kept for the NUL: a size of 10 takes at most nine characters, and a size of 1
      // gives an empty text.
      const size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
      std::memcpy(message, text.data(), length);
      message[length] = '\0';
    }
    return gcFail(EGC_SIM_BADARG, "gc_LoadDxParm", handle->text, handle->ccLibId);
  };
  if (path == nullptr) return reason("no file named");
  std::ifstream in(path);
  if (!in) return reason(std::string("cannot open ") + path);
  std::string text;
  // Skipped lines are counted too, so the number in the message is the one an editor shows.
  for (int number = 1; std::getline(in, text); ++number) {
    // The carriage return is among the blanks so that an empty line of a file with CRLF endings is
    // skipped and not refused.
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos || text[start] == '#' || text[start] == ';') continue;
    std::string line = text.substr(start);
    // With the sign turned into a blank, "a=5" and "a 5" read the same.
    std::replace(line.begin(), line.end(), '=', ' ');
    std::istringstream words(line);
    std::string name, value;
    words >> name >> value;
    // A name alone, as in "a" or "a=", leaves value empty and is refused. Words after the second
    // are not looked at.
    if (name.empty() || value.empty()) return reason(std::string(path) + ":" + std::to_string(number) + ": expected a name and a value");
  }
  record("gc_LoadDxParm", {{"linedev", std::to_string(linedev)}, {"file", path}});
  return 0;
}

int gc_SetAlarmNotifyAll(LINEDEV linedev, int source, int notify) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* handle = openLine(board, linedev, "gc_SetAlarmNotifyAll");
  if (handle == nullptr) return GC_ERROR;
  if (notify != ALARM_NOTIFY && notify != ALARM_NONOTIFY)
    return gcFail(EGC_SIM_BADARG, "gc_SetAlarmNotifyAll", handle->text, handle->ccLibId);
  if (const std::optional<qsim::dlg::Fault> fault = board.fault("gc_SetAlarmNotifyAll", handle->text); fault)
    return gcFail(fault->error, "gc_SetAlarmNotifyAll", handle->text, handle->ccLibId);
  // One flag serves the whole line: the source is journalled but doesn't select anything, so the
  // latest call decides for all of them.
  board.calls.lines[handle->device].alarmNotify = notify == ALARM_NOTIFY;
  record("gc_SetAlarmNotifyAll",
         {{"linedev", std::to_string(linedev)}, {"source", std::to_string(source)}, {"notify", std::to_string(notify)}});
  return 0;
}

// The answer belongs to the span and not to the line: a time slot's name is cut at its last "T",
// so "dtiB1T5" asks about "dtiB1". A span that isn't listed in dChannelDown counts as up.
int gc_GetLineDevState(LINEDEV linedev, int type, int* state) {
  beginGcCall();
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  Handle* handle = openLine(board, linedev, "gc_GetLineDevState");
  if (handle == nullptr) return GC_ERROR;
  if (state == nullptr || type != GCGLS_DCHANNEL)
    return gcFail(EGC_SIM_BADARG, "gc_GetLineDevState", handle->text, handle->ccLibId);
  const Device* device = board.device(handle->device);
  // The D channel is known for ISDN devices only; others are refused rather than reported as down.
  if (device == nullptr || device->protocol != "ISDN")
    return gcFail(EGC_UNSUPPORTED, "gc_GetLineDevState", handle->text, handle->ccLibId);
  // A time slot's span is its name up to the "T".
  const std::string span = device->isBoard ? device->name : device->name.substr(0, device->name.rfind('T'));
  *state = board.calls.dChannelDown.count(span) != 0 ? DATA_LINK_DOWN : DATA_LINK_UP;
  return 0;
}

}  // extern "C"
