// The far end of the simulated lines, its policies and the wire's capture.
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include "AnalogSwitch.h"
#include "CallFlow.h"
#include "EventHub.h"
#include "GlobalCall.h"
#include "dlgsim/farend.h"
#include "simmedia/Simulation.h"

using namespace qsim::dlg::detail;

namespace qsim::dlg {

// Takes a name or a decimal number and gives -1 for anything else: "busy" gives 17, "34" gives 34,
// while "0" and "128" fall outside 1 to 127. The limit of three digits keeps stoi from
// overflowing.
int causeOf(const std::string& text) {
  static const std::map<std::string, int> names = {{"normal", 16}, {"busy", 17}, {"noanswer", 19},
                                                   {"unallocated", 1}, {"congestion", 34}, {"rejected", 21},
                                                   {"timeout", 102}};
  if (const auto found = names.find(text); found != names.end()) return found->second;
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), ::isdigit)) return -1;
  const int cause = std::stoi(text);
  return cause >= 1 && cause <= 127 ? cause : -1;
}

Line Line::at(const std::string& name) {
  // The gateway's names: time slots "B<b>-T<t>", analog lines "B<b>-C<c>".
  static const std::regex gateway("B([0-9]+)-([TC])([0-9]+)");
  std::smatch match;
  // The whole name has to match: "B1-T5" becomes "dtiB1T5" and "B2-C3" becomes "dxxxB2C3". Any
  // other name is taken as a device name unchanged.
  if (!std::regex_match(name, match, gateway)) return Line(name);
  const bool slot = match[2] == "T";
  return Line((slot ? "dtiB" : "dxxxB") + match[1].str() + (slot ? "T" : "C") + match[3].str());
}

// The reason is copied out on success too, so the caller's string is overwritten either way; the
// returned 0 is what marks a failure.
long Line::offer(const Offer& offer, std::string* why) {
  long crn = 0;
  std::string reason;
  withCallFlow([&](CallFlow& flow) { crn = flow.offer(m_device, offer, reason); });
  if (why != nullptr) *why = reason;
  return crn;
}

namespace {

// Shared by the methods that act for the far end: each builds the same PolicyStep that a parsed
// policy would hold, and it is applied at once to the last call in the line's list. With no call
// on the line the answer is false.
bool stepOnNewest(const std::string& device, PolicyStep step) {
  bool done = false;
  withCallFlow([&](CallFlow& flow) {
    LineCalls& calls = Board::instance().calls.lines[device];
    if (!calls.calls.empty()) done = flow.farEndStep(device, calls.calls.back(), step);
  });
  return done;
}

// Two digits make one octet, so an odd count is refused, and the longest text accepted is
// MAXLEN_IEDATA octets. Empty text is refused as well, which parsePolicy relies on for a missing
// value.
bool isHex(const std::string& text) {
  return !text.empty() && text.size() % 2 == 0 && text.size() <= 2 * static_cast<size_t>(MAXLEN_IEDATA) && std::all_of(text.begin(), text.end(), ::isxdigit);
}

// "sit:<id>" names one of the SIT tone ids.
bool validCpa(const std::string& value) {
  static const std::vector<std::string> kinds = {"human", "machine", "fax", "busy", "reorder", "noanswer"};
  if (std::find(kinds.begin(), kinds.end(), value) != kinds.end()) return true;
  // Without the "sit:" prefix the id is left empty and fails the next test, so a bare number is
  // refused. Three digits at most keep stol in range before the id is compared with the SIT
  // bounds, both of which are included.
  const std::string id = value.rfind("sit:", 0) == 0 ? value.substr(4) : "";
  if (id.empty() || id.size() > 3 || !std::all_of(id.begin(), id.end(), ::isdigit)) return false;
  return std::stol(id) >= TID_SIT_NC && std::stol(id) <= TID_SIT_IO;
}

}  // namespace

bool Line::proceeding() { return stepOnNewest(m_device, {.event = "proceeding"}); }
bool Line::alert() { return stepOnNewest(m_device, {.event = "alert"}); }

bool Line::progress(int indicator, int cause) {
  PolicyStep step{.event = "progress", .arguments = {{"pi", std::to_string(indicator)}}};
  // A cause of 0 or less is left out of the step altogether, so the far end sees no cause argument
  // instead of an invalid one.
  if (cause > 0) step.arguments["cause"] = std::to_string(cause);
  return stepOnNewest(m_device, step);
}

bool Line::answer(const std::string& connectType) {
  return stepOnNewest(m_device, {.event = "answer", .arguments = {{"type", connectType}}});
}

