// libFuzzer target: the Contact lines of a 3xx answer to an outgoing INVITE
// read into redirection targets, q-values included. A pass never crashes;
// the targets it offers are new, distinct, never the first destination,
// most preferred first, and each carries its whole Contact line.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include <quorvel/Assertion>
#include <quorvel/CallInfoImpl>

#include "FuzzerSupport.h"
#include "KvException.h"
#include "SipRedirection.h"
#include "SipTestMessages.h"

using Quorvel::Fuzzing::check;

namespace {

const char* const kSeeds[] = {
    "Contact: <sip:a@127.0.0.2>;q=0.5\r\nContact: <sip:b@127.0.0.3>\r\nContact: <sip:c@127.0.0.4>;q=1.0\r\n",
    "Contact: \"C\" <sip:c@127.0.0.4;transport=TCP?Subject=x&Route=%3Csip:p%3E>;q=abc, <sip:bob@127.0.0.1>\r\n",
    "m: <sip:d@127.0.0.5;method=INVITE>;q=0.7abc;expires=60, sip:e@127.0.0.6;q=-1\r\n",
};

std::string textOf(const KvString& text) { return text.c_str() == nullptr ? std::string() : std::string(text.c_str()); }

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
    std::string line;
    check(leg->getStringParameter("sip.in.redirect.Contact", line) && line.size() >= 2 &&
          line.compare(line.size() - 2, 2, "\r\n") == 0);
  }
}

}  // namespace

QUORVEL_FUZZ_TEXTS(kSeeds, runOne)
