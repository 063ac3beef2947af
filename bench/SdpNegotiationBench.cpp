// The SDP work of every SIP call leg: a peer's typical three-codec offer
// taken in and answered, and the gateway's own offer. Items are offers.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include <quorvel/Logger>
#include <quorvel/TrieConfiguration>

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"
#include "Sdp.h"

namespace {

using namespace Quorvel;

const char* const kInvite =
    "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK74bf9\r\n"
    "Max-Forwards: 70\r\nTo: <sip:bob@127.0.0.1>\r\nFrom: <sip:alice@127.0.0.2>;tag=9fxced76sl\r\n"
    "Call-ID: 3848276298220188511@127.0.0.2\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.2>\r\n"
    "Content-Type: application/sdp\r\nContent-Length: 251\r\n\r\n"
    "v=0\r\no=caller 2890844526 2890844526 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
    "m=audio 49170 RTP/AVP 18 0 8 101\r\na=rtpmap:18 G729/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n";

const bool s_bQuiet = (Logger().setLogLevel(FATAL), true);

struct Leg {
  Leg() {
    config.setStringParameter("quorvel.rtp.encodingList", "pcmu G729 pcma");
    config.setIntParameter("quorvel.media.rtp.packetSizeMs", 20);
    capacity["IPv4 Address"] = {ParameterValue("127.0.0.1")};
    capacity["UDP Port"] = {ParameterValue(4000)};
    capacity["Payload type"] = {ParameterValue(8), ParameterValue(0)};
    capacity["Payload size"] = {ParameterValue(20), ParameterValue(30)};
    capacity["Rfc 2833 support"] = {ParameterValue(true)};
    capacity["Rfc 2833 payload type"] = {ParameterValue(101)};
    const std::string text = kInvite;
    KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data());
    KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
    invite = KvSipMessage::sConstructFrom(*stream);
  }
  TrieConfiguration config;
  MediaEndpointCapacity capacity;
  KvHandle<KvSipMessage> invite;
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
      local->initLocalAnswer(leg.capacity, leg.config, *remote, reasons);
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
    local->initLocalOffer(leg.capacity, leg.config, Media::SENDRECV_MODE);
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
