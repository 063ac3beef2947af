// libFuzzer target: the SDP body of a peer's INVITE taken as the remote
// offer of a leg and answered, with host names resolved by a stub. Intake
// may refuse a body, never crash; an answer that is written has one media
// section per remote description.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <net/GetHostByNameServer.h>
#include <quorvel/Assertion>
#include <quorvel/TrieConfiguration>

#include "FuzzerSupport.h"
#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"
#include "KvException.h"
#include "Sdp.h"

using Quorvel::Fuzzing::check;

namespace {

const char* const kSeeds[] = {
    ("v=0\r\no=caller 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
     "m=audio 5000 RTP/AVP 18 0 8 97\r\na=rtpmap:97 telephone-event/8000\r\na=fmtp:97 0-15\r\na=ptime:30\r\n"
     "a=sendonly\r\n"),
    ("v=0\no=- 1 2 IN IP4 127.0.0.3\ns=call\nt=0 0\nm=image 5002 udptl t38\nc=IN IP4 host.example\n"
     "m=audio 5004/2 RTP/AVP 0 x 8\nc=IN IP4 0.0.0.0 \na=RTPMAP:101 TELEPHONE-EVENT/8000\na=ptime:-20\n"
     "m=audio 0 RTP/AVP 8\n"),
};

// Every name is 127.0.0.1, at once: the fuzzer never waits on a look-up.
class StubResolver : public Quorvel::HostResolver {
public:
  Quorvel::Hostent::GetHostByNameStatus resolve(const std::string&, std::vector<uint32_t>& addresses) override {
    addresses.push_back(inet_addr("127.0.0.1"));
    return Quorvel::Hostent::GHBN_SUCCESS;
  }
};

struct Setting {
  Setting() {
    Quorvel::Assertion::setAbortOnAssert(false);
    Quorvel::GetHostByNameServer::getInstance().setResolver(std::make_shared<StubResolver>());
    config.setStringParameter("quorvel.rtp.encodingList", "pcmu G729 pcma");
    config.setIntParameter("quorvel.media.rtp.packetSizeMs", 20);
    capacity["IPv4 Address"] = {Quorvel::ParameterValue("127.0.0.1")};
    capacity["UDP Port"] = {Quorvel::ParameterValue(4000)};
    capacity["Payload type"] = {Quorvel::ParameterValue(8), Quorvel::ParameterValue(0)};
    capacity["Payload size"] = {Quorvel::ParameterValue(20), Quorvel::ParameterValue(30)};
    capacity["Rfc 2833 support"] = {Quorvel::ParameterValue(true)};
    capacity["Rfc 2833 payload type"] = {Quorvel::ParameterValue(101)};
    const std::string head =
        "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
        "To: <sip:bob@127.0.0.1>\r\nFrom: <sip:alice@127.0.0.1>;tag=1\r\nCall-ID: 1@127.0.0.1\r\n"
        "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    KvHandle<KvByteArray> bytes = KvByteArray::sCreate(static_cast<unsigned>(head.size()), head.data());
    KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes.get(), 0, 0));
    invite = KvSipMessage::sConstructFrom(*stream);
  }
  Quorvel::TrieConfiguration config;
  Quorvel::MediaEndpointCapacity capacity;
  KvHandle<KvSipMessage> invite;
};

Setting& setting() {
  static Setting s_setting;
  return s_setting;
}

unsigned mediaSections(const std::string& text) {
  unsigned count = 0;
  for (std::size_t at = text.find("\r\nm="); at != std::string::npos; at = text.find("\r\nm=", at + 1)) ++count;
  return count;
}

void runOne(const std::string& body) {
  Setting& s = setting();
  try {
    s.invite->setBody(body.data(), "application/sdp", static_cast<unsigned>(body.size()));
  } catch (KvHandle<KvException>&) {
    return;
  }
  Quorvel::Sdp sdp;
  if (!sdp.initRemoteSdp(s.invite)) return;
  Quorvel::Sdp::LocalSdpInfoVector locals;
  std::ostringstream reasons;
  for (const auto& remote : sdp.getRemoteSdp()) {
    Quorvel::CountedObjPtr<Quorvel::LocalSdpInfo, Quorvel::ReferenceCount> local(
        new Quorvel::LocalSdpInfo("127.0.0.1"));
    if (!local->initLocalAnswer(s.capacity, s.config, *remote, reasons)) return;
    locals.push_back(local);
  }
  if (locals.empty()) return;
  sdp.setLocalSdp(locals);
  std::ostringstream answer;
  if (sdp.generateSdpAnswer("127.0.0.1", answer)) check(mediaSections(answer.str()) == locals.size());
}

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
