// The PSTN network interface's main road: board events posted on the board
// thread, cloned into the task's queue, dispatched by channel name and
// processed by the channel's call machine. Reports events per second over
// the six lines of the test board.
#include <memory>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "TaskTestSupport.h"
#include "TestBoard.h"

namespace {

using namespace Quorvel;

void BM_BoardEventsDispatched(benchmark::State& state) {
  Logger("quorvel").setLogLevel(ERROR);   // a full queue is the point here
  const auto batch = static_cast<unsigned>(state.range(0));
  Testing::TestBoardNetIf netIf(Testing::TestBoardNetIf::configuration());
  Testing::StateWaiter running;
  Task::State current;
  netIf.addTaskStateObserver(&running, current);
  if (!netIf.start() || !running.waitFor(Task::RUNNING_STATE)) {
    state.SkipWithError("the network interface did not start");
    return;
  }
  unsigned posted = 0;
  for (auto _ : state) {
    netIf.script().postBulk(batch);
    posted += batch;
    if (!netIf.script().waitForBulkEvents(posted)) {
      state.SkipWithError("events were lost");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(posted));
  netIf.stop();
  netIf.waitUntilDone();
  netIf.removeTaskStateObserver(&running);
}
BENCHMARK(BM_BoardEventsDispatched)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
