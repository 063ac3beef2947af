// The control socket's far-end commands: "dlg offer", "dlg alert", ...
#include <algorithm>
#include <map>
#include <stdexcept>

#include "AnalogSwitch.h"
#include "Board.h"
#include "dlgsim/farend.h"
#include "simmedia/Simulation.h"

namespace qsim::dlg::detail {
namespace {

// The fallback applies only when cause= is absent. A cause that causeOf cannot read, shown by a
// negative result, throws instead of falling back.
int causeOption(const Request& request, int fallback) {
  const std::optional<std::string> text = request.option("cause");
  if (!text) return fallback;
  const int cause = causeOf(*text);
  if (cause < 0) throw std::invalid_argument("bad cause " + *text);
  return cause;
}

// For the commands that name their line as the first word. The play commands take it as the option
// line= instead, which played() checks.
Line lineArgument(const Request& request, const std::string& command) {
  if (request.args.empty()) throw std::invalid_argument(command + " takes a line, B<n>-T<n>");
  return Line::at(request.args[0]);
}

// Turns a Line method's yes or no into the reply. False means the line had no call the action
// could apply to, and it becomes an error rather than a success with nothing done.
Reply done(bool acted, const std::string& line) {
  if (!acted) throw std::invalid_argument("no call on " + line + " to act on");
  return Reply::success("line=" + line);
}

// The settings of a policy the control socket takes as options.
const std::vector<std::string> kPolicyOptions = {"type", "facility", "cpa", "hangup",
                                                   "transfer", "hold", "timeline", "dialtone"};

// The policy's words after the first argument, with its settings.
std::string policyText(const Request& request, size_t from) {
  // Rebuilds one text for parsePolicy or addNumberRule: first the plain words from index from on,
  // then the settings in the order of kPolicyOptions, whatever order they were typed in. Callers
  // pass 1, which skips the line or prefix. A setting missing from kPolicyOptions would never
  // reach the parser.
  std::string text;
  for (size_t i = from; i < request.args.size(); ++i) text += request.args[i] + " ";
  for (const std::string& key : kPolicyOptions)
    if (const std::optional<std::string> value = request.option(key)) text += key + "=" + *value + " ";
  return text;
}

// "B1-T*", "dtiB1T*" or "B15-C*": a trailing "*" matches any rest.
bool lineMatches(const std::string& pattern, const std::string& line) {
  // The "*" is replaced by "0" so that Line::at gets a complete name, and the last character of
  // the device name is then left out of the comparison. If "B1-T*" resolves through "B1-T0" to
  // "dtiB1T0", the prefix compared is "dtiB1T": "dtiB1T12" matches and "dtiB10T1" does not.
  // Without a "*" the whole device name must be equal.
  const bool wild = !pattern.empty() && pattern.back() == '*';
  const std::string device = Line::at(wild ? pattern.substr(0, pattern.size() - 1) + "0" : pattern).device();
  if (wild) return line.compare(0, device.size() - 1, device, 0, device.size() - 1) == 0;
  return line == device;
}

// The inventory's lines that a pattern names: time slots and analog lines.
std::vector<std::string> linesMatching(const std::string& pattern) {
  // Walks physical boards, their virtual boards and those boards' lines under the board's lock.
  // Line::at runs inside that lock through lineMatches, so it must not lock the same mutex: a
  // std::mutex cannot be taken twice by one thread. The names are copied out, so callers can use
  // them after the lock is released.
  std::vector<std::string> lines;
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  for (const Device* physical : board.physicalBoards())
    for (const std::string& name : physical->subDevices) {
      // The pointer is used at once, so each name in a physical board's subDevices has to be a
      // device the board knows.
      const Device* virtualBoard = board.device(name);
      // Sub-devices of other kinds of board are left out, so even a wide pattern cannot give them
      // a call policy.
      if (virtualBoard->kind != BoardKind::Span && virtualBoard->kind != BoardKind::Analog) continue;
      for (const std::string& line : virtualBoard->subDevices)
        if (lineMatches(pattern, line)) lines.push_back(line);
    }
  return lines;
}


// The match is exact, including case. "dlg offer" passes "number" when cid= is absent, so its
// default goes through this table too and must stay a key of it.
Presentation presentationOf(const std::string& text) {
  static const std::map<std::string, Presentation> names = {{"number", Presentation::Number},
                                                            {"unavailable", Presentation::Unavailable},
                                                            {"blocked", Presentation::Blocked},
                                                            {"outofarea", Presentation::OutOfArea}};
  const auto found = names.find(text);
  if (found == names.end()) throw std::invalid_argument("cid takes number, unavailable, blocked or outofarea");
  return found->second;
}

// Takes one to five digits, so 0 to 99999, which std::stoi can hold. A sign is not a digit, so
// "-1" is refused. The fallback passes through the same check, so it must lie in that range as
// well.
int numberOption(const Request& request, const char* key, int fallback) {
  const std::string text = request.option(key).value_or(std::to_string(fallback));
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
    throw std::invalid_argument(std::string(key) + " takes a number");
  return std::stoi(text);
}

// "wait=<ms>": the reply comes once the play ended, an err when it did not
// within that time.
Reply played(const Request& request, const Timeline& timeline) {
  // The common end of "dlg dtmf", "dlg tone" and "dlg play", which differ only in the timeline
  // they build. A play that is refused throws with the text that Line left in error.
  const std::optional<std::string> name = request.option("line");
  if (!name) throw std::invalid_argument("the far end needs line=B<n>-T<n>");
  std::string error;
  const std::optional<std::string> wait = request.option("wait");
  if (!wait) {
    if (!Line::at(*name).play(timeline, &error)) throw std::invalid_argument(error);
    return Reply::success("line=" + *name);
  }
  // The mere presence of wait= selects this branch, so wait=0 still goes through playToEnd, with a
  // bound of zero. A failure here is a runtime_error, while a refused play without wait= is an
  // invalid_argument.
  const int bound = numberOption(request, "wait", 0);
  if (!Line::at(*name).playToEnd(timeline, std::chrono::milliseconds(bound), &error)) throw std::runtime_error(error);
  return Reply::success("line=" + *name);
}

}  // namespace

// Registers the handlers. They share one convention: bad input or a refused action is thrown as an
// exception, and a Reply is returned only on success. The handlers capture nothing, so what has to
// last between commands, such as policies and the progress of "dlg expect", lives in the Board.
void addFarEndCommands(Commands& commands) {
  commands.add("dlg offer", {"ani", "dnis", "ie", "detected", "cid"}, 1, [](const Request& request) {
    Line line = lineArgument(request, "dlg offer");
    // Any detected= value other than "0" counts as true, as does leaving it out.
    Offer offer{.ani = request.option("ani").value_or(""), .dnis = request.option("dnis").value_or(""),
                .detected = request.option("detected").value_or("1") != "0",
                .presentation = presentationOf(request.option("cid").value_or("number"))};
    // The options are walked one by one rather than looked up by key, so that each ie in
    // request.options adds its own element to the offer, in the order found there.
    for (const auto& [key, value] : request.options) {
      if (key != "ie") continue;
      // ie=<code set>:<identifier in hex>:<contents in hex>
      const size_t first = value.find(':'), second = value.find(':', first + 1);
      // Requiring the first colon at index 1 also proves that value[0] exists before it is read.
      // For "0:1c:9f01" the colons are at 1 and 4, so the code set is 0, the identifier is the two
      // characters from index 2, 0x1c or 28, and the contents are "9f01". Without any colon, first
      // is npos and the value is refused.
      if (first != 1 || second == std::string::npos || value[0] < '0' || value[0] > '7')
        throw std::invalid_argument("ie takes <code set>:<identifier>:<hex>");
      offer.ies.push_back({.codeset = value[0] - '0', .id = std::stoi(value.substr(2, second - 2), nullptr, 16),
                           .hex = value.substr(second + 1)});
    }
    std::string why;
    // A crn of 0 means the line refused the offer, with the reason in why. Any other crn goes into
    // the reply, and "dlg expect" reports a crn too, so a script can tie the two together.
    const long crn = line.offer(offer, &why);
    if (crn == 0) throw std::invalid_argument(why);
    return Reply::success("line=" + request.args[0] + " crn=" + std::to_string(crn));
  });
  commands.add("dlg alert", {}, 1, [](const Request& request) {
    return done(lineArgument(request, "dlg alert").alert(), request.args[0]);
  });
  commands.add("dlg answer", {"type"}, 1, [](const Request& request) {
    return done(lineArgument(request, "dlg answer").answer(request.option("type").value_or("")), request.args[0]);
  });
  commands.add("dlg progress", {"pi", "cause"}, 1, [](const Request& request) {
    // The indicator goes through causeOf like a cause does, so it accepts the same spellings and
    // shows a bad one by a negative result.
    const int indicator = causeOf(request.option("pi").value_or("8"));
    if (indicator < 0) throw std::invalid_argument("bad pi");
    return done(lineArgument(request, "dlg progress").progress(indicator, causeOption(request, 0)), request.args[0]);
  });
  commands.add("dlg reject", {"cause"}, 1, [](const Request& request) {
    // The cause is worked out before reject runs, so an unreadable cause= throws while the call is
    // still untouched. The same holds for the hangup below, whose default differs.
    return done(lineArgument(request, "dlg reject").reject(causeOption(request, 21)), request.args[0]);
  });
  commands.add("dlg hangup", {"cause"}, 1, [](const Request& request) {
    return done(lineArgument(request, "dlg hangup").hangup(causeOption(request, 16)), request.args[0]);
  });
  commands.add("dlg policy", kPolicyOptions, 16, [](const Request& request) {
    if (request.args.empty()) throw std::invalid_argument("dlg policy takes a line or a pattern (B1-T*, *)");
    // A pattern gives each line it names the policy.
    const std::string& pattern = request.args[0];
    // linesMatching takes and releases the board's lock itself, so it has to be called before the
    // block below locks again.
    const std::vector<std::string> lines = linesMatching(pattern);
    if (lines.empty()) throw std::invalid_argument("no line " + pattern);
    Policy parsed;
    std::string error;
    // Parsed once, before any line is changed: a bad policy leaves each line as it was, and a good
    // one is the same for all lines matched.
    if (!parsePolicy(policyText(request, 1), parsed, error)) throw std::invalid_argument(error);
    {
      Board& board = Board::instance();
      std::lock_guard<std::mutex> guard(board.mutex());
      // The index creates the entry of a line that has none yet, so a policy can be set before the
      // line's first call.
      for (const std::string& line : lines) board.calls.lines[line].policy = parsed;
    }
    if (pattern.back() != '*') return Reply::success("line=" + pattern);
    return Reply::success("line=" + pattern + " lines=" + std::to_string(lines.size()));
  });
  commands.add("dlg number", kPolicyOptions, 16, [](const Request& request) {
    std::string error;
    // Without arguments the || stops before addNumberRule, so args[0] is not read and error stays
    // empty. That is why the throw below picks its own text in that case.
    if (request.args.empty() || !addNumberRule(request.args[0], policyText(request, 1), &error))
      throw std::invalid_argument(request.args.empty() ? "dlg number takes a prefix and a policy" : error);
    return Reply::success("prefix=" + request.args[0]);
  });
  commands.add("dlg dtmf", {"line", "digits", "wait"}, 0, [](const Request& request) {
    return played(request, Timeline().dtmf(request.option("digits").value_or(""), 100, 100));
  });
  commands.add("dlg tone", {"line", "f1", "f2", "on", "off", "count", "wait"}, 0, [](const Request& request) {
    // Each number is checked while the Tone is built, so a bad one is reported before a missing
    // line=, which played() looks at later.
    return played(request, Timeline().tone(Tone{.f1 = numberOption(request, "f1", 0), .f2 = numberOption(request, "f2", 0),
                                                .onMs = numberOption(request, "on", 1000), .offMs = numberOption(request, "off", 0),
                                                .repetitions = numberOption(request, "count", 1)}));
  });
  commands.add("dlg play", {"line", "timeline", "file", "wait"}, 0, [](const Request& request) {
    const std::optional<std::string> preset = request.option("timeline"), file = request.option("file");
    // The two has_value results are equal when both options are given or neither is, so this lets
    // through exactly one source.
    if (preset.has_value() == file.has_value()) throw std::invalid_argument("dlg play takes timeline= or file=");
    if (file) return played(request, Timeline().file(*file));
    const std::optional<Timeline> timeline = presetTimeline(*preset);
    if (!timeline) throw std::invalid_argument("no preset " + *preset);
    return played(request, *timeline);
  });
  commands.add("dlg loop", {}, 2, [](const Request& request) {
    if (request.args.size() != 2) throw std::invalid_argument("dlg loop takes two span numbers");
    if (!loop(std::stoul(request.args[0]), std::stoul(request.args[1])))
      throw std::invalid_argument("both must be ISDN spans");
    return Reply::success("from=" + request.args[0] + " to=" + request.args[1]);
  });
  commands.add("dlg alarm", {"result"}, 2, [](const Request& request) {
    if (request.args.size() != 2 || (request.args[1] != "on" && request.args[1] != "off"))
      throw std::invalid_argument("dlg alarm takes a span and on or off");
    // An absent result= is handed to spanAlarm as -1. Text that is no number makes std::stoi throw
    // before the alarm changes.
    const int result = std::stoi(request.option("result").value_or("-1"));
    if (!spanAlarm(request.args[0], request.args[1] == "on", result)) throw std::invalid_argument("no span " + request.args[0]);
    return Reply::success("span=" + request.args[0]);
  });
  commands.add("dlg dchan", {"recover", "hold"}, 2, [](const Request& request) {
    // hold is checked as text together with the arguments, so only "0" and "1" pass. An absent
    // recover= reaches dChannel as -1.
    const std::string hold = request.option("hold").value_or("0");
    if (request.args.size() != 2 || (request.args[1] != "up" && request.args[1] != "down") ||
        (hold != "0" && hold != "1"))
      throw std::invalid_argument("dlg dchan takes a span and up or down [recover=<ms>] [hold=0|1]");
    const int64_t recover = std::stoll(request.option("recover").value_or("-1"));
    if (!dChannel(request.args[0], request.args[1] == "up", recover, hold == "1"))
      throw std::invalid_argument("no ISDN span " + request.args[0]);
    return Reply::success("span=" + request.args[0]);
  });
  commands.add("dlg expect", {"msg", "line", "timeout"}, 0, [](const Request& request) {
    const std::string type = request.option("msg").value_or(""), pattern = request.option("line").value_or("*");
    const long bound = std::stol(request.option("timeout").value_or("5000"));
    if (type.empty() || bound < 0 || bound > 600000) throw std::invalid_argument("dlg expect takes msg= [line=] [timeout=]");
    // The start of the search and the per-line marks are copied under the lock, which is released
    // before waitFor. The wait can last up to 600000 ms, and holding the lock would shut out other
    // users of the board for that time. The predicate then works on the copies and needs no lock.
    uint64_t after = 0;
    std::map<std::string, uint64_t> expectedUpTo;
    {
      Board& board = Board::instance();
      std::lock_guard<std::mutex> guard(board.mutex());
      after = board.calls.journalStart;
      expectedUpTo = board.calls.expectedUpTo;
    }
    // Each line's messages after the one its previous expect matched.
    const auto fresh = [&](const JournalEntry& entry) {
      // If the last expect on a line matched entry 40, entry 40 fails here and 41 passes. A line
      // without a mark accepts any entry that waitFor offers after the journal start. Messages
      // that arrived before this command can therefore still match, and a script need not race the
      // gateway.
      const auto found = expectedUpTo.find(entry.field("line"));
      return found == expectedUpTo.end() || entry.sequence > found->second;
    };
    const std::optional<JournalEntry> seen = Simulation::instance().journal().waitFor(
        [&](const JournalEntry& entry) {
          // The function and msg tests come first, so that lineMatches, which resolves a device
          // name, runs only for messages of the wanted type.
          return entry.function == "q931" && entry.field("msg") == type && lineMatches(pattern, entry.field("line")) &&
                 fresh(entry);
        },
        std::chrono::milliseconds(bound), after);
    // On a timeout no mark has been moved, so a later expect can still find the same messages.
    if (!seen) throw std::runtime_error("no " + type + " within " + std::to_string(bound) + " ms");
    // The numbers of the call's SETUP, when the wire still holds it.
    std::string called = "-", calling = "-";
    {
      Board& board = Board::instance();
      std::lock_guard<std::mutex> guard(board.mutex());
      const auto& wire = board.calls.wire;
      // Searched from the newest message back, so that if a line and crn occur more than once the
      // latest SETUP supplies the numbers. When none is found, or a number is empty, the reply
      // keeps "-" so the field still has a value.
      const auto setup = std::find_if(wire.rbegin(), wire.rend(), [&](const WireMessage& message) {
        return message.type == "SETUP" && message.line == seen->field("line") &&
               std::to_string(message.crn) == seen->field("crn");
      });
      if (setup != wire.rend()) {
        called = setup->called.empty() ? "-" : setup->called;
        calling = setup->calling.empty() ? "-" : setup->calling;
      }
      // A new line's mark starts at 0. The maximum keeps a mark from going back when another
      // expect has moved it during the wait: with 50 stored and 45 seen here, it stays 50.
      uint64_t& upTo = board.calls.expectedUpTo[seen->field("line")];
      upTo = std::max(upTo, seen->sequence);
    }
    return Reply::success("line=" + seen->field("line") + " crn=" + seen->field("crn") + " dir=" + seen->field("dir") +
                          " called=" + called + " calling=" + calling);
  });
  commands.add("dlg show calls", {}, 0, [](const Request&) {
    std::vector<std::string> lines;
    Board& board = Board::instance();
    std::lock_guard<std::mutex> guard(board.mutex());
    // The lock is held through the whole walk so that calls cannot change under it. A line without
    // calls adds nothing, and an empty dnis is shown as "-".
    for (const auto& [line, calls] : board.calls.lines)
      for (const Call& call : calls.calls)
        lines.push_back(line + " crn=" + std::to_string(call.crn) + " dir=" + (call.outbound ? "out" : "in") +
                        " state=" + std::to_string(call.state) + " dnis=" + (call.dnis.empty() ? "-" : call.dnis));
    return Reply::success({}, std::move(lines));
  });
}

}  // namespace qsim::dlg::detail
