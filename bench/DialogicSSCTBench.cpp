// The QSIG single-step call transfer's facility contents: the encoding of
// one ssctInitiate (header and invoke, as a transfer request sends it) and
// the decoding of one Return Error element (as a refusal is read).
#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "DialogicSSCTFacility.h"

namespace {

using namespace Quorvel;
using Dialogic::SSCTFacility;

// As a gateway runs: the DEBUG lines off.
const bool kSSCTQuietLog = (Logger().setLogLevel(INFO), true);

void BM_EncodeSSCTInitiate(benchmark::State& state) {
  benchmark::DoNotOptimize(kSSCTQuietLog);
  const Logger logger("quorvel.bench.ssct");
  for (auto _ : state) {
    SSCTFacility::Contents contents;
    const bool encoded = SSCTFacility::appendHeader(contents, logger) &&
                         SSCTFacility::appendInitiate(contents, "0033123456789", "5551000", true, logger);
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(contents.data());
  }
}
BENCHMARK(BM_EncodeSSCTInitiate);

void BM_DecodeSSCTReturnError(benchmark::State& state) {
  benchmark::DoNotOptimize(kSSCTQuietLog);
  const Logger logger("quorvel.bench.ssct");
  SSCTFacility::Contents contents;
  if (!SSCTFacility::appendHeader(contents, logger) ||
      !SSCTFacility::appendReturnError(contents, SSCTFacility::kUserBErrorCode, logger)) {
    state.SkipWithError("the Return Error could not be encoded");
    return;
  }
  const PSTNISDNInformationElementList elements{PSTNISDNInformationElement::Ptr(
      new PSTNISDNInformationElement(SSCTFacility::kFacilityIE, contents.size(), contents.data(), 0))};
  for (auto _ : state) {
    long code = 0;
    const bool read = SSCTFacility::readReturnError(elements, code, logger);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_DecodeSSCTReturnError);

}  // namespace
