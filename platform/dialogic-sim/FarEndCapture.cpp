// "dlg capture line=<line> file=<name> [ms=<n>]": what the far end of a line
// hears (what the line's time slot listens to, in the bus's encoding), from
// the command on, into a file of the media folder that "dlg play" reads,
// until ms of simulation time have passed or the call the line held ends.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "Board.h"
#include "dlgsim/farend.h"
#include "simmedia/Log.h"
#include "simmedia/MediaDir.h"
#include "simmedia/Simulation.h"

namespace qsim::dlg::detail {
namespace {

constexpr int64_t kDefaultCaptureMs = 60000;
constexpr int64_t kMostCaptureMs = 600000;
// How long a capture waits for the gateway to route a line that holds a call.
constexpr int64_t kRoutingWaitMs = 5000;

struct FarEndCapture {
  std::string line;
  std::string path;
  std::shared_ptr<Capture> capture;
  int64_t end = 0;
  bool heldCall = false;
};

void finish(const FarEndCapture& job) {
  const std::vector<uint8_t> bytes = job.capture->bytes();
  std::ofstream file(job.path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) log(LogLevel::Error, "dlg capture: cannot write " + job.path);
}

// Checks once a tick; the capture ends by its bound at the latest.
void watch(std::shared_ptr<FarEndCapture> job) {
  Clock& clock = Simulation::instance().clock();
  clock.schedule(kTickMs, [job, &clock] {
    const bool callEnded = job->heldCall && Line::at(job->line).calls().empty();
    if (clock.now() < job->end && !callEnded) return watch(job);
    finish(*job);
  });
}

// Whether the line holds a connected call.
bool connectedCall(const std::string& lineDevice) {
  const std::vector<CallView> calls = Line::at(lineDevice).calls();
  return std::any_of(calls.begin(), calls.end(), [](const CallView& call) { return call.state == GCST_CONNECTED; });
}

// The slot the line listens to. A call's CONNECT comes before the gateway
// routes its line: while the line's call is connected and the line listens
// to nothing, its routing is waited for, one journal entry at a time, up to
// the bound. Before the answer the line may listen to a slot for a while
// only (call progress): it is taken as it is then.
std::optional<long> listeningSlot(const std::string& lineDevice) {
  const Journal& journal = Simulation::instance().journal();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoutingWaitMs);
  uint64_t after = journal.lastSequence();
  std::optional<long> slot = device(lineDevice).listening();
  while (!slot && connectedCall(lineDevice)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const std::optional<JournalEntry> next = journal.waitFor([](const JournalEntry&) { return true; }, left, after);
    if (next) after = next->sequence;
    slot = device(lineDevice).listening();
  }
  return slot;
}

long captureMs(const Request& request) {
  const std::string text = request.option("ms").value_or(std::to_string(kDefaultCaptureMs));
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), ::isdigit) || std::stol(text) < 1 ||
      std::stol(text) > kMostCaptureMs)
    throw std::invalid_argument("ms takes 1 to " + std::to_string(kMostCaptureMs));
  return std::stol(text);
}

[[maybe_unused]] const bool kCaptureCommandAdded = [] {
  Simulation::addLayerCommands([](Commands& commands) {
    commands.add("dlg capture", {"line", "file", "ms"}, 0, [](const Request& request) {
      const std::optional<std::string> line = request.option("line"), file = request.option("file");
      if (!line || !file) throw std::invalid_argument("dlg capture takes line=<line> and file=<name>");
      const long ms = captureMs(request);
      auto job = std::make_shared<FarEndCapture>();
      job->line = *line;
      job->path = mediaPath(*file);
      const Line far = Line::at(*line);
      const std::optional<long> slot = listeningSlot(far.device());
      if (!slot) throw std::invalid_argument("line " + *line + " listens to no time slot");
      Simulation& simulation = Simulation::instance();
      job->capture = simulation.bus().capture(static_cast<uint32_t>(*slot));
      job->end = simulation.clock().now() + ms;
      job->heldCall = !far.calls().empty();
      watch(job);
      return Reply::success("line=" + *line + " file=" + *file + " slot=" + std::to_string(*slot) +
                            " ms=" + std::to_string(ms));
    });
  });
  return true;
}();

}  // namespace
}  // namespace qsim::dlg::detail
