// libFuzzer target: the SDP body of a peer's INVITE taken as the remote
// offer of a leg and answered, with host names resolved (or not) by a stub.
// Intake may refuse a body, never crash or throw; an answer that is written
// has one media section per remote description.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <log4cplus/nullappender.h>
#include <net/GetHostByNameServer.h>
#include <quorvel/Assertion>

#include "FuzzerSupport.h"
#include "KvException.h"
#include "Sdp.h"
#include "SipTestMessages.h"
#include "TypicalLeg.h"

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

// Answers at once, so the fuzzer never waits on a look-up: a name of even
// length is 127.0.0.1, any other is unknown.
class StubResolver : public Quorvel::HostResolver {
public:
  Quorvel::Hostent::GetHostByNameStatus resolve(const std::string& name, std::vector<uint32_t>& addresses) override {
    if (name.size() % 2 != 0) return Quorvel::Hostent::GHBN_HOST_NOT_FOUND;
    addresses.push_back(inet_addr("127.0.0.1"));
    return Quorvel::Hostent::GHBN_SUCCESS;
  }
};

struct Setting {
  Setting() {
    Quorvel::Assertion::setAbortOnAssert(false);
    Quorvel::GetHostByNameServer::getInstance().setResolver(std::make_shared<StubResolver>());
    // The operator's lines are built (and dropped), so that their texts are fuzzed too.
    Quorvel::Logger summary("quorvel.voip.Sdp.summary");
    summary.setLogLevel(Quorvel::INFO);
    summary.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
  }
  std::unique_ptr<Quorvel::TrieConfiguration> config = Quorvel::Testing::legConfig();
  Quorvel::MediaEndpointCapacity capacity = Quorvel::Testing::endpointCapacity();
  KvHandle<KvSipMessage> invite = Quorvel::Testing::inviteWith("");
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
    if (!local->initLocalAnswer(s.capacity, *s.config, *remote, reasons)) return;
    locals.push_back(local);
  }
  if (locals.empty()) return;
  sdp.setLocalSdp(locals);
  std::ostringstream answer;
  if (sdp.generateSdpAnswer("127.0.0.1", answer)) check(mediaSections(answer.str()) == locals.size());
}

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
