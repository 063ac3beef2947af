// libFuzzer target: the Contact lines of a 3xx answer to an outgoing INVITE
// read into redirection targets, q-values included, and each target's URL,
// header part included, made the request of a redirected INVITE. A pass
// never crashes; the targets it offers are new, distinct, never the first
// destination, most preferred first, and each carries its whole Contact
// line; a request formed from one keeps the first INVITE's identity and
// path and carries no method or header part in its Request-URI.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include <quorvel/Assertion>
#include <quorvel/CallInfoImpl>
#include <quorvel/TrieConfiguration>

#include "FuzzerSupport.h"
#include "KvException.h"
#include "KvWritten.h"
#include "OutSipLeg.h"
#include "SipRedirection.h"
#include "SipTestMessages.h"

using Quorvel::Fuzzing::check;

namespace {

const char* const kSeeds[] = {
    "Contact: <sip:a@127.0.0.2>;q=0.5\r\nContact: <sip:b@127.0.0.3>\r\nContact: <sip:c@127.0.0.4>;q=1.0\r\n",
    "Contact: \"C\" <sip:c@127.0.0.4;transport=TCP?Subject=x&Route=%3Csip:p%3E>;q=abc, <sip:bob@127.0.0.1>\r\n",
    "m: <sip:d@127.0.0.5;method=INVITE>;q=0.7abc;expires=60, sip:e@127.0.0.6;q=-1\r\n",
    "Contact: <sip:f@127.0.0.7;method=INVITE?Subject=moved&Call-ID=x&Route=sip:127.0.0.9&To=sip:g@127.0.0.8>\r\n",
    "Contact: <sip:h@127.0.0.9;method=BYE?Contact=sip:i@127.0.0.2&Via=SIP/2.0/UDP 127.0.0.9>;q=0.1\r\n",
};

std::string textOf(const KvString& text) { return text.c_str() == nullptr ? std::string() : std::string(text.c_str()); }

// A leg whose media is never asked for an endpoint here.
class NoEndpoints : public Quorvel::VoipEndpointFactory {
public:
  Quorvel::MediaEndpoint* getEndpoint(const char*, unsigned, const Quorvel::VoipStateMachineNoT*,
                                      Quorvel::Media::StreamMode, bool) override {
    return nullptr;
  }
};

// The lines of the message that start so.
std::size_t linesStarting(const std::string& written, const std::string& start) {
  std::size_t count = 0;
  std::istringstream lines(written);
  for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

// The request of a redirected INVITE to the URL keeps what the first one
// says of the call and of its path.
void checkRequestFrom(const KvHandle<KvSipURL>& url, const KvHandle<KvSipInviteMessage>& first) {
  static NoEndpoints s_factory;
  static Quorvel::OutSipLeg s_leg(
      s_factory, Quorvel::TSHandle<Quorvel::ROConfiguration>(new Quorvel::TrieConfiguration), nullptr);
  const KvHandle<KvSipRequest> request(static_cast<KvSipRequest*>(first->clone()));
  try {
    if (!s_leg.formRequestFromURI(url, request)) return;
  } catch (KvHandle<KvException>&) {
    return;
  }
  const KvHandle<KvSipURL> requestUri = request->getURL();
  check(!requestUri.isNil() && !requestUri->hasHeaders() && !requestUri->getParameters()->isPresent("method"));
  const std::string written = Quorvel::kvWritten(*request);
  for (const char* kept : {"Call-ID: a84b4c76e66710@127.0.0.1", "CSeq: 314159 INVITE",
                           "From: Alice <sip:alice@127.0.0.1>;tag=1928301774", "Via: "}) {
    check(linesStarting(written, kept) == 1);
  }
  check(linesStarting(written, "Route:") == 0 && linesStarting(written, "Record-Route:") == 0);
}

double qOf(const KvHandle<KvSipContactHeader>& contact) {
  std::istringstream in(textOf(contact->getQValue()));
  double q = 0.0;
  return (in >> q) ? q : 0.0;
}

void runOne(std::string contactLines) {
  static const bool s_bQuietAssertions = (Quorvel::Assertion::setAbortOnAssert(false), true);
  (void)s_bQuietAssertions;
  while (!contactLines.empty() && (contactLines.back() == '\r' || contactLines.back() == '\n')) contactLines.pop_back();
  KvHandle<KvSipMessage> message;
  try {
    message = Quorvel::Testing::sipMessageOf(
        "SIP/2.0 302 Moved Temporarily\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK776asdhds\r\n"
        "To: <sip:bob@127.0.0.1>;tag=a6c85cf\r\nFrom: <sip:alice@127.0.0.1>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@127.0.0.1\r\nCSeq: 314159 INVITE\r\n" +
        contactLines + "\r\nContent-Length: 0\r\n\r\n");
  } catch (KvHandle<KvException>&) {
    return;
  }
  const KvHandle<KvSipResponse> answer(message);
  if (answer.isNil()) return;
  Quorvel::CallInfoImpl call;
  call.addLegInfo(Quorvel::CallLegInfoImpl());
  call.addLegInfo(Quorvel::CallLegInfoImpl());
  static const KvHandle<KvSipInviteMessage> s_invite(Quorvel::Testing::inviteWith(""));
  Quorvel::CallLegInfoVector targets;
  try {
    if (!Quorvel::formRedirectionTargets(call, s_invite, answer, targets)) {
      check(targets.empty());
      return;
    }
  } catch (KvHandle<KvException>&) {
    return;
  }
  std::set<std::string> urls;
  double previous = 0.0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto* leg = dynamic_cast<const Quorvel::SipRedirectionLegInfo*>(targets[i].get());
    check(leg != nullptr && !leg->getContact().isNil() && !leg->getContact()->getURL().isNil());
    const std::string url = textOf(leg->getContact()->getURL()->getString());
    check(url != "sip:bob@127.0.0.1" && urls.insert(url).second);
    const double q = qOf(leg->getContact());
    check(i == 0 || !(previous < q));
    previous = q;
    // The most preferred target stands for the others: the smoke run stays short.
    if (i == 0) checkRequestFrom(leg->getContact()->getURL(), s_invite);
    std::string line;
    check(leg->getStringParameter("sip.in.redirect.Contact", line) && line.size() >= 2 &&
          line.compare(line.size() - 2, 2, "\r\n") == 0);
  }
}

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