bool Line::reject(int cause) {
  return stepOnNewest(m_device, {.event = "reject", .arguments = {{"cause", std::to_string(cause)}}});
}

bool Line::hangup(int cause) {
  return stepOnNewest(m_device, {.event = "disconnect", .arguments = {{"cause", std::to_string(cause)}}});
}

bool Line::facility(const std::vector<uint8_t>& ies) {
  // Step arguments are strings, so the octets travel as hex, the form a policy's "ies=" argument
  // has too.
  return stepOnNewest(m_device, {.event = "facility", .arguments = {{"ies", hexOf(ies)}}});
}

// Parsing comes first and without the mutex, so bad text leaves the line's present policy alone. A
// good one replaces it whole; settings of the old policy are not merged in.
bool Line::policy(const std::string& text, std::string* error) {
  Policy parsed;
  std::string reason;
  if (!parsePolicy(text, parsed, reason)) {
    if (error != nullptr) *error = reason;
    return false;
  }
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  board.calls.lines[m_device].policy = std::move(parsed);
  return true;
}

// Copies the matching messages in the order of the shared capture, so the result stays usable
// after the mutex is released.
std::vector<WireMessage> Line::messages() const {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  std::vector<WireMessage> out;
  for (const WireMessage& message : board.calls.wire)
    if (message.line == m_device) out.push_back(message);
  return out;
}

std::vector<CallView> Line::calls() const {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  std::vector<CallView> out;
  // Uses find because indexing the map would create an entry for a line that has none.
  const auto found = board.calls.lines.find(m_device);
  if (found == board.calls.lines.end()) return out;
  for (const Call& call : found->second.calls) {
    CallView view{.crn = call.crn, .outbound = call.outbound, .state = call.state};
    // Messages are matched on both line and crn, so those the line recorded for other calls stay
    // out of this view.
    for (const WireMessage& message : board.calls.wire)
      if (message.line == m_device && message.crn == call.crn) view.messages.push_back(message);
    out.push_back(std::move(view));
  }
  return out;
}

namespace {

// Under the mutex: the open lines on a span's D channel and time slots.
std::vector<long> spanLines(Board& board, const std::string& span) {
  std::vector<long> out;
  const Device* device = board.device(span);
  if (device == nullptr || device->type != TYPE_R4_DTI_BOARD) return out;
  for (long id : board.openLines()) {
    const std::string& name = board.handle(id)->device;
    if (name == span || std::find(device->subDevices.begin(), device->subDevices.end(), name) != device->subDevices.end())
      out.push_back(id);
  }
  return out;
}

}  // namespace

bool spanAlarm(const std::string& span, bool raised, int result) {
  bool known = false;
  withCallFlow([&](CallFlow& flow) {
    Board& board = Board::instance();
    Device* device = board.device(span);
    if (device == nullptr || device->type != TYPE_R4_DTI_BOARD) return;
    known = true;
    // Slots are marked whether or not they have an open handle, so a line opened during the alarm
    // finds its slot blocked.
    for (const std::string& slot : device->subDevices) board.device(slot)->blocked = raised;
    // A negative result selects GCRV_ALARM for the GCEV_ALARM event; the calls ended below report
    // GCRV_ALARM whatever result was passed.
    const Outcome alarm{result < 0 ? static_cast<int>(GCRV_ALARM) : result, 0, raised ? "span alarm" : "alarm cleared"};
    for (long id : spanLines(board, span)) {
      if (board.calls.lines[board.handle(id)->device].alarmNotify) flow.postLine(id, GCEV_ALARM, alarm);
      flow.postLine(id, raised ? GCEV_BLOCKED : GCEV_UNBLOCKED);
      // Clearing an alarm only unblocks the lines; calls that it ended stay disconnected.
      if (!raised) continue;
      for (Call& call : board.calls.lines[board.handle(id)->device].calls) {
        // Calls already idle or disconnected are passed over, so they get no second
        // GCEV_DISCONNECTED.
        if (call.state == GCST_IDLE || call.state == GCST_DISCONNECTED) continue;
        // The far end's pending step is cancelled before the state changes, so it does not later
        // act on a call the alarm has ended.
        flow.cancelTimer(call);
        call.state = GCST_DISCONNECTED;
        flow.post(call, GCEV_DISCONNECTED, Outcome{GCRV_ALARM, 0, "span alarm"});
      }
    }
  });
  return known;
}

