/*
 * Registers the text commands that inspect and steer the simulated board from outside: counters,
 * device state, held completions, voice settings, ringing, injected faults and completion delays.
 * A handler turns the request's arguments and options into calls on the far-end interface and
 * answers with name=value pairs; bad input leaves it as std::invalid_argument with a text for the
 * user. The handlers keep no state of their own. Registration runs during static initialisation,
 * through a callback handed to Simulation, which also adds the far end's own commands.
 */
#include <stdexcept>

#include "Board.h"
#include "IpMedia.h"
#include "dlgsim/farend.h"
#include "simmedia/Commands.h"
#include "simmedia/Simulation.h"

namespace qsim::dlg::detail {
namespace {

// The whole text has to be the number: for "12x" stol stops after two characters, used is 2
// against a size of 3, and the text is refused. Text without digits or too large for a long ends
// in the catch and gets the same error.
long number(const std::string& text, const std::string& key) {
  size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw std::invalid_argument(key + " takes a number");
  return value;
}

// The fallback stands in for an absent option only. An option that is there with empty or
// malformed text throws and names its key.
long optionNumber(const Request& request, const std::string& key, long fallback) {
  const std::optional<std::string> text = request.option(key);
  return text ? number(*text, key) : fallback;
}

}  // namespace

void addBoardCommands(Commands& commands) {
  commands.add("dlg counters", {}, 0, [](const Request&) {
    const Counters c = counters();
    return Reply::success("handles=" + std::to_string(c.handles) + " strings=" + std::to_string(c.strings) +
                          " blocks=" + std::to_string(c.blocks) + " opens=" + std::to_string(c.opens) +
                          " closes=" + std::to_string(c.closes) + " left_open=" + std::to_string(c.linesLeftOpen) +
                          " queued=" + std::to_string(c.eventsQueued) +
                          " tone_interleaved=" + std::to_string(c.toneBuildInterleaved) +
                          " voice_open=" + std::to_string(c.voiceOpen) + " recordings=" +
                          std::to_string(c.recordings) + " bytes_recorded=" + std::to_string(c.bytesRecorded));
  });
  commands.add("dlg device", {}, 1, [](const Request& request) {
    if (request.args.empty()) throw std::invalid_argument("dlg device takes a device name");
    const DeviceControl control = device(request.args[0]);
    if (!control.exists()) throw std::invalid_argument("no device " + request.args[0]);
    // No value means the device listens to no time slot, which the reply shows as "-".
    const std::optional<long> slot = control.listening();
    std::string text = "name=" + request.args[0] + " opens=" + std::to_string(control.opens()) +
                       " closes=" + std::to_string(control.closes()) +
                       " listening=" + (slot ? std::to_string(*slot) : "-");
#if defined(DLGSIM_RELEASE_HMP200)
    text += ipMediaDescription(request.args[0]);
#endif
    return Reply::success(text);
  });
  commands.add("dlg hold", {}, 1, [](const Request& request) {
    // device() hands back a control even for an unknown name, so exists() has to be asked before
    // the control is used.
    if (request.args.empty() || !device(request.args[0]).exists())
      throw std::invalid_argument("dlg hold takes a device name");
    device(request.args[0]).holdCompletions();
    return Reply::success("name=" + request.args[0]);
  });
  commands.add("dlg release", {}, 1, [](const Request& request) {
    if (request.args.empty() || !device(request.args[0]).exists())
      throw std::invalid_argument("dlg release takes a device name");
    // The count goes into the reply, so a script can tell whether anything was being held.
    const size_t released = device(request.args[0]).releaseCompletions();
    return Reply::success("name=" + request.args[0] + " released=" + std::to_string(released));
  });
  commands.add("dlg voice", {}, 1, [](const Request& request) {
    if (request.args.empty()) throw std::invalid_argument("dlg voice takes a voice channel's name");
    const std::optional<VoiceSettings> settings = voiceSettings(request.args[0]);
    if (!settings) throw std::invalid_argument("no voice channel " + request.args[0]);
    // Tones 1 and 2 become "1,2"; an empty list is shown as "-", so the field has a value in
    // either case.
    std::string tones;
    for (int tone : settings->tones) tones += (tones.empty() ? "" : ",") + std::to_string(tone);
    return Reply::success("name=" + request.args[0] + " mask=" + std::to_string(settings->eventMask) +
                          " volume=" + std::to_string(settings->volume) + " play_mode=" +
                          std::to_string(settings->playMode) + " record_mode=" + std::to_string(settings->recordMode) +
                          " digits=" + (settings->digits.empty() ? "-" : settings->digits) +
                          " tones=" + (tones.empty() ? "-" : tones));
  });
  commands.add("dlg ring", {}, 1, [](const Request& request) {
    // ring() itself says whether it worked, so one message covers a missing name and a device that
    // can't ring.
    if (request.args.empty() || !device(request.args[0]).ring())
      throw std::invalid_argument("dlg ring takes an analog line's name");
    return Reply::success("name=" + request.args[0]);
  });
  commands.add("dlg fail", {"error", "event", "times", "device"}, 1, [](const Request& request) {
    if (request.args.empty() || !request.option("error"))
      throw std::invalid_argument("dlg fail takes a function and error=<n>");
    // With event left at 0 a faulted request is refused at once with the error; another value lets
    // a request that posts failures be taken and sends that event later, carrying the error. One
    // use is the default for times.
    const Fault fault{.error = static_cast<int>(optionNumber(request, "error", 0)),
                      .failEvent = optionNumber(request, "event", 0),
                      .times = static_cast<int>(optionNumber(request, "times", 1)),
                      .device = request.option("device").value_or("")};
    if (fault.times < 0) throw std::invalid_argument("times takes 0 (always) or more");
    fail(request.args[0], fault);
    return Reply::success("function=" + request.args[0]);
  });
  commands.add("dlg delay", {}, 2, [](const Request& request) {
    const std::string usage =
        "dlg delay takes a device pattern and 0 to " + std::to_string(kMaxCompletionDelayMs) + " ms";
    if (request.args.size() != 2) throw std::invalid_argument(usage);
    const long ms = number(request.args[1], "the delay");
    // The delay's range isn't checked here: delayCompletions() judges it, and its false becomes
    // the usage text.
    if (!delayCompletions(request.args[0], ms)) throw std::invalid_argument(usage);
    return Reply::success("pattern=" + request.args[0] + " ms=" + std::to_string(ms));
  });
}

// The library's commands are there as soon as the process's simulation is,
// whichever layer serves the control socket.
[[maybe_unused]] const bool kCommandsAdded = [] {
  // The constant exists to make this call run as the program's statics are set up.
  Simulation::addLayerCommands([](Commands& commands) {
    addBoardCommands(commands);
    addFarEndCommands(commands);
  });
  return true;
}();

}  // namespace qsim::dlg::detail
