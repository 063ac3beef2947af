// The board layer: the clone of a board event carrying a full element block
// as its data (what the network interface does for every board event it
// hands to a channel's task), and the split rate of element blocks.
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "DialogicEvent.h"
#include "DialogicIEBlock.h"

namespace {

using namespace Quorvel;

// As a gateway runs: the board layer's DEBUG lines off.
const bool kQuietLog = (Logger().setLogLevel(INFO), true);

void BM_CloneBoardEventWithBlock(benchmark::State& state) {
  benchmark::DoNotOptimize(kQuietLog);
  IE_BLK block{};
  block.length = MAXLEN_IEDATA;
  std::memset(block.data, 0x5A, sizeof block.data);
  METAEVENT record{};
  record.evttype = GCEV_OFFERED;
  record.flags = GCME_GC_EVENT;
  record.evtdatap = block.data;
  record.evtlen = MAXLEN_IEDATA;
  const DialogicBoardSpecificEvent event("dtiB1T1", record);
  for (auto _ : state) {
    std::unique_ptr<DialogicEvent> clone(event.clone());
    benchmark::DoNotOptimize(clone->getMetaEvent().evtdatap);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CloneBoardEventWithBlock);

// A typical SETUP's elements (8 elements, 2 shifts), or a block filled with
// 3-octet elements.
void BM_ParseBlock(benchmark::State& state) {
  IE_BLK block{};
  if (state.range(0) == 0) {
    const uint8_t setup[] = {0x04, 0x03, 0x80, 0x90, 0xA3, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x6C, 0x06, 0x01,
                             0x80, 0x35, 0x35, 0x35, 0x31, 0x70, 0x05, 0x80, 0x31, 0x32, 0x33, 0x34, 0xA1,
                             0x9E, 0x01, 0x02, 0x00, 0x01, 0x95, 0x28, 0x02, 0x41, 0x42, 0x29, 0x01, 0x43};
    std::memcpy(block.data, setup, sizeof setup);
    block.length = sizeof setup;
  } else {
    for (block.length = 0; block.length + 5 <= MAXLEN_IEDATA; block.length += 5) {
      const uint8_t element[] = {0x7E, 0x03, 0x01, 0x02, 0x03};
      std::memcpy(block.data + block.length, element, sizeof element);
    }
  }
  PSTNISDNInformationElementList elements;
  for (auto _ : state) {
    parseIE_BLKintoIEs(block, elements);
    benchmark::DoNotOptimize(elements.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * block.length);
  state.counters["elements"] = static_cast<double>(elements.size());
}
BENCHMARK(BM_ParseBlock)->Arg(0)->Arg(1);

}  // namespace