bool dChannel(const std::string& span, bool up, int64_t recoverMs, bool hold) {
  bool known = false;
  withCallFlow([&](CallFlow& flow) {
    Board& board = Board::instance();
    Device* device = board.device(span);
    if (device == nullptr || device->type != TYPE_R4_DTI_BOARD || device->protocol != "ISDN") return;
    known = true;
    // The held mark exists only while the channel is down with hold set; bringing it up, or taking
    // it down without hold, removes the mark.
    if (up || !hold) board.calls.dChannelHeld.erase(span);
    else board.calls.dChannelHeld.insert(span);
    setDChannel(flow, span, up);
    // A negative recoverMs schedules nothing. With 5000, the callback brings the span up after
    // five seconds of simulated time.
    if (up || recoverMs < 0) return;
    const uint64_t epoch = board.calls.epoch;
    qsim::Simulation::instance().clock().schedule(recoverMs, [span, epoch] {
      bool current = false;
      {
        Board& b = Board::instance();
        std::lock_guard<std::mutex> guard(b.mutex());
        // The epoch is compared under the mutex, but dChannel is called after it is released,
        // because withCallFlow locks the board itself. If the epoch has changed, the recovery does
        // nothing.
        current = b.calls.epoch == epoch;
      }
      if (current) dChannel(span, true);
    });
  });
  return known;
}

// Both spans must be digital boards with the ISDN protocol, or nothing is stored. loop(1, 2)
// writes the entry from dtiB1 to dtiB2 only, replacing an earlier one for dtiB1; an entry for the
// other direction takes a second call.
bool loop(unsigned from, unsigned to) {
  const std::string a = "dtiB" + std::to_string(from), b = "dtiB" + std::to_string(to);
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  for (const std::string& span : {a, b}) {
    const Device* device = board.device(span);
    if (device == nullptr || device->type != TYPE_R4_DTI_BOARD || device->protocol != "ISDN") return false;
  }
  board.calls.loops[a] = b;
  return true;
}

void setRefuseDropUnanswered(bool refuse) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  board.calls.refuseDropUnanswered = refuse;
}

// Works on the line's own held flag and the events kept in board.calls, apart from the per-device
// hold that the EventHub keeps for DeviceControl. Returns false for an unknown device.
bool holdCompletions(const std::string& line, bool hold) {
  std::vector<detail::Event> released;
  {
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    if (board.device(line) == nullptr) return false;
    board.calls.lines[line].held = hold;
    if (hold) return true;
    // Events of this line are moved out in the order they were kept, while those of other lines
    // stay. They are posted after the block ends, so the board's mutex is free by then.
    auto& kept = board.calls.heldEvents;
    for (auto it = kept.begin(); it != kept.end();) {
      if (it->first != line) {
        ++it;
        continue;
      }
      released.push_back(std::move(it->second));
      it = kept.erase(it);
    }
  }
  for (detail::Event& event : released) EventHub::instance().post(std::move(event));
  return true;
}

void setCallingNumPersists(bool persists) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  board.calls.callingNumPersists = persists;
}

// Rules are appended, so the same prefix added twice keeps both entries in order. An empty prefix
// is refused before the policy is parsed, which is why its error text is supplied separately.
bool addNumberRule(const std::string& prefix, const std::string& policy, std::string* error) {
  Policy parsed;
  std::string reason;
  if (prefix.empty() || !parsePolicy(policy, parsed, reason)) {
    if (error != nullptr) *error = prefix.empty() ? "an empty prefix" : reason;
    return false;
  }
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  board.calls.numberRules.emplace_back(prefix, std::move(parsed));
  return true;
}

}  // namespace qsim::dlg

