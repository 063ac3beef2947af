// What every incoming call pays before routing: the INVITE's modelled and
// unmodelled headers copied into the leg information. Items are INVITEs.
#include <benchmark/benchmark.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/Logger>

#include "SipLeg.h"
#include "SipTestMessages.h"

namespace {

using namespace Quorvel;

const bool s_bQuietLeg = (Logger().setLogLevel(FATAL), true);

// The leg's media is never asked for an endpoint here.
class NoEndpoints : public VoipEndpointFactory {
public:
  MediaEndpoint* getEndpoint(const char*, unsigned, const VoipStateMachineNoT*, Media::StreamMode, bool) override {
    return nullptr;
  }
};

class HeaderLeg : public SipLeg {
public:
  explicit HeaderLeg(VoipEndpointFactory& factory) : SipLeg(factory, TSHandle<ROConfiguration>()) {}
  bool initialize() override { return true; }
  bool hangup() override { return false; }
  bool sendNotify(ConnectionFailureType) override { return false; }
  bool sendNotify(unsigned) override { return false; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return false; }
};

// A typical INVITE through one proxy, with the headers carriers add.
KvHandle<KvSipMessage> typicalInvite() {
  return Testing::inviteWith("", "application/sdp",
                             "Via: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bK-proxy\r\n"
                             "P-Asserted-Identity: <sip:+15145551234@127.0.0.1>\r\n"
                             "X-Account: 4471\r\nX-Route-Tag: premium\r\nUser-Agent: bench/1.0\r\n");
}

void BM_KnownHeadersIntoLegInfo(benchmark::State& state) {
  NoEndpoints factory;
  HeaderLeg leg(factory);
  const KvHandle<KvSipMessage> invite = typicalInvite();
  // One leg information, each copy overwriting the last.
  CallLegInfoImpl info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(leg.fillInLegInfoFromKnownHeaders(invite, info));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KnownHeadersIntoLegInfo);

void BM_UnknownHeadersIntoLegInfo(benchmark::State& state) {
  const KvHandle<KvSipMessage> invite = typicalInvite();
  CallLegInfoImpl info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SipLeg::fillInLegInfoFromUnknownHeaders(invite, info));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnknownHeadersIntoLegInfo);

}  // namespace
