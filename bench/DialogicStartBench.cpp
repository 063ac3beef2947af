// The plug-in's start on 16 simulated E1 ISDN spans and 16 voice boards:
// from the network-interface task's start to its channels handed over, with
// the device manager's voice devices (64, pooled) and the 480 ISDN channels
// of the resources document, D-channel monitoring off.
#include <benchmark/benchmark.h>

#include <dlgsim/control.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <quorvel/TrieConfiguration>
#include <quorvel-testing/CapturingAppender.h>

#include "DialogicGatewayNetIf.h"
#include "TaskTestSupport.h"

namespace Quorvel::Testing {
namespace {

// This count ties the fixtures together: inventory() makes this many spans, resources() this many
// device groups, and the awaited hand-over line expects 30 channels for each. The voice boards
// have their own literal in inventory().
constexpr int kSpans = 16;

// Spans are laid out 32 time slots apart, the width of an E1: span 0 starts at slot 0, span 1 at
// 32 and the last, span 15, at 480. They end at slot 511, well below the voice boards' 1000, so
// the ranges cannot overlap.
std::string inventory() {
  std::string text = "board dm3 DM3 SIM\n";
  for (int span = 0; span < kSpans; ++span) text += "span isdn e1 slot=" + std::to_string(span * 32) + "\n";
  return text + "voice boards=16 slot=1000 csp=0\n";
}

// Boards count from 1 here, while the spans of inventory() count from 0. Each range runs from
// channel 1 to 30, and the total awaited in the benchmark depends on that width.
std::string resources() {
  std::string text = "<routing_rules><resource_group name=\"pstn\"><call_control provider=\"dialogic\">";
  for (int board = 1; board <= kSpans; ++board)
    text += "<device_group name=\"span" + std::to_string(board) + "\" type=\"digital\" protocol=\"ISDN\"><range "
            "board=\"" + std::to_string(board) + "\" start=\"1\" end=\"30\"/></device_group>";
  return text + "</call_control></resource_group></routing_rules>";
}

// The values are set through the concrete type first, since the handle returned gives out only the
// read-only interface.
TSHandle<ROConfiguration> config(const std::string& resourcesFile) {
  auto* config = new TrieConfiguration;
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
  config->setStringParameter("quorvel.pstn.resourcesFile", resourcesFile.c_str());
  config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "doduredov");
  config->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
  config->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
  config->setBoolParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring", false);
  config->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", false);
  config->setBoolParameter("quorvel.pstn.cpa.delayedHangup", false);
  config->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", false);
  return TSHandle<ROConfiguration>(config);
}

void BM_StartOn16SpansAnd16VoiceBoards(benchmark::State& state) {
  const std::string path = "/tmp/dialogic-start-bench-" + std::to_string(getpid()) + ".xml";
  // The unnamed stream is destroyed at the end of this statement, so the document is flushed and
  // closed before a configuration names its path.
  std::ofstream(path) << resources();
  qsim::dlg::Inventory parsed;
  std::string error;
  if (!qsim::dlg::parseInventory(inventory(), parsed, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // With 16 spans of 30 channels the awaited text ends in 480. A changed range in resources() must
  // be matched here, or the wait never sees its line.
  const std::string handedOver = "Total number of PSTN channel(s) : " + std::to_string(kSpans * 30);
  for (auto _ : state) {
    state.PauseTiming();
    // The simulator's state is global to the process, so each iteration clears it and installs the
    // inventory again before the task exists.
    qsim::dlg::reset();
    qsim::dlg::configure(parsed);
    // Only the hand-over is written: the cost of the start, not of its lines.
    LogCapture log("quorvel.pstn", INFO);
    LogCapture quiet("quorvel.pstn.dialogic", WARN);
    DialogicGatewayNetIf netIf(config(path));
    PSTNGatewayNetIf& task = netIf;
    state.ResumeTiming();
    const bool started = task.start() && log.waitForAny({{INFO, handedOver}, {ERROR, ""}});
    state.PauseTiming();
    // The task is stopped and waited for whether or not the start succeeded, so it has ended
    // before netIf is destroyed.
    task.stop();
    waitUntilDoneWithinBound(task);
    if (!started || !log.messages(ERROR).empty()) {
      // Leaving by break rather than return still reaches the removal of the file and the
      // simulator's reset below.
      state.SkipWithError("the start failed");
      break;
    }
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  qsim::dlg::reset();
}
// Wall-clock time is used because the start runs on the task's own threads, whose work the CPU
// time of this thread would leave out.
BENCHMARK(BM_StartOn16SpansAnd16VoiceBoards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace Quorvel::Testing
