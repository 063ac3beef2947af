// The make-call block of a channel filled from a leg's "pstn.out.dialogic"
// parameters, as every outbound PSTN call does before gc_MakeCall: reset,
// then initFrom with 0 to 10 parameters (address fields, constants and
// extended parameters in turn).
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <quorvel/Logger>
#include <quorvel/ParameterTrie>

#include "DialogicGCMakeCallBlk.h"

namespace {

using namespace Quorvel;

// As a gateway runs: the block's DEBUG lines off.
const bool kQuietLog = (Logger().setLogLevel(INFO), true);

// The kinds of parameter a routing rule sets, taken in turn.
const std::vector<std::pair<std::string, std::string>> kParameters = {
    {"destination.address", "5551234"},
    {"origination.address", "5550000"},
    {"destination.address_plan", "GCADDRPLAN_ISDN"},
    {"origination.address_type", "GCADDRTYPE_NAT"},
    {"destination.sub_address", "42"},
    {"origination.sub_address_plan", "1"},
    {"call_info.address_info", "GCADDRINFO_ENBLOC"},
    {"GCSET_CHAN_CAPABILITY.GCPARM_TYPE", "GCCAPTYPE_3KHZ_AUDIO"},
    {"GCSET_CHAN_CAPABILITY.GCPARM_RATE", "34"},
    {"destination.sub_address_type", "GCSUBADDR_OSI"},
};

void BM_InitFrom(benchmark::State& state) {
  benchmark::DoNotOptimize(kQuietLog);
  ParameterTrie leg;
  for (int i = 0; i < state.range(0); ++i)
    leg.setParameter(("pstn.out.dialogic." + kParameters[i].first).c_str(), kParameters[i].second);
  DialogicGCMakeCallBlk block;
  for (auto _ : state) {
    block.reset();
    bool usingDefaults = false;
    if (!block.initFrom(leg, usingDefaults)) {
      state.SkipWithError("a parameter was refused");
      break;
    }
    benchmark::DoNotOptimize(static_cast<GC_MAKECALL_BLK*>(block)->gclib);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InitFrom)->DenseRange(0, 10, 1);

}  // namespace
