/*
 * Builds the list of simulated boards, either from built-in defaults or from a text description.
 * The parser reads one statement per line: a board line starts a physical board, and the lines
 * after it add virtual boards to the latest one, so their order matters. Delay lines stand apart
 * from the boards. The small builders at the top are shared by both routes, so defaults and parsed
 * boards take the same form. The result reaches the caller only when the whole text was accepted.
 */
#include <algorithm>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>

#include "Board.h"

namespace qsim::dlg {
namespace {

// An IP media channel's address field holds the text and its NUL.
constexpr size_t kIpAddressField = 32;

// The channel count follows from the line type, 30 for E1 and 24 for T1. A span at slot 0 on E1
// therefore takes slots 0 to 29, and the next one can start at 30.
VirtualBoard span(const std::string& protocol, bool e1, long firstSlot, bool blocked = false) {
  return VirtualBoard{.kind = BoardKind::Span, .protocol = protocol, .channels = e1 ? 30u : 24u,
                      .firstSlot = firstSlot, .e1 = e1, .blocked = blocked};
}

// Each virtual board carries four channels, so three boards from slot 100 start at 100, 104 and
// 108. A negative first slot means none was given and stays -1 for every board instead of counting
// up from it. The skip goes to the first board alone.
void addVoice(PhysicalBoard& board, BoardKind kind, unsigned count, long firstSlot, long xmitError = 0,
              std::optional<bool> csp = std::nullopt, unsigned skip = 0) {
  for (unsigned i = 0; i < count; ++i)
    board.boards.push_back(VirtualBoard{.kind = kind, .channels = 4,
                                        .firstSlot = firstSlot < 0 ? -1 : firstSlot + 4 * static_cast<long>(i),
                                        .xmitError = xmitError, .csp = csp, .skip = i == 0 ? skip : 0});
}

VirtualBoard ipMedia(const std::string& address, long channels, long firstPort, long firstSlot) {
  return VirtualBoard{.kind = BoardKind::IpMedia, .channels = static_cast<unsigned>(channels),
                      .firstSlot = firstSlot, .address = address, .firstPort = firstPort};
}

// Nine digits at most, so the conversion cannot overflow even a 32-bit long. Signs are refused
// along with other characters, hence a parsed option is never negative and -1 is free to mean "not
// given".
bool number(const std::string& text, long& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stol(text);
  return true;
}

}  // namespace

// The slot ranges must not overlap, as all these boards share one numbering. For HMP 2.0 the spans
// take 0 to 59, 15 voice boards take 100 to 159 and the 16 IP channels 600 to 615.
Inventory defaultInventory() {
  Inventory inventory;
  if (release() == Release::Hmp200) {
    PhysicalBoard board{.family = BoardFamily::Dm3, .ncmFamily = "DM3", .model = "SIM-HMP-2E1"};
    board.boards.push_back(span("ISDN", true, 0));
    board.boards.push_back(span("ISDN", true, 30));
    addVoice(board, BoardKind::Voice, 15, 100);
    // RTP below the kernel's ephemeral range; slots clear of the spans and voice channels.
    board.boards.push_back(ipMedia("127.0.0.1", 16, 30000, 600));
    inventory.boards.push_back(board);
    return inventory;
  }
  // Here the spans take slots 0 to 23 and 24 to 53, their voice channels 100 to 123 and 124 to
  // 155, and the four analog channels 200 to 203. A larger board count needs the following first
  // slots moved.
  PhysicalBoard t1{.family = BoardFamily::Springware, .ncmFamily = "Springware", .model = "SIM-DNI-T1"};
  t1.boards.push_back(span("CAS", false, 0));
  addVoice(t1, BoardKind::Voice, 6, 100);
  PhysicalBoard e1{.family = BoardFamily::Springware, .ncmFamily = "Springware", .model = "SIM-DNI-E1"};
  e1.boards.push_back(span("ISDN", true, 24));
  addVoice(e1, BoardKind::Voice, 8, 124);
  PhysicalBoard analog{.family = BoardFamily::Springware, .ncmFamily = "Springware", .model = "SIM-DNI-4A"};
  addVoice(analog, BoardKind::Analog, 1, 200);
  inventory.boards = {t1, e1, analog};
  return inventory;
}

bool parseInventory(const std::string& text, Inventory& out, std::string& error) {
  // Filled locally and moved out at the end, so a failure leaves the caller's inventory as it was.
  Inventory inventory;
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines count too, which keeps the number in an error equal to the line in the
  // text.
  for (unsigned lineNumber = 1; std::getline(lines, line); ++lineNumber) {
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> args;
    std::map<std::string, long> options;
    // Words with an equals sign become options and the rest positional arguments, in any mixture:
    // "voice slot=100 boards=2" gives one argument and two options. The same option twice is
    // refused rather than letting one value win.
    for (std::string word; words >> word;) {
      const size_t equals = word.find('=');
      if (equals == std::string::npos) {
        args.push_back(word);
        continue;
      }
      long value = 0;
      const std::string key = word.substr(0, equals);
      if (!number(word.substr(equals + 1), value)) return fail("bad number in \"" + word + "\"");
      if (!options.emplace(key, value).second) return fail("\"" + key + "\" given twice");
    }
    if (args.empty()) {
      if (!options.empty()) return fail("options without a kind");
      continue;
    }
    const std::string kind = args[0];
    // The argument count includes the kind itself, so a board line with family, name and model has
    // 4. An option outside the list fails the line, which catches misspelled keys.
    const auto allowOnly = [&](std::initializer_list<const char*> keys, size_t argCount) -> bool {
      if (args.size() != argCount) return false;
      for (const auto& [key, value] : options)
        if (std::none_of(keys.begin(), keys.end(), [&key](const char* k) { return key == k; })) return false;
      return true;
    };
    const auto option = [&](const char* key, long fallback) {
      const auto it = options.find(key);
      return it == options.end() ? fallback : it->second;
    };
    if (kind == "board") {
      if (!allowOnly({"tsf"}, 4)) return fail("expected \"board dm3|springware <ncm family> <model> [tsf=<n>]\"");
      if (args[1] != "dm3" && args[1] != "springware") return fail("unknown family \"" + args[1] + "\"");
      const long tsf = option("tsf", 0);
      if (tsf != 0 && tsf != 1 && (tsf < 144 || tsf > 147)) return fail("tsf must be 0, 1 or 144 to 147");
      inventory.boards.push_back(PhysicalBoard{.family = args[1] == "dm3" ? BoardFamily::Dm3 : BoardFamily::Springware,
                                               .ncmFamily = args[2], .model = args[3],
                                               .tsfStatus = static_cast<int>(tsf)});
      continue;
    }
    if (kind == "delay") {
      // Starts at -1, but the value is read only after number() has set it.
      long ms = -1;
      if (!allowOnly({}, 3) || !number(args[2], ms) || ms < 0 || ms > kMaxCompletionDelayMs)
        return fail("expected \"delay <device pattern> <ms, 0 to " + std::to_string(kMaxCompletionDelayMs) + ">\"");
      inventory.delays.emplace_back(args[1], ms);
      continue;
    }
    // An unknown kind before the first board also ends here, with this message.
    if (inventory.boards.empty()) return fail("\"" + kind + "\" before any board");
    PhysicalBoard& board = inventory.boards.back();
    // Read before the kind's own option check, so a slot of 4096 or more is reported first,
    // whatever the kind.
    const long slot = option("slot", -1);
    if (slot >= 4096) return fail("slot beyond the bus");
    if (kind == "span") {
      const long blocked = option("blocked", 0);
      if (!allowOnly({"slot", "blocked"}, 3) || (args[1] != "isdn" && args[1] != "cas") ||
          (args[2] != "t1" && args[2] != "e1") || blocked > 1)
        return fail("expected \"span isdn|cas t1|e1 [slot=<n>] [blocked=0|1]\"");
      board.boards.push_back(span(args[1] == "isdn" ? "ISDN" : "CAS", args[2] == "e1", slot, blocked == 1));
    } else if (kind == "voice" || kind == "analog") {
      const bool voice = kind == "voice";
      // An analog line has no board count, so the default below gives it exactly one virtual board
      // of four channels.
      if (!allowOnly({"slot", "boards", "xmiterror", "csp", "skip"}, 1) ||
          (!voice && (options.count("boards") != 0 || options.count("csp") != 0 || options.count("skip") != 0)) ||
          option("csp", 0) > 1)
        return fail(voice ? "expected \"voice [boards=<n>] [slot=<n>] [xmiterror=<n>] [csp=0|1] [skip=<n>]\""
                          : "expected \"analog [slot=<n>] [xmiterror=<n>]\"");
      const long boards = option("boards", 1);
      if (boards < 1 || boards > 64) return fail("boards must be 1 to 64");
      const auto skip = static_cast<unsigned>(option("skip", 0));
      if (skip > 64) return fail("skip must be 0 to 64");
      // An absent csp is passed as nullopt, distinct from csp=0, so the board keeps the difference
      // between "not stated" and "off".
      addVoice(board, voice ? BoardKind::Voice : BoardKind::Analog, static_cast<unsigned>(boards), slot,
               option("xmiterror", 0),
               options.count("csp") == 0 ? std::nullopt : std::optional<bool>(option("csp", 0) == 1), skip);
    } else if (kind == "fax" || kind == "station") {
      if (!allowOnly({"channels", "slot"}, 1)) return fail("expected \"" + kind + " [channels=<n>] [slot=<n>]\"");
      const long channels = option("channels", 4);
      if (channels < 1 || channels > 32) return fail("channels must be 1 to 32");
      // Without a slot the channels only listen.
      board.boards.push_back(VirtualBoard{.kind = kind == "fax" ? BoardKind::Fax : BoardKind::Station,
                                          .channels = static_cast<unsigned>(channels), .firstSlot = slot});
    } else if (kind == "ipm") {
      if (release() != Release::Hmp200) return fail("\"ipm\" needs the HMP 2.0 build");
      const std::string usage = "expected \"ipm [<address>] [channels=<n>] [rtp=<first port>] [slot=<first slot>]\"";
      if (!allowOnly({"channels", "rtp", "slot"}, 1) && !allowOnly({"channels", "rtp", "slot"}, 2)) return fail(usage);
      const std::string address = args.size() == 2 ? args[1] : "127.0.0.1";
      // The length check leaves room for the terminating NUL in the 32-byte field: 31 characters
      // at most. The parsed address is dropped, as only its validity matters.
      in_addr parsed{};
      if (address.size() >= kIpAddressField || inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        return fail("\"" + address + "\" is not an IPv4 address");
      // Without a slot option the IP channels start at 600, unlike the other kinds, where a
      // missing slot stays -1.
      const long channels = option("channels", 16), rtp = option("rtp", 30000), first = option("slot", 600);
      if (channels < 1 || channels > 256) return fail("channels must be 1 to 256");
      // Each channel takes an even RTP port and the odd one above it for RTCP. Sixteen channels
      // from 30000 end at 30030 and 30031; the last RTCP port must not pass 65535.
      if (rtp < 1024 || rtp % 2 != 0 || rtp + 2 * (channels - 1) + 1 > 65535)
        return fail("rtp must be an even port from 1024 leaving room for every channel's RTP and RTCP");
      if (first + channels > 4096) return fail("slot beyond the bus");
      board.boards.push_back(ipMedia(address, channels, rtp, first));
    } else {
      return fail("unknown kind \"" + kind + "\"");
    }
  }
  // Delay lines alone are not enough: a text without a board line is refused.
  if (inventory.boards.empty()) {
    error = "no board";
    return false;
  }
  out = std::move(inventory);
  return true;
}

namespace detail {

bool readInventoryFile(const std::string& path, Inventory& inventory, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!parseInventory(text.str(), inventory, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace detail
}  // namespace qsim::dlg
