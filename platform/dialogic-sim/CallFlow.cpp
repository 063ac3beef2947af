/*
 * Plays the network side of simulated calls: it offers incoming calls, answers or clears outgoing
 * ones by a policy, joins two looped spans, and turns each step into wire messages and events. An
 * outgoing call goes through answerSetup, which picks the policy and schedules its steps with
 * later; when a timer fires, farEndStep or analysisFails changes the call's state and posts the
 * event. An incoming call starts in offer. The work runs inside withCallFlow, which holds the
 * board mutex and delivers the collected events after letting it go. Timers carry a call reference
 * number, not a pointer, and look the call up again when they run.
 */
#include "CallFlow.h"

#include <algorithm>
#include <cctype>

#include "AnalogSwitch.h"
#include "EventHub.h"
#include "GlobalCall.h"
#include "simmedia/Simulation.h"

namespace qsim::dlg::detail {
namespace {

// Forwards what a time slot listens to onto another's transmit slot.
class Relay : public qsim::Listener {
public:
  // `device` is the transmitter of the slot `to`.
  Relay(uint32_t to, uint32_t device) : m_to(to), m_device(device) {}
  // The incoming slot number is ignored: whatever arrives goes out on the one slot fixed at
  // construction, under the device that claimed it.
  void frame(uint32_t, const qsim::Frame& frame) override {
    Simulation::instance().bus().write(m_to, m_device, frame);
  }
  void signal(uint32_t, const qsim::Signal& signal) override {
    Simulation::instance().bus().post(m_to, m_device, signal);
  }

private:
  uint32_t m_to;
  uint32_t m_device;
};

const char* causeText(int cause) {
  switch (cause) {
    case 1: return "Unallocated (unassigned) number";
    case 16: return "Normal call clearing";
    case 17: return "User busy";
    case 18: return "No user responding";
    case 19: return "No answer from user (user alerted)";
    case 21: return "Call rejected";
    case 31: return "Normal, unspecified";
    case 34: return "No circuit/channel available";
    case 41: return "Temporary failure";
    case 42: return "Switching equipment congestion";
    case 44: return "Requested circuit/channel not available";
    case 102: return "Recovery on timer expiry";
    default: return "Unspecified cause";
  }
}

// Causes without a case here, such as 41 and 44, end up as GCRV_CCLIBSPECIFIC even though
// causeText has a text for them.
int resultOfCause(int cause) {
  switch (cause) {
    case 16: case 31: return GCRV_NORMAL;
    case 17: return GCRV_BUSY;
    case 18: case 19: return GCRV_NOANSWER;
    case 1: return GCRV_UNALLOCATED;
    case 34: case 42: return GCRV_CONGESTION;
    case 21: return GCRV_REJECT;
    case 102: return GCRV_TIMEOUT;
    default: return GCRV_CCLIBSPECIFIC;
  }
}

// The match is exact and case-sensitive. An empty or unlisted name gives UNKNOWN_CONNECT, which is
// how an answer without any type or analysis finding is reported.
long connectTypeOf(const std::string& name) {
  static const std::map<std::string, long> types = {{"NOTENABLED", 0}, {"CAD", 1}, {"LPC", 2}, {"PVD", 3},
                                                    {"PAMD", 4}, {"INPROGRESS", 6}, {"DISCARDED", 7},
                                                    {"UNKNOWN", 8}, {"FAX1", 9}, {"FAX2", 10}};
  const auto found = types.find(name);
  return found == types.end() ? UNKNOWN_CONNECT : found->second;
}

// What the analysis' finding makes of a connection, unless a type is given.
std::string connectTypeOfCpa(const std::string& cpa) {
  // The names returned must be keys of connectTypeOf's table, since the answer step feeds them
  // straight into it; the empty string falls through to UNKNOWN_CONNECT there.
  if (cpa == "human") return "PVD";
  if (cpa == "machine") return "PAMD";
  if (cpa == "fax") return "FAX1";
  return "";
}

long resultOfTerm(long term) {
  switch (term) {
    case CR_BUSY: return GCRV_BUSY;
    case CR_CEPT: return GCRV_CEPT;
    case CR_NOANS: return GCRV_NOANSWER;
    case CR_NORB: return GCRV_NORB;
    case CR_NODIALTONE: return GCRV_DIALTONE;
    case CR_STOPD: return GCRV_STOPD;
    default: return GCRV_CPERROR;
  }
}

// Lines whose make-calls the board analyses: analog and CAS.
bool analysesCalls(const Device* device) {
  // Null counts as "not analysed". answerSetup and mediaDetectedFollows rely on this and use the
  // device without another null check once this returns true.
  return device != nullptr && (device->kind == BoardKind::Analog || device->protocol == "CAS");
}

// How long an analysed make-call may ring: dx_clrcap's ca_noanswer.
constexpr int64_t kMakeCallNoAnswerMs = 30000;
// When a queued analysis result takes effect.
constexpr int64_t kQueuedVerdictMs = 100;

// A missing argument and one given as empty look the same to callers, and both select the default.
std::string argument(const PolicyStep& step, const std::string& name) {
  const auto found = step.arguments.find(name);
  return found == step.arguments.end() ? "" : found->second;
}

}  // namespace

// Takes digits in pairs and drops an odd last digit, so "1e028" gives 1e 02. std::stoul throws on
// a pair with no hex digit in it, which is why offer checks digits and even length before it calls
// this.
std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Inverse of hexBytes, in lower case. cross uses it to carry elements through a PolicyStep, whose
// arguments are strings.
std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// The ISDN library's value has 0x200 set on top of the cause: cause 17 (0x11) gives 0x211 there
// and plain 17 for the other libraries.
Outcome causeOutcome(int cause, int ccLibId) {
  const long ccValue = ccLibId == GC_ISDN_LIB ? (0x200 | cause) : cause;
  return Outcome{resultOfCause(cause), ccValue, "Cause " + std::to_string(cause) + ": " + causeText(cause)};
}

// Both value octets have the high bit set: cause 16 at location 2 gives 08 02 82 90. cross reads
// the cause back from the fourth octet, so the layout must stay in step with it.
std::vector<uint8_t> causeIe(int cause, int location) {
  return {0x08, 0x02, static_cast<uint8_t>(0x80 | location), static_cast<uint8_t>(0x80 | cause)};
}

// Searches the open lines by device name and returns the first match. `linedev` is written on a
// match only; with no match the result is null and the caller's value stays as it was.
Handle* CallFlow::lineHandle(const std::string& line, long* linedev) {
  for (long id : m_board.openLines()) {
    Handle* handle = m_board.handle(id);
    if (handle->device != line) continue;
    if (linedev != nullptr) *linedev = id;
    return handle;
  }
  return nullptr;
}

// Builds the event from the line's handle, not from the call, so an event for a handle that is
// gone or is not a line is silently dropped. The call's state is not touched; callers set it
// themselves.
void CallFlow::post(const Call& call, long type, const Outcome& outcome, std::vector<uint8_t> ies) {
  const Handle* handle = m_board.handle(call.linedev);
  if (handle == nullptr || handle->kind != HandleKind::Line) return;
  Event event = gcEvent(call.linedev, type, handle->usrattr, handle->ccLibId, outcome.gcValue);
  event.crn = call.crn;
  event.ccValue = outcome.ccValue;
  event.ccMsg = outcome.ccMsg;
  event.ies = std::move(ies);
  queue(handle->device, std::move(event));
}

// While a line is held, its events are parked on the board together with the line name, in order
// of arrival. Otherwise they join the list that withCallFlow delivers once the mutex is free.
void CallFlow::queue(const std::string& line, Event event) {
  if (m_board.calls.lines[line].held) m_board.calls.heldEvents.emplace_back(line, std::move(event));
  else m_events.push_back(std::move(event));
}

// Counterpart of post for events that have no Call at hand: the caller passes the line device and
// the reference number, and no information elements are attached.
void CallFlow::postLine(long linedev, long type, const Outcome& outcome, long crn) {
  const Handle* handle = m_board.handle(linedev);
  if (handle == nullptr || handle->kind != HandleKind::Line) return;
  Event event = gcEvent(linedev, type, handle->usrattr, handle->ccLibId, outcome.gcValue);
  event.crn = crn;
  event.ccValue = outcome.ccValue;
  event.ccMsg = outcome.ccMsg;
  queue(handle->device, std::move(event));
}

// Logs one message of the call and, if the line itself sent it, passes it on to the other end of a
// crossed call. `fromLine` is false for messages the simulated far end sends.
void CallFlow::send(const std::string& line, const Call& call, bool fromLine, const std::string& type,
                    std::vector<uint8_t> ies) {
  WireMessage message{.timeMs = Simulation::instance().clock().now(), .line = line, .crn = call.crn,
                      .fromLine = fromLine, .type = type};
  if (Handle* handle = m_board.handle(call.linedev); fromLine && handle != nullptr) {
    // Elements set for the line ride its next message only.
    message.ies = std::move(handle->pendingIes);
    handle->pendingIes.clear();
  }
  // The line's pending elements come first and the caller's after them. That order matters to
  // cross, which recognises a cause only as the first element.
  message.ies.insert(message.ies.end(), ies.begin(), ies.end());
  if (type == "SETUP") {
    message.called = call.dnis;
    message.calling = call.ani;
    // A calling number set while the line option is off serves one SETUP.
    LineCalls& calls = m_board.calls.lines[line];
    // The number is already in the message through call.ani, so clearing the line's setting
    // affects later calls, not this SETUP.
    if (fromLine && calls.callingNumberOnce) calls.callingNumber.clear();
  }
  // Copied because the message is moved into the log before cross needs the elements.
  const std::vector<uint8_t> carried = message.ies;
  record("q931", {{"line", line}, {"crn", std::to_string(call.crn)}, {"dir", fromLine ? "out" : "in"}, {"msg", type}});
  m_board.calls.wire.push_back(std::move(message));
  // Keeps the log bounded by dropping the oldest message.
  if (m_board.calls.wire.size() > kWireCapacity) m_board.calls.wire.pop_front();
  // Far-end messages must not cross. cross makes the peer's far end send its own message through
  // this method, and without the condition the two ends would echo each other endlessly.
  if (fromLine) cross(call, type, carried);
}

// Turns a message sent on one line into a far-end action on the peer: a CONNECT here is an answer
// there. The reference number may still be in `crossed` after the peer call has gone, so the peer
// is looked up and may be null. Messages with no branch or table entry stop here.
void CallFlow::cross(const Call& call, const std::string& type, const std::vector<uint8_t>& ies) {
  const auto peerOf = m_board.calls.crossed.find(call.crn);
  if (peerOf == m_board.calls.crossed.end()) return;
  std::string peerLine;
  Call* peer = m_board.calls.find(peerOf->second, &peerLine);
  if (peer == nullptr) return;
  if (type == "DISCONNECT") {
    // Done even when the peer has already cleared, so the speech path goes down on the first
    // DISCONNECT from either side.
    stopRelays(peerLine);
    // The cause crosses: the element 08 02 (80 | location) (80 | cause).
    const int cause = ies.size() >= 4 && ies[0] == 0x08 ? ies[3] & 0x7f : 16;
    // A peer that has already cleared must not get a second GCEV_DISCONNECTED.
    if (peer->state != GCST_IDLE && peer->state != GCST_DISCONNECTED) farEndClears(peerLine, *peer, cause);
    return;
  }
  static const std::map<std::string, std::string> steps = {{"CALL PROCEEDING", "proceeding"}, {"ALERTING", "alert"},
                                                           {"PROGRESS", "progress"}, {"CONNECT", "answer"}};
  if (type == "FACILITY") {
    farEndStep(peerLine, *peer, PolicyStep{.event = "facility", .arguments = {{"ies", hexOf(ies)}}});
  } else if (const auto step = steps.find(type); step != steps.end()) {
    // The relay depends on the peer accepting the answer. farEndStep refuses one for a call that
    // is already connected or cleared, so a repeated CONNECT does not start a second relay.
    if (farEndStep(peerLine, *peer, PolicyStep{.event = step->second}) && type == "CONNECT") {
      std::string line;
      m_board.calls.find(call.crn, &line);
      startRelay(line, peerLine);
    }
  }
}

// Joins the speech of two lines in both directions. The pair is recorded even if a direction could
// not be set up, so stopRelays can undo whatever part was.
void CallFlow::startRelay(const std::string& a, const std::string& b) {
  Bus& bus = Simulation::instance().bus();
  const auto relay = [&](const std::string& from, const std::string& to) {
    const Device* source = m_board.device(from);
    const Device* target = m_board.device(to);
    // A direction is skipped when its source listens to nothing or its target has no transmit
    // slot, which a negative number marks.
    if (source == nullptr || target == nullptr || !source->listening || target->xmitSlot < 0) return;
    const uint32_t slot = static_cast<uint32_t>(target->xmitSlot);
    // The slot is claimed before the relay is attached, so that a relay is not left writing to a
    // slot its device does not hold.
    if (bus.claim(slot, target->busDevice) != Claim::Granted) return;
    bus.listen(source->busDevice, static_cast<uint32_t>(*source->listening),
               std::make_shared<Relay>(slot, target->busDevice));
  };
  relay(a, b);
  relay(b, a);
  m_board.calls.relays.emplace_back(a, b);
}

// Takes down the relays that have `slot` at either end; an empty name takes down all of them.
void CallFlow::stopRelays(const std::string& slot) {
  Bus& bus = Simulation::instance().bus();
  auto& relays = m_board.calls.relays;
  for (auto it = relays.begin(); it != relays.end();) {
    if (!slot.empty() && it->first != slot && it->second != slot) {
      ++it;
      continue;
    }
    // Both ends are undone, whichever one was named, because each relays towards the other.
    for (const std::string& name : {it->first, it->second}) {
      const Device* device = m_board.device(name);
      if (device == nullptr) continue;
      // The time slot keeps listening, without the relay; its transmit slot is let go.
      if (device->listening) bus.listen(device->busDevice, static_cast<uint32_t>(*device->listening));
      if (device->xmitSlot >= 0) bus.release(static_cast<uint32_t>(device->xmitSlot), device->busDevice);
    }
    it = relays.erase(it);
  }
}

// Clears the call from the far end. `outcome` replaces the result in the event only; the
// DISCONNECT on the wire still carries `cause`. Without it, the result is derived from the cause
// and the line's library.
void CallFlow::farEndClears(const std::string& line, Call& call, int cause, const Outcome* outcome) {
  const Handle* handle = m_board.handle(call.linedev);
  const int ccLibId = handle == nullptr ? GC_NO_CCLIB : handle->ccLibId;
  // Stops a pending timer such as offer's T303, which has no purpose once the call is cleared.
  cancelTimer(call);
  send(line, call, false, "DISCONNECT", causeIe(cause, 2));
  call.state = GCST_DISCONNECTED;
  post(call, GCEV_DISCONNECTED, outcome != nullptr ? *outcome : causeOutcome(cause, ccLibId));
}

// Applies one scripted or crossed event and returns whether it took effect. Clearing, task failure
// and facility work in any state but idle or disconnected; the remaining events need an outbound
// call that is not yet connected. Steps of a call that has moved on are therefore refused here,
// not cancelled.
bool CallFlow::farEndStep(const std::string& line, Call& call, const PolicyStep& step) {
  if (call.state == GCST_DISCONNECTED || call.state == GCST_IDLE) return false;
  const std::string& event = step.event;
  const Device* device = m_board.device(line);
  // An outbound call follows the policy copied into it by answerSetup; an inbound one follows its
  // line's current policy.
  const Policy& options = call.outbound ? call.policy : m_board.calls.lines[line].policy;
  if (event == "disconnect" && device != nullptr && device->kind == BoardKind::Analog && options.hangupTone) {
    // No loop-current drop: only the disconnect tone tells the line.
    AnalogSwitch::instance().state(line).view.push_back("disconnect tone");
    return true;
  }
  if (event == "disconnect" || event == "reject") {
    const std::string given = argument(step, "cause");
    // Without a given cause, a reject uses 21 and a disconnect 16. A given one goes through
    // causeOf, and a negative result refuses the step before anything is sent.
    const int cause = given.empty() ? (event == "reject" ? 21 : 16) : causeOf(given);
    if (cause < 0) return false;
    farEndClears(line, call, cause);
    return true;
  }
  // Reports the failure without changing the call's state, so later steps can still apply.
  if (event == "taskfail") {
    cancelTimer(call);
    post(call, GCEV_TASKFAIL, Outcome{GCRV_PROTOCOL, 0, "far end: task failed"});
    return true;
  }
  if (event == "facility") {
    const std::vector<uint8_t> ies = hexBytes(argument(step, "ies"));
    // Checked before sending, so a refused step leaves neither a wire message nor an event.
    if (ies.empty() || ies.size() > static_cast<size_t>(MAXLEN_IEDATA)) return false;
    send(line, call, false, "FACILITY", ies);
    post(call, GCEV_FACILITY, {}, ies);
    return true;
  }
  if (call.state == GCST_CONNECTED) return false;
  if (!call.outbound) return false;
  if (event == "proceeding") {
    send(line, call, false, "CALL PROCEEDING");
    post(call, GCEV_PROCEEDING);
    call.state = GCST_PROCEEDING;
  } else if (event == "alert") {
    send(line, call, false, "ALERTING");
    post(call, GCEV_ALERTING);
    call.state = GCST_ALERTING;
  } else if (event == "progress") {
    const std::string pi = argument(step, "pi"), cause = argument(step, "cause");
    std::vector<uint8_t> ies = {0x1e, 0x02, 0x82, static_cast<uint8_t>(0x80 | (pi.empty() ? 8 : std::stoi(pi)))};
    if (pi.size() > 3 || (!pi.empty() && causeOf(pi) < 0) || (!cause.empty() && causeOf(cause) < 0)) return false;
    if (!cause.empty()) {
      const std::vector<uint8_t> element = causeIe(causeOf(cause), 2);
      // The cause goes in front of the progress element. With cause 17 and no `pi` the result is
      // 08 02 82 91 1e 02 82 88.
      ies.insert(ies.begin(), element.begin(), element.end());
    }
    send(line, call, false, "PROGRESS", ies);
    post(call, GCEV_PROGRESSING, {}, ies);
  } else if (event == "answer") {
    cancelTimer(call);
    const std::string type = argument(step, "type");
    // The step's own type wins, then the policy's, then the one implied by the analysis finding.
    call.connectType = connectTypeOf(!type.empty()                      ? type
                                     : !call.policy.connectType.empty() ? call.policy.connectType
                                                                        : connectTypeOfCpa(call.policy.cpa));
    send(line, call, false, "CONNECT");
    call.state = GCST_CONNECTED;
    // An analog line's analysis ends with the answer: its result comes
    // first, and the connection after it; a DM3 time slot's goes on after
    // the connection.
    const bool detected = mediaDetectedFollows(line, call);
    const Device* device = m_board.device(line);
    const bool resultFirst = detected && device != nullptr && device->kind == BoardKind::Analog;
    if (resultFirst) post(call, GCEV_MEDIADETECTED);
    post(call, GCEV_CONNECTED);
    if (detected && !resultFirst) post(call, GCEV_MEDIADETECTED);
    // The answering party speaks from its answer: a greeting is heard whole.
    std::string unplayed;
    if (const std::optional<Timeline> heard = presetTimeline(presetFromAnswer(call.policy)))
      farEndPlays(line, *heard, unplayed);
  } else {
    return false;
  }
  return true;
}

// Decides how the far end reacts to an outgoing SETUP. On a looped span the call is offered to the
// other span and no policy is used. Otherwise a policy is chosen and copied, the call analysis is
// prepared if the line has one, and the policy's steps are scheduled.
void CallFlow::answerSetup(const std::string& line, Call& call) {
  // The span is the name up to its last 'T': "dtiB1T5" belongs to "dtiB1". A name without a 'T' is
  // used whole.
  if (const auto loop = m_board.calls.loops.find(line.substr(0, line.rfind('T'))); loop != m_board.calls.loops.end()) {
    offerAcross(loop->second, call);
    return;
  }
  // Starts from the line's policy and lets the longest matching number prefix replace it: for
  // 5551234, a rule for "5551" beats one for "55". Because the comparison is >=, an empty prefix
  // also matches and overrides the line's policy.
  const Policy* policy = &m_board.calls.lines[line].policy;
  size_t longest = 0;
  for (const auto& [prefix, rule] : m_board.calls.numberRules)
    if (prefix.size() >= longest && call.dnis.compare(0, prefix.size(), prefix) == 0) {
      longest = prefix.size();
      policy = &rule;
    }
  // Copied, so changes made below for a queued result stay with this call and do not alter the
  // rule or the line.
  call.policy = *policy;
  if (const Device* device = m_board.device(line); analysesCalls(device)) {
    if (device->kind == BoardKind::Analog) AnalogSwitch::instance().hook(line, DX_OFFHOOK);
    // What the analysis will find before an answer is also heard on a time slot.
    std::string unplayed;
    if (const std::optional<Timeline> heard = presetTimeline(presetBeforeAnswer(call.policy.cpa)))
      farEndPlays(line, *heard, unplayed);
    std::optional<Verdict> verdict = verdictOf(call.policy);
    // "noanswer" replaces any other verdict with CR_NOANS after 30 seconds.
    if (call.policy.cpa == "noanswer") verdict = Verdict{kMakeCallNoAnswerMs, CpaResult{.term = CR_NOANS}};
    // A result a test queued on the line's devices replaces the far end's script.
    const Handle* handle = m_board.handle(call.linedev);
    // The voice device is asked before the line, and the first queued result found is used.
    for (const std::string& name : {handle == nullptr ? std::string() : handle->voice, line}) {
      AnalogState* queued = AnalogSwitch::instance().find(name);
      if (queued == nullptr || !queued->next) continue;
      verdict = Verdict{kQueuedVerdictMs, *queued->next};
      // A queued result serves one call.
      queued->next.reset();
      // With the script gone, the far end does nothing by itself unless the result is a connection
      // or a fax tone, for which an answer is added below.
      call.policy.steps.clear();
      if (verdict->result.term == CR_CNCT || verdict->result.term == CR_FAXTONE) {
        call.policy.cpa = verdict->result.term == CR_FAXTONE     ? "fax"
                          : verdict->result.connType == CON_PAMD ? "machine"
                                                                 : "human";
        call.policy.steps.push_back(PolicyStep{.event = "answer", .atMs = kQueuedVerdictMs});
      }
      break;
    }
    // Connected and fax results are not failures; the answer step reports them. The others are
    // scheduled, and analysisFails ignores them if the call was answered or cleared in the
    // meantime.
    if (verdict && verdict->result.term != CR_CNCT && verdict->result.term != CR_FAXTONE)
      later(verdict->afterMs, call.crn, [result = verdict->result](CallFlow& f, const std::string& name, Call& target) {
        f.analysisFails(name, target, result);
      });
  }
  // The delays all count from now, not from the previous step. Each step is captured by value
  // because it runs after this method has returned. The timers are not kept in call.timer, so
  // cancelTimer does not stop them; farEndStep's state checks do.
  for (const PolicyStep& step : call.policy.steps)
    later(step.atMs, call.crn, [step](CallFlow& flow, const std::string& name, Call& target) {
      flow.farEndStep(name, target, step);
    });
}

// Offers the call to the other span's time slots in order until one accepts. The refusal reasons
// are not reported to the caller.
void CallFlow::offerAcross(const std::string& span, Call& call) {
  const Device* device = m_board.device(span);
  std::string reason;
  for (const std::string& slot : device == nullptr ? std::vector<std::string>{} : device->subDevices) {
    const long crn = offer(slot, Offer{.ani = call.ani, .dnis = call.dnis}, reason);
    if (crn == 0) continue;
    // Entered under both numbers, so that cross finds the peer from either end.
    m_board.calls.crossed[call.crn] = crn;
    m_board.calls.crossed[crn] = call.crn;
    return;
  }
  // No circuit on the other span.
  std::string line;
  // `span` names the other side, so the call's own line has to be looked up before it can be
  // cleared. An unknown span has no slots and ends here as well.
  m_board.calls.find(call.crn, &line);
  farEndClears(line, call, 34);
}

// Tells whether an answer also brings GCEV_MEDIADETECTED. On lines without analysis the line's
// setting decides alone; on analysed lines either the setting or an analysis finding in the policy
// asks for it, and the board must support it.
bool CallFlow::mediaDetectedFollows(const std::string& line, const Call& call) {
  const Device* device = m_board.device(line);
  const bool detect = m_board.calls.lines[line].mediaDetect;
  if (!analysesCalls(device)) return detect;
  if (!detect && call.policy.cpa.empty()) return false;
  // Analog lines report the analysis apart from the connection in the 6.0
  // build only; CAS lines on DM3 boards in both.
  if (device->kind == BoardKind::Analog) return release() == Release::R60;
  return device->family == BoardFamily::Dm3;
}

// Ends an outgoing call because the analysis found no connection. It works on the local side only:
// the event is posted, but no DISCONNECT is logged or crossed.
void CallFlow::analysisFails(const std::string& line, Call& call, const CpaResult& result) {
  if (call.state == GCST_CONNECTED || call.state == GCST_DISCONNECTED || call.state == GCST_IDLE) return;
  cancelTimer(call);
  const Handle* handle = m_board.handle(call.linedev);
  // The result is stored for both the line and its voice device, so it can be read through either.
  for (const std::string& name : {line, handle == nullptr ? std::string() : handle->voice}) {
    Device* device = m_board.device(name);
    if (device == nullptr) continue;
    device->cpterm = result.term;
    device->conntype = result.connType;
    device->crtnid = result.toneId;
    AnalogSwitch::instance().state(name).last = result;
  }
  call.state = GCST_DISCONNECTED;
  post(call, GCEV_DISCONNECTED, Outcome{static_cast<int>(resultOfTerm(result.term)), 0,
                                        "call progress: " + constantName(result.term, "CR_")});
}

// Runs `action` on the call after a delay, under the board mutex. Call objects can move or be
// erased meanwhile, so only the reference number is captured; if the call is gone, nothing
// happens. A caller that wants to cancel must keep the returned id in call.timer.
uint64_t CallFlow::later(int64_t delayMs, long crn, std::function<void(CallFlow&, const std::string&, Call&)> action) {
  const uint64_t epoch = m_board.calls.epoch;
  return Simulation::instance().clock().schedule(delayMs, [epoch, crn, action = std::move(action)] {
    withCallFlow([&](CallFlow& flow) {
      std::string line;
      Board& board = Board::instance();
      // The book was cleared since scheduling. Reference numbers can then have been given out
      // again, so the number alone could point to an unrelated call.
      if (board.calls.epoch != epoch) return;
      if (Call* call = board.calls.find(crn, &line); call != nullptr) action(flow, line, *call);
    });
  });
}

// Zero means no timer is pending, which makes repeated calls harmless.
void CallFlow::cancelTimer(Call& call) {
  if (call.timer != 0) Simulation::instance().clock().cancel(call.timer);
  call.timer = 0;
}

// Brings an incoming call to the line. Returns its reference number, or 0 with `reason` filled in.
// All checks come before the first change to a call, so a refused offer leaves an outgoing call on
// the line untouched.
long CallFlow::offer(const std::string& line, const Offer& offer, std::string& reason) {
  reason.clear();
  Board& board = m_board;
  long linedev = 0;
  const Handle* handle = lineHandle(line, &linedev);
  const Device* device = board.device(line);
  LineCalls& calls = board.calls.lines[line];
  if (handle == nullptr) reason = "the line is not open";
  else if (device != nullptr && device->blocked) reason = "the line is blocked";
  else if (calls.outOfService) reason = "the line is out of service";
  else if (!calls.armed) reason = "the line does not wait for calls";
  else if (board.calls.dChannelDown.count(line.substr(0, line.rfind('T'))) != 0) reason = "the D channel is down";
  else if (offer.ani.size() > kMaxNumber || offer.dnis.size() > kMaxNumber)
    reason = "a number longer than " + std::to_string(kMaxNumber) + " digits";
  // An element's length must fit one octet: 510 hex digits are 255 octets. The id is one octet
  // too, and codesets run from 0 to 7.
  for (const OfferIe& ie : offer.ies)
    if (ie.codeset < 0 || ie.codeset > 7 || ie.id < 0 || ie.id > 0xff || ie.hex.size() % 2 != 0 || ie.hex.size() > 510 ||
        !std::all_of(ie.hex.begin(), ie.hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
      reason = "a bad information element";
  if (!reason.empty()) return 0;
  Call* glared = nullptr;
  for (Call& call : calls.calls) {
    if (call.state == GCST_IDLE || call.state == GCST_DISCONNECTED) continue;
    // An outgoing call that is not yet connected collides with the offer and will lose; any other
    // live call makes the line refuse it.
    if (call.outbound && call.state != GCST_CONNECTED) glared = &call;
    else reason = "the line holds a call";
  }
  if (!reason.empty()) return 0;
  std::vector<uint8_t> ies;
  // Elements are grouped by rising codeset, keeping their given order within one. A single shift
  // octet precedes each group except codeset 0 and holds for what follows. Element 1c with
  // contents 0102 in codeset 6 becomes 96 1c 02 01 02.
  for (int codeset = 0; codeset < 8; ++codeset) {
    bool shifted = false;
    for (const OfferIe& ie : offer.ies) {
      if (ie.codeset != codeset) continue;
      if (codeset != 0 && !shifted) ies.push_back(static_cast<uint8_t>(0x90 | codeset));
      shifted = true;
      const std::vector<uint8_t> contents = hexBytes(ie.hex);
      ies.push_back(static_cast<uint8_t>(ie.id));
      ies.push_back(static_cast<uint8_t>(contents.size()));
      ies.insert(ies.end(), contents.begin(), contents.end());
    }
  }
  // What gc_GetSigInfo hands over must fit an IE_BLK.
  if (ies.size() > static_cast<size_t>(MAXLEN_IEDATA)) {
    reason = "the elements exceed " + std::to_string(MAXLEN_IEDATA) + " octets";
    return 0;
  }
  if (glared != nullptr) {
    // Both ends seized the line: the make-call loses, the offer goes on.
    const bool dm3 = handle->ccLibId == GC_DM3CC_LIB;
    const Outcome glare = dm3 ? Outcome{GCRV_PROTOCOL, 0x165, "Glare: channel not available"}
                              : Outcome{GCRV_CCLIBSPECIFIC, 0x111, "Glare: channel not available"};
    // `glared` points into calls.calls, so it must be finished with before the erase and push_back
    // below, which can move or remove the elements.
    cancelTimer(*glared);
    glared->state = GCST_DISCONNECTED;
    post(*glared, GCEV_DISCONNECTED, glare);
    // The Springware ISDN library frees a glared make-call's reference
    // itself: nothing is left to drop or release, and the line is free for
    // its next make-call. A DM3 one waits for the usual drop and release.
    if (!dm3) calls.calls.erase(calls.calls.begin() + (glared - calls.calls.data()));
  }
  Call call{.crn = board.calls.nextCrn++, .linedev = linedev, .state = GCST_OFFERED, .ani = offer.ani,
            .dnis = offer.dnis, .offerIes = ies};
  calls.calls.push_back(call);
  // Taken after push_back, because growing the vector invalidates earlier references.
  Call& offered = calls.calls.back();
  // Analog lines get ringing instead of a SETUP; ringIn takes over, and the T303 timer below is
  // not started.
  if (device != nullptr && device->kind == BoardKind::Analog) {
    ringIn(*this, line, offered, offer.presentation);
    return offered.crn;
  }
  send(line, offered, false, "SETUP", ies);
  // GCEV_DETECTED precedes the offer, and needs both the offer's request and the line's event
  // mask.
  if (offer.detected && (calls.eventMask & GCMSK_DETECTED) != 0) post(offered, GCEV_DETECTED, {}, ies);
  post(offered, GCEV_OFFERED, {}, ies);
  // If the application has not moved the call on when the timer fires, the far end gives up with
  // cause 102. The id is zeroed first because the timer has already run and farEndClears would
  // otherwise try to cancel it.
  offered.timer = later(kT303Ms, offered.crn, [](CallFlow& f, const std::string& name, Call& target) {
    target.timer = 0;
    if (target.state == GCST_OFFERED || target.state == GCST_DETECTED) f.farEndClears(name, target, 102);
  });
  return offered.crn;
}


// Runs `work` with the board locked and posts its events afterwards, so delivery does not happen
// under the mutex. The mutex is not recursive: `work` must not call withCallFlow again, or it
// deadlocks.
void withCallFlow(const std::function<void(CallFlow&)>& work) {
  std::vector<Event> events;
  {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    CallFlow flow(board, events);
    work(flow);
  }
  for (Event& event : events) EventHub::instance().post(std::move(event));
}

// Searches the calls of all lines. The pointer holds only until that line's list of calls changes,
// and `line` is written only when the call is found.
Call* CallBook::find(long crn, std::string* line) {
  for (auto& [name, calls] : lines)
    for (Call& call : calls.calls)
      if (call.crn == crn) {
        if (line != nullptr) *line = name;
        return &call;
      }
  return nullptr;
}

// The epoch is saved first because the assignment resets it too. It has to keep rising, so that
// timers scheduled before the clear are recognised by later and do nothing.
void CallBook::clear() {
  const uint64_t next = epoch + 1;
  *this = CallBook{};
  epoch = next;
}

}  // namespace qsim::dlg::detail
