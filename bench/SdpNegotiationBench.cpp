// The SDP work of every SIP call leg: a peer's typical three-codec offer
// taken in and answered, and the gateway's own offer. Items are offers.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include <quorvel/Logger>

#include "Sdp.h"
#include "SipTestMessages.h"
#include "TypicalLeg.h"

namespace {

using namespace Quorvel;

const char* const kOffer =
    "v=0\r\no=caller 2890844526 2890844526 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
    "m=audio 49170 RTP/AVP 18 0 8 101\r\na=rtpmap:18 G729/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";

const bool s_bQuiet = (Logger().setLogLevel(FATAL), true);

struct Leg {
  std::unique_ptr<TrieConfiguration> config = Testing::legConfig();
  MediaEndpointCapacity capacity = Testing::endpointCapacity();
  KvHandle<KvSipMessage> invite = Testing::inviteWith(kOffer);
};

// What an inbound leg does with the INVITE's offer: intake, one local
// answer per description, the answer's text.
void BM_IntakeAndAnswer(benchmark::State& state) {
  Leg leg;
  std::ostringstream answer;
  for (auto _ : state) {
    Sdp sdp;
    if (!sdp.initRemoteSdp(leg.invite)) state.SkipWithError("intake failed");
    Sdp::LocalSdpInfoVector locals;
    std::ostringstream reasons;
    for (const auto& remote : sdp.getRemoteSdp()) {
      CountedObjPtr<LocalSdpInfo, ReferenceCount> local(new LocalSdpInfo("127.0.0.1"));
      local->initLocalAnswer(leg.capacity, *leg.config, *remote, reasons);
      locals.push_back(local);
    }
    sdp.setLocalSdp(locals);
    answer.str("");
    if (!sdp.generateSdpAnswer("127.0.0.1", answer)) state.SkipWithError("answer failed");
    benchmark::DoNotOptimize(answer.tellp());
  }
  state.SetItemsProcessed(state.iterations());
}

// What an outbound leg does for its INVITE: one local stream, its offer.
void BM_Offer(benchmark::State& state) {
  Leg leg;
  std::ostringstream offer;
  for (auto _ : state) {
    Sdp sdp;
    CountedObjPtr<LocalSdpInfo, ReferenceCount> local(new LocalSdpInfo("127.0.0.1"));
    local->initLocalOffer(leg.capacity, *leg.config, Media::SENDRECV_MODE);
    sdp.setLocalSdp({local});
    offer.str("");
    if (!sdp.generateSdpOffer("127.0.0.1", offer)) state.SkipWithError("offer failed");
    benchmark::DoNotOptimize(offer.tellp());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_IntakeAndAnswer);
BENCHMARK(BM_Offer);

}  // namespace
