// Reading and writing of the SDP bodies of a typical audio call: the offer
// a peer sends and the answer the gateway writes. Items are bodies.
#include <benchmark/benchmark.h>

#include <quorvel/Logger>

#include "KvByteArrayOutputStream.h"
#include "KvSdpMsg.h"

namespace {

// Each line ends in CRLF, as SDP requires, and the adjacent literals join into one string. The
// four formats of the m= line each have their rtpmap, so this body gives the parser more
// attributes than the answer with its two.
const char* const kOffer =
    "v=0\r\no=caller 2890844526 2890844526 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 18 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";
const char* const kAnswer =
    "v=0\r\no=gateway 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
    "m=audio 20000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";

// The comma expression sets the level and then yields true; the bool exists only to run this
// during static initialisation, before a benchmark starts.
const bool s_bQuiet = (Quorvel::Logger().setLogLevel(Quorvel::FATAL), true);

// The message is built and destroyed inside the loop, so its destruction is part of the measured
// time.
void BM_SdpRead(benchmark::State& state, const char* body) {
  for (auto _ : state) {
    KvSdpMsg msg(body);
    benchmark::DoNotOptimize(msg.getMediaDescription());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SdpWrite(benchmark::State& state, const char* body) {
  // Parsed once, before the loop, so that only the writing is timed.
  KvSdpMsg msg(body);
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(1024));
  for (auto _ : state) {
    // The one stream serves every pass; the reset makes size() stand for this body alone.
    out->reset();
    msg.serialize(*out);
    benchmark::DoNotOptimize(out->size());
  }
  state.SetItemsProcessed(state.iterations());
}

// Read and written back, as the gateway relays a peer's body.
void BM_SdpReadWrite(benchmark::State& state, const char* body) {
  KvHandle<KvByteArrayOutputStream> out(new KvByteArrayOutputStream(1024));
  for (auto _ : state) {
    KvSdpMsg msg(body);
    out->reset();
    msg.serialize(*out);
    benchmark::DoNotOptimize(out->size());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_SdpRead, offer, kOffer);
BENCHMARK_CAPTURE(BM_SdpRead, answer, kAnswer);
BENCHMARK_CAPTURE(BM_SdpWrite, offer, kOffer);
BENCHMARK_CAPTURE(BM_SdpWrite, answer, kAnswer);
BENCHMARK_CAPTURE(BM_SdpReadWrite, offer, kOffer);
BENCHMARK_CAPTURE(BM_SdpReadWrite, answer, kAnswer);

}  // namespace
