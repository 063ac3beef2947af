/*
 * Registers the commands that show the bus's routes, the counters and the latest journal lines,
 * and the one that removes a shared bus segment. Each handler builds its reply from the state at
 * the moment it is called. The handlers hold references to the bus, clock and journal, so these
 * must live as long as the commands can run.
 */
#include "simmedia/PlatformCommands.h"

#include <stdexcept>

#include "simmedia/Bus.h"
#include "simmedia/Commands.h"
#include "simmedia/Journal.h"

namespace qsim {
namespace {

constexpr size_t kDefaultJournalLines = 20;
constexpr size_t kMaxJournalLines = 1000;

// Writes slot, transmitter and listeners, with a dash for a side that has none. Slot 5 sent by
// device 3 of process 120 to listeners 7 and 9 gives "5:120/3>7,9"; with neither side it gives
// "5:->-".
std::string routeText(const Route& route) {
  std::string text = std::to_string(route.slot) + ":";
  text += route.transmitter.pid == 0
              ? "-"
              : std::to_string(route.transmitter.pid) + "/" + std::to_string(route.transmitter.device);
  text += ">";
  if (route.listeners.empty()) text += "-";
  for (size_t i = 0; i < route.listeners.size(); ++i) text += (i ? "," : "") + std::to_string(route.listeners[i]);
  return text;
}

size_t lineCount(const std::string& text) {
  size_t used = 0;
  unsigned long n = 0;
  try {
    // Parsing stops at the first character that is not a digit, and used tells how far it got:
    // "20x" gives 2 against a size of 3 and is refused below.
    n = std::stoul(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The sign is tested because stoul accepts one and would wrap "-1" to a huge number. Text that
  // failed to parse leaves n at 0, so even an empty string, whose size equals used, is refused.
  if (used != text.size() || text[0] == '-' || text[0] == '+' || n == 0 || n > kMaxJournalLines)
    throw std::invalid_argument("journal takes a number of lines from 1 to " + std::to_string(kMaxJournalLines));
  return n;
}

}  // namespace

void addPlatformCommands(Commands& commands, Bus& bus, const Clock& clock, const Journal& journal) {
  commands.add("show routes", {}, 0, [&bus](const Request&) {
    const auto routes = bus.routes();
    std::string text = "routes=" + std::to_string(routes.size());
    for (const auto& route : routes) text += " " + routeText(route);
    return Reply::success(text);
  });
  commands.add("show counters", {}, 0, [&bus, &clock](const Request&) {
    const BusCounters c = bus.counters();
    return Reply::success("ticks=" + std::to_string(clock.ticks()) + " dropped=" + std::to_string(clock.droppedTicks()) +
                          " written=" + std::to_string(c.framesWritten) + " read=" + std::to_string(c.framesRead) +
                          " overruns=" + std::to_string(c.overruns) + " underruns=" + std::to_string(c.underruns) +
                          " posted=" + std::to_string(c.signalsPosted) +
                          " delivered=" + std::to_string(c.signalsDelivered));
  });
  commands.add("journal", {"fn"}, 1, [&journal](const Request& request) {
    const size_t n = request.args.empty() ? kDefaultJournalLines : lineCount(request.args[0]);
    std::vector<std::string> lines;
    // Without the fn option the empty name selects entries of every function.
    for (const auto& entry : journal.latest(n, request.option("fn").value_or(""))) lines.push_back(entry.line());
    return lines.empty() ? Reply::success("lines=0") : Reply::success({}, lines);
  });
  commands.add("bus unlink", {}, 1, [](const Request& request) {
    if (request.args.size() != 1) return Reply::failure("bus unlink takes a segment name");
    std::string error;
    // Works on the named segment and not on this simulation's own bus, which is why the handler
    // captures nothing.
    if (!Bus::unlinkShared(request.args[0], error)) return Reply::failure(error);
    return Reply::success("unlinked=" + request.args[0]);
  });
}

}  // namespace qsim
