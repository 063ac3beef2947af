/*
 * Turns set-up text into a Setup and falls back to fixed values where nothing is given.
 * environmentSetup picks the source: the default, or a file whose whole text goes through
 * parseSetup. parseSetup lays each line over the defaults and passes dhcp lines to
 * dhcpFromOptions, which checks that the options fit together before it reads their values. The
 * parsers for whole records fill a local copy and assign the caller's object only on success, so a
 * refused text leaves the old values standing.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "State.h"
#include "simmedia/ControlLine.h"
#include "simmedia/Log.h"

namespace qsim::kt {
namespace {

// A decimal number up to the bound; false for anything else.
bool decimal(const std::string& text, uint64_t bound, uint64_t& out) {
  // Ten digits are enough for 4294967295, and any ten-digit number fits in 64 bits, so stoull
  // cannot throw here. Signs, spaces and an empty text are refused.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(text);
  // A number over the bound has already been written to out, so callers must not use it after
  // false.
  return out <= bound;
}

}  // namespace

Setup defaultSetup() {
  Setup setup;
  for (unsigned port = 0; port < 2; ++port)
    setup.dhcp[port] = DhcpOutcome{.result = 0, .address = {192, 0, 2, static_cast<uint8_t>(10 + port)},
                                   .netmask = {255, 255, 255, 0}, .gateway = {192, 0, 2, 1}, .leaseSeconds = 3600};
  return setup;
}

std::string addressText(const Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

bool parseAddress(const std::string& text, Address& out) {
  std::istringstream in(text);
  Address address{};
  for (size_t i = 0; i < address.size(); ++i) {
    std::string part;
    uint64_t value = 0;
    // In "1.2.3" the fourth getline finds nothing, and in "1..2.3" the second part is empty; both
    // are refused. The cast below is lossless because the bound is 255.
    if (!std::getline(in, part, '.') || part.size() > 3 || !decimal(part, 255, value)) return false;
    address[i] = static_cast<uint8_t>(value);
  }
  if (in.peek() != std::char_traits<char>::eof()) return false;
  out = address;
  return true;
}

bool parseSetup(const std::string& text, Setup& out, std::string& error) {
  Setup setup = defaultSetup();
  std::istringstream lines(text);
  std::string line;
  // The count rises on blank and comment lines too, since continue still runs the increment, so an
  // error names the line as an editor shows it.
  for (unsigned number = 1; std::getline(lines, line); ++number) {
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string why;
    const std::optional<ControlLine> parsed = parseControlLine(line, why);
    if (!parsed) return fail(why);
    const std::string& kind = parsed->words[0];
    if (kind == "dhcp") {
      unsigned port = 0;
      DhcpOutcome outcome;
      if (parsed->words.size() != 1) return fail("expected \"dhcp port=A|B ...\"");
      if (!detail::dhcpFromOptions(parsed->options, port, outcome, why)) return fail(why);
      // The whole outcome of that port is replaced, so a later dhcp line for the same port wins.
      // dhcpFromOptions gives the port as 1 or 2, hence the less one.
      setup.dhcp[port - 1] = outcome;
      continue;
    }
    uint64_t value = 0;
    // Every setting other than dhcp is one name and one value, so words[1] exists in all the
    // branches below.
    if (parsed->words.size() != 2 || !parsed->options.empty())
      return fail("expected \"boards <n>\", \"media-objects <n>\", \"tone-memory <n>\", \"binds <n>\", "
                  "\"latch-source on|off\" or \"dhcp ...\"");
    if (kind == "boards") {
      if (!decimal(parsed->words[1], 2, value)) return fail("boards must be 0, 1 or 2");
      setup.boards = static_cast<unsigned>(value);
    } else if (kind == "media-objects") {
      // decimal checks only the upper bound, so zero needs its own test here and for binds; boards
      // and tone-memory accept it.
      if (!decimal(parsed->words[1], 65536, value) || value == 0) return fail("media-objects must be 1 to 65536");
      setup.maxMediaObjects = static_cast<uint32_t>(value);
    } else if (kind == "tone-memory") {
      if (!decimal(parsed->words[1], 0xFFFFFFFFu, value)) return fail("tone-memory must be 0 to 4294967295 bytes");
      setup.toneMemory = static_cast<uint32_t>(value);
    } else if (kind == "binds") {
      if (!decimal(parsed->words[1], 65536, value) || value == 0) return fail("binds must be 1 to 65536");
      setup.maxBinds = static_cast<uint32_t>(value);
    } else if (kind == "latch-source") {
      if (parsed->words[1] != "on" && parsed->words[1] != "off") return fail("latch-source must be on or off");
      setup.latchSource = parsed->words[1] == "on";
    } else {
      return fail("unknown setting \"" + kind + "\"");
    }
  }
  out = setup;
  return true;
}

namespace detail {

bool parseHexCode(const std::string& text, uint32_t& out) {
  // The length allows "0x" and one to eight digits, which always fit 32 bits. The prefix must be
  // lower case, the digits may be either.
  if (text.size() < 3 || text.size() > 10 || text.compare(0, 2, "0x") != 0 ||
      text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
    return false;
  out = static_cast<uint32_t>(std::stoul(text.substr(2), nullptr, 16));
  return true;
}

bool dhcpFromOptions(const std::vector<std::pair<std::string, std::string>>& options, unsigned& port,
                     DhcpOutcome& outcome, std::string& error) {
  std::map<std::string, std::string> given;
  for (const auto& [key, value] : options) {
    if (key != "port" && key != "ip" && key != "mask" && key != "gw" && key != "lease" && key != "error") {
      error = "no option " + key + " for dhcp";
      return false;
    }
    // emplace inserts nothing when the key is already there, which is how a repeated option shows.
    if (!given.emplace(key, value).second) {
      error = key + " given twice";
      return false;
    }
  }
  const auto has = [&](const char* key) { return given.count(key) != 0; };
  if (!has("port") || (given["port"] != "A" && given["port"] != "B")) {
    error = "dhcp takes port=A or port=B";
    return false;
  }
  DhcpOutcome read;
  if (has("error") && !parseHexCode(given["error"], read.result)) {
    error = "error takes a code in hexadecimal (0x...)";
    return false;
  }
  if (has("error") && read.result == 0) {
    error = "error takes a non-zero code";
    return false;
  }
  // A lease, and an address conflict, say what was offered.
  const bool offers = !has("error") || read.result == KTAPI_RESULT_DHCP_CONFLICT;
  // Three shapes are valid: a lease (addresses and lease), a conflict (error and addresses) and
  // any other failure (error alone).
  const bool leases = !has("error");
  // The first test passes an incomplete set when nothing is offered: with another error and only
  // ip=, both sides are false. The second test catches that case.
  if (offers != (has("ip") && has("mask") && has("gw")) || (!offers && (has("ip") || has("mask") || has("gw"))) ||
      leases != has("lease")) {
    error = "dhcp takes ip=, mask=, gw= and lease=, error=0x471100C0 with ip=, mask= and gw=, or another error= alone";
    return false;
  }
  if (offers && (!parseAddress(given["ip"], read.address) || !parseAddress(given["mask"], read.netmask) ||
                 !parseAddress(given["gw"], read.gateway))) {
    error = "ip, mask and gw take dotted addresses";
    return false;
  }
  // Stays 0 for a failure, where no lease was given.
  uint64_t lease = 0;
  if (leases && !decimal(given["lease"], 0xFFFFFFFFu, lease)) {
    error = "lease takes seconds";
    return false;
  }
  read.leaseSeconds = static_cast<uint32_t>(lease);
  port = given["port"] == "A" ? 1 : 2;
  outcome = read;
  return true;
}

Setup environmentSetup(std::string& error) {
  const char* path = std::getenv("QUORVEL_KTSIM_CONFIG");
  // An unset and an empty variable both mean the default set-up, and error is left as it was.
  if (path == nullptr || *path == '\0') return defaultSetup();
  std::ifstream file(path);
  std::string why;
  Setup setup;
  if (!file) {
    why = "cannot be read";
  } else {
    std::ostringstream text;
    text << file.rdbuf();
    // A parse failure falls through to the same ending as an unreadable file, with why naming the
    // line.
    if (parseSetup(text.str(), setup, why)) return setup;
  }
  // A process must not run on boards it was not given: it gets none.
  error = std::string("QUORVEL_KTSIM_CONFIG: ") + path + ": " + why;
  Setup none = defaultSetup();
  none.boards = 0;
  return none;
}

}  // namespace detail
}  // namespace qsim::kt
