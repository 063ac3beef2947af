/*
 * Turns a 3xx answer to an outgoing INVITE into the next attempts of the call.
 * formRedirectionTargets drives it: the first 3xx creates the target data with the first
 * destination marked as tried, and a later one takes the data from the current leg and lets
 * updateFrom record the attempts made. The answer's Contacts are then added and sorted, and one
 * leg information is formed for each that waits. These leg informations point to the same counted
 * target data, which is how the tried and waiting lists last from one 3xx to the next. Contacts
 * are told apart by URL alone, so a new q-value does not make a Contact new.
 */
#include "SipRedirection.h"

#include <algorithm>

#include <quorvel/Assertion>
#include <quorvel/Logger>

#include "KvSipNameAddress.h"
#include "KvWritten.h"

namespace Quorvel {
namespace {

constexpr const char kRedirectContactParameter[] = "sip.in.redirect.Contact";

const Logger& redirectionClassLogger() {
  static const CachedLLLogger logger("quorvel.voip.SipRedirection");
  return logger;
}

// Used for log lines. A nil URL or a null string gives empty text, since building a std::string
// from a null pointer is undefined; the contact itself must not be nil.
std::string contactUrlText(const KvHandle<KvSipContactHeader>& contact) {
  const KvHandle<KvSipURL> url = contact->getURL();
  if (url.isNil()) return std::string();
  const KvString text = url->getMaskedString();
  return text.c_str() == nullptr ? std::string() : std::string(text.c_str());
}

}  // namespace

SipRedirectionTargetData::SipRedirectionTargetData(const KvHandle<KvSipInviteMessage>& invite)
    : m_hInviteMsg(invite), m_logger("quorvel.voip.SipRedirection") {
  QUORVEL_TRACE(m_logger, "SipRedirectionTargetData ctor");
  if (m_hInviteMsg.isNil()) Assertion::report("! m_hInviteMsg.isNil()", m_logger, QUORVEL_FILE, __LINE__);
}

SipRedirectionTargetData::~SipRedirectionTargetData() { QUORVEL_TRACE(m_logger, "SipRedirectionTargetData dtor"); }

bool SipRedirectionTargetData::addContact(const KvHandle<KvSipContactHeader>& contact) {
  if (contact.isNil() || contact->getURL().isNil()) {
    Assertion::report("! in_hContact->getURL().isNil()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // Safe to build only after the nil check above, because the matcher's constructor reports a nil
  // URL.
  const ContactUrlEquals sameUrl(contact->getURL());
  if (std::any_of(m_vTried.begin(), m_vTried.end(), sameUrl)) {
    QUORVEL_DEBUG(redirectionClassLogger(), "Not adding URL " << contactUrlText(contact)
                                            << " to the redirection target set because it has already been tried");
    return false;
  }
  if (std::any_of(m_vToTry.begin(), m_vToTry.end(), sameUrl)) {
    QUORVEL_DEBUG(redirectionClassLogger(),
                  "Not adding URL " << contactUrlText(contact) << " to the redirection target set because it is already there");
    return false;
  }
  // A copy standing alone: the Contacts chained after it in the answer stay there.
  m_vToTry.emplace_back(new KvSipContactHeader(*contact));
  QUORVEL_DEBUG(m_logger, "Added URL " << contactUrlText(contact) << " to the target set");
  return true;
}

// Each redirected leg must have its URL among the waiting Contacts and not yet among the tried
// ones, so an attempt can be recorded only once. Legs of another type, or without a Contact or
// URL, are skipped. A false return can come after earlier legs were already moved, so the lists
// are not rolled back.
bool SipRedirectionTargetData::updateFrom(const CallInfo& callInfo) {
  for (unsigned leg = 0; leg < callInfo.getNumLeg(); ++leg) {
    const auto* redirected = dynamic_cast<const SipRedirectionLegInfo*>(&callInfo.getLegInfo(leg));
    if (redirected == nullptr || redirected->getContact().isNil()) continue;
    const KvHandle<KvSipContactHeader>& contact = redirected->getContact();
    if (contact->getURL().isNil()) continue;
    const ContactUrlEquals sameUrl(contact->getURL());
    if (std::any_of(m_vTried.begin(), m_vTried.end(), sameUrl)) {
      Assertion::report("found == m_vTried.end()", m_logger, QUORVEL_FILE, __LINE__);
      return false;
    }
    m_vTried.push_back(contact);
    // The search must come before the erase, which invalidates iterators into the waiting list.
    const auto found = std::find_if(m_vToTry.begin(), m_vToTry.end(), sameUrl);
    if (found == m_vToTry.end()) {
      Assertion::report("found != m_vToTry.end()", m_logger, QUORVEL_FILE, __LINE__);
      return false;
    }
    m_vToTry.erase(found);
  }
  for (std::size_t i = 0; i < m_vTried.size(); ++i)
    QUORVEL_DEBUG(m_logger, "SipRedirection : tried[" << i << "]=" << contactUrlText(m_vTried[i]));
  for (std::size_t i = 0; i < m_vToTry.size(); ++i)
    QUORVEL_DEBUG(m_logger, "SipRedirection : to_try[" << i << "]=" << contactUrlText(m_vToTry[i]));
  return true;
}

// Swapping the arguments of "less" turns the ascending order into a descending one, and the stable
// sort keeps equal Contacts as received: q-values 0.5, 1.0, none, 0.5 become 1.0, the first 0.5,
// the second 0.5, none. The lambda holds the comparator by reference because its string stream
// cannot be copied, while the algorithm copies what it is given.
void SipRedirectionTargetData::sortToTry() {
  ContactQValueLess less;
  std::stable_sort(m_vToTry.begin(), m_vToTry.end(),
                   [&less](const KvHandle<KvSipContactHeader>& lhs, const KvHandle<KvSipContactHeader>& rhs) {
                     return less(rhs, lhs);
                   });
}

SipRedirectionLegInfo::SipRedirectionLegInfo(const SipRedirectionTargetDataPtr& targetData)
    : m_targetData(targetData) {}

SipRedirectionLegInfo::~SipRedirectionLegInfo() = default;

// A nil contact is stored but leaves the string parameter as it was.
void SipRedirectionLegInfo::setContact(const KvHandle<KvSipContactHeader>& contact) {
  m_hContactHeader = contact;
  if (m_hContactHeader.isNil()) {
    Assertion(false, "! m_hContactHeader.isNil()", QUORVEL_FILE, __LINE__);
    return;
  }
  setStringParameter(kRedirectContactParameter, kvWritten(*m_hContactHeader).c_str());
}

bool ContactQValueLess::operator()(const KvHandle<KvSipContactHeader>& lhs, const KvHandle<KvSipContactHeader>& rhs) {
  if (lhs.isNil()) {
    Assertion(false, "! lhs.isNil()", QUORVEL_FILE, __LINE__);
    return false;
  }
  if (rhs.isNil()) {
    Assertion(false, "! rhs.isNil()", QUORVEL_FILE, __LINE__);
    return false;
  }
  const double left = qValueOf(*lhs);
  return left < qValueOf(*rhs);
}

// Parses through the member stream and text, so that a sort does not build a stream per
// comparison; one comparator must therefore not be shared between threads. A missing or unreadable
// q-value gives 0.0, which places the Contact last.
double ContactQValueLess::qValueOf(const KvSipContactHeader& contact) {
  m_text = contact.getQValue();
  if (m_text.length() == 0) return 0.0;
  // Reading "0.7" to its end leaves the end-of-file flag set, and str() does not reset it. Without
  // clear() the next conversion would fail and count as 0.0.
  m_stream.clear();
  m_stream.str(m_text.c_str());
  double q = 0.0;
  if (!(m_stream >> q)) {
    QUORVEL_ERROR(redirectionClassLogger(),
                  "failed to convert " << m_text.c_str() << "to a float q-value. Using 0.0 as q-value");
    return 0.0;
  }
  return q;
}

ContactUrlEquals::ContactUrlEquals(const KvHandle<KvSipURL>& url) : m_hUrl(url) {
  if (m_hUrl.isNil()) Assertion(false, "! m_hUrl.isNil()", QUORVEL_FILE, __LINE__);
}

// A nil URL on either side matches nothing, so two nil URLs are not equal.
bool ContactUrlEquals::operator()(const KvHandle<KvSipContactHeader>& contact) const {
  const KvHandle<KvSipURL> url = contact.isNil() ? KvHandle<KvSipURL>() : contact->getURL();
  if (url.isNil()) {
    Assertion(false, "! hUrl.isNil()", QUORVEL_FILE, __LINE__);
    return false;
  }
  return !m_hUrl.isNil() && *url == *m_hUrl;
}

// Example: the first destination is D, and its 3xx lists D, A without q and B with q=0.5. D is
// refused as tried, A and B are added, and the targets come out as B, A. The result covers
// everything that waits, not just what this answer brought.
bool formRedirectionTargets(const CallInfo& callInfo, const KvHandle<KvSipInviteMessage>& initialInvite,
                            const KvHandle<KvSipResponse>& answer, CallLegInfoVector& targets) {
  // Cleared before the first check, so the early failures leave no targets of a former pass.
  targets.clear();
  if (callInfo.getNumLeg() == 0) {
    Assertion(false, "callInfo.getNumLeg() > 0", QUORVEL_FILE, __LINE__);
    return false;
  }
  SipRedirectionTargetDataPtr data;
  if (const auto* redirected = dynamic_cast<const SipRedirectionLegInfo*>(&callInfo.getCurrentLegInfo())) {
    data = redirected->getTargetData();
    // Must run before the answer's Contacts are added: only then is the destination that has just
    // redirected refused if the answer names it again.
    if (!data->updateFrom(callInfo)) return false;
  } else {
    if (initialInvite.isNil()) {
      Assertion(false, "! initialInvite.isNil()", QUORVEL_FILE, __LINE__);
      return false;
    }
    data = SipRedirectionTargetDataPtr(new SipRedirectionTargetData(initialInvite));
    // A 3xx pointing back to the first destination does not lead there again.
    data->m_vTried.emplace_back(
        new KvSipContactHeader(KvHandle<KvSipNameAddress>(new KvSipNameAddress("", initialInvite->getURI()))));
  }
  const std::string answerText = answer.isNil() ? std::string() : kvWritten(*answer);
  KvHandle<KvSipHeader> contact;
  if (!answer.isNil()) contact = answer->getContactHeader();
  if (contact.isNil()) {
    QUORVEL_ERROR(redirectionClassLogger(), "No contact header in received SIP redirection request " << answerText);
    return false;
  }
  // The result of addContact is ignored on purpose: a Contact already known is dropped and the
  // rest of the chain still counts.
  for (; !contact.isNil(); contact = contact->getNext()) data->addContact(KvHandle<KvSipContactHeader>(contact));
  data->sortToTry();
  for (const KvHandle<KvSipContactHeader>& target : data->m_vToTry) {
    SipRedirectionLegInfo leg(data);
    leg.setContact(target);
    targets.emplace_back(leg);
  }
  // Reached when no Contact of the answer was added and none was left waiting from before.
  if (targets.empty()) {
    QUORVEL_ERROR(redirectionClassLogger(),
                  "failed to form a redirection request, contact list is empty. Ignoring 3XX message :" << answerText);
    return false;
  }
  return true;
}

}  // namespace Quorvel
