// Board events per second from the simulated SRL queue to a channel's
// processEvent on the network-interface task, through the plug-in's board
// thread: the ends of playback of a voice device tied to the channel, which
// the board thread holds for the playback notify delay (0 and 1 ms) before
// handing each on.
#include <benchmark/benchmark.h>

#include <dlgsim/control.h>
#include <dlgsim/gc.h>

#include <string>

#include <quorvel/Logger>
#include <quorvel/ParameterHashMap>
#include <quorvel/TrieConfiguration>
#include <quorvel-testing/StateWaiter.h>

#include "DialogicBoardRunnableFixture.h"
#include "TaskTestSupport.h"

namespace Quorvel::Testing {
namespace {

constexpr std::size_t kBatch = 50;

bool simulate(const char* text) {
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  return qsim::dlg::parseInventory(text, inventory, error) && qsim::dlg::configure(inventory);
}

TSHandle<ROConfiguration> netIfConfig(long playbackDelayUs) {
  auto* config = new TrieConfiguration;
  config->setStringParameter("quorvel.pstn.mediaLibName", QUORVEL_PSTN_DUMMY_MEDIA_LIB);
  config->setIntParameter("quorvel.pstn.dialogic.PlaybackStoppedNotifyDelayUs", static_cast<int>(playbackDelayUs));
  return TSHandle<ROConfiguration>(config);
}

TSHandle<ROConfiguration> managerConfig() {
  auto* config = new ParameterHashMap;
  config->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  config->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
  config->setIntParameter("quorvel.media.inmemory.readFrameSize", 160);
  config->setIntParameter("quorvel.media.inmemory.writeFrameSize", 160);
  return TSHandle<ROConfiguration>(config);
}

void BM_PlaybackEndsToTheChannel(benchmark::State& state) {
  // The cost of the road, not of writing the debug lines.
  Logger("quorvel").setLogLevel(WARN);
  if (!simulate("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice boards=1 slot=100\n")) {
    state.SkipWithError("inventory refused");
    return;
  }
  RecordingDialogicNetIf netIf(netIfConfig(state.range(0)));
  StateWaiter states;
  Task::State current;
  netIf.task().addTaskStateObserver(&states, current);
  LINEDEV line = 0;
  MediaDeviceHandle device;
  // The board loop runs once the line's own opening reached the channel.
  if (!netIf.task().start() || !states.waitFor(Task::RUNNING_STATE) || gc_OpenEx(&line, ":N_dtiB1T1:P_ISDN", EV_ASYNC, const_cast<char*>(kIsdnLine)) != 0 ||
      !netIf.mailbox.waitFor(kIsdnLine, GCEV_OPENEX)) {
    state.SkipWithError("the board thread did not start");
  } else {
    const DialogicBoardRunnable::DeviceManagerPtr manager = netIf.deviceManager();
    Dialogic::VoiceDeviceH voice;
    if (manager->configure(managerConfig()) && voice.open("dxxxB1C1"))
      manager->newStaticOrFixedMediaDevice(device, line, kIsdnLine, voice, false);
    voice.close();
  }
  if (!device.isNull()) {
    const int voiceHandle = static_cast<int>(asVoiceDeviceHandle(device)->getHandle());
    netIf.mailbox.take();
    for (auto _ : state) {
      for (std::size_t i = 0; i < kBatch; ++i) qsim::dlg::injectVoiceEvent(voiceHandle, TDX_PLAY);
      if (!netIf.mailbox.waitForCount(kBatch)) {
        state.SkipWithError("the events did not all reach the channel");
        break;
      }
      netIf.mailbox.take();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  } else if (!state.error_occurred()) {
    state.SkipWithError("no voice device for the channel");
  }
  device.reset();
  if (line != 0) gc_Close(line);
  netIf.task().stop();
  waitUntilDoneWithinBound(netIf.task());
  qsim::dlg::reset();
}
BENCHMARK(BM_PlaybackEndsToTheChannel)->Arg(0)->Arg(1000)->ArgName("delayUs")->UseRealTime();

}  // namespace
}  // namespace Quorvel::Testing