namespace qsim::dlg::detail {

void setDChannel(CallFlow& flow, const std::string& span, bool up) {
  Board& board = Board::instance();
  // Returns when the state is already the one asked for: a span absent from dChannelDown counts as
  // up, so up on it posts nothing. Lines are thus told of changes only, not of repeats.
  if ((board.calls.dChannelDown.count(span) == 0) == up) return;
  if (up) board.calls.dChannelDown.erase(span);
  else board.calls.dChannelDown.insert(span);
  for (long id : spanLines(board, span))
    flow.postLine(id, GCEV_D_CHAN_STATUS,
                  Outcome{0, up ? DATA_LINK_UP : DATA_LINK_DOWN, up ? "D channel up" : "D channel down"});
}

// Reads words separated by spaces: "manual", settings as key=value, and steps as event@ms with
// optional arguments after a colon. For example, "type=voice alert@500 disconnect@3000:busy" gives
// one setting and two steps. The result is built in a local Policy and moved to out at the end, so
// a failure leaves out untouched and puts the reason in error.
bool parsePolicy(const std::string& text, Policy& out, std::string& error) {
  static const std::vector<std::string> events = {"alert", "proceeding", "progress", "answer",
                                                  "disconnect", "reject", "taskfail", "facility", "reorder"};
  Policy policy;
  std::istringstream words(text);
  std::string word;
  bool manual = false;
  while (words >> word) {
    // An '@' anywhere makes the word a step, so a setting's value cannot contain one.
    const size_t at = word.find('@');
    if (word == "manual") {
      manual = true;
    } else if (at == std::string::npos) {
      const size_t equals = word.find('=');
      const std::string key = word.substr(0, equals), value = equals == std::string::npos ? "" : word.substr(equals + 1);
      // The first branch that accepts both key and value wins, and a known key with a bad value
      // falls through to the error. A repeated setting overrides the earlier one:
      // "transfer=pending" after "transfer=fail" also clears the fail flag. The return uses the
      // comma operator to fill in error and still give false.
      if (key == "type" && !value.empty()) policy.connectType = value;
      else if (key == "cpa" && validCpa(value)) policy.cpa = value;
      else if (key == "timeline" && presetTimeline(value)) policy.timeline = value;
      else if (key == "dialtone" && (value == "local" || value == "international" || value == "extra"))
        policy.dialTone = value == "local" ? 'L' : value == "international" ? 'I' : 'X';
      else if (key == "hangup" && (value == "loop" || value == "tone")) policy.hangupTone = value == "tone";
      else if (key == "transfer" && (value == "ok" || value == "fail" || value == "pending"))
        policy.transferFails = value == "fail", policy.transferPending = value == "pending";
      else if (key == "hold" && (value == "yes" || value == "reject" || value == "unsupported")) policy.hold = value;
      else if (key == "facility" && isHex(value)) policy.facilityHex = value, policy.repliesToFacility = true;
      else return error = "bad setting \"" + word + "\"", false;
    } else {
      PolicyStep step{.event = word.substr(0, at)};
      // Searched from the '@' on, so this is the colon that ends the time; colons after it belong
      // to the arguments.
      const size_t colon = word.find(':', at);
      const std::string time = word.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
      if (std::find(events.begin(), events.end(), step.event) == events.end())
        return error = "unknown event \"" + step.event + "\"", false;
      // Nine digits at most, so stoll cannot overflow; a sign or a fraction is refused because
      // only digits pass.
      if (time.empty() || time.size() > 9 || !std::all_of(time.begin(), time.end(), ::isdigit))
        return error = "bad time in \"" + word + "\"", false;
      step.atMs = std::stoll(time);
      std::istringstream arguments(colon == std::string::npos ? "" : word.substr(colon + 1));
      std::string argument;
      while (std::getline(arguments, argument, ',')) {
        // "pi=8" or "pi:8": the control socket's words hold no "=".
        const size_t equals = argument.find_first_of("=:");
        // An argument without a separator is the cause: "disconnect@3000:17" and
        // "disconnect@3000:cause=17" give the same step.
        if (equals == std::string::npos) step.arguments["cause"] = argument;
        else step.arguments[argument.substr(0, equals)] = argument.substr(equals + 1);
      }
      for (const char* key : {"cause", "pi"}) {
        const auto found = step.arguments.find(key);
        // The pi check borrows causeOf for its number test. The names causeOf knows are all longer
        // than two characters, so the length limit leaves just the numbers 1 to 99: "8" passes,
        // "busy" and "100" do not.
        const bool bad = found != step.arguments.end() &&
                         (key == std::string("cause") ? causeOf(found->second) < 0
                                                      : causeOf(found->second) < 0 || found->second.size() > 2);
        if (bad) return error = std::string("bad ") + key + " in \"" + word + "\"", false;
      }
      // Indexing creates an empty entry when ies was not given, and isHex refuses empty text, so a
      // missing value and a malformed one end in the same error.
      if (step.event == "facility" && !isHex(step.arguments["ies"])) return error = "facility needs ies=<hex>", false;
      policy.steps.push_back(std::move(step));
    }
  }
  if (manual && !policy.steps.empty()) return error = "manual takes no steps", false;
  // Steps decide this, not the word itself: text with settings alone, or empty text, also gives a
  // manual policy.
  policy.manual = policy.steps.empty();
  out = std::move(policy);
  return true;
}

}  // namespace qsim::dlg::detail
