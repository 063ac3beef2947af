// What a 3xx answer to an outgoing INVITE leaves behind: the Contacts still
// to try and those already tried for the call, the leg information of one
// redirected attempt, and the q-value order and URL match of Contacts.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <quorvel/CachedLLLogger>
#include <quorvel/CallInfo>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/CountedObjPtr>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSReferenceCount>

#include "KvHandle.h"
#include "KvSipContactHeader.h"
#include "KvSipInviteMessage.h"
#include "KvSipResponse.h"
#include "KvSipURL.h"

namespace Quorvel {

class SipRedirectionTargetData {
public:
  explicit SipRedirectionTargetData(const KvHandle<KvSipInviteMessage>& invite);
  ~SipRedirectionTargetData();
  SipRedirectionTargetData(const SipRedirectionTargetData&) = delete;
  SipRedirectionTargetData& operator=(const SipRedirectionTargetData&) = delete;

  QUORVEL_STATIC_MEM_ACCOUNT("SipRedirectionTargetData")

  // True when the Contact was new: neither tried nor waiting.
  bool addContact(const KvHandle<KvSipContactHeader>& contact);
  // Moves the Contact of every redirected attempt of the call to the tried
  // ones; false when the lists do not agree with the call.
  bool updateFrom(const CallInfo& callInfo);
  // Most preferred first: highest q-value, equal ones in the order received.
  void sortToTry();

  KvHandle<KvSipInviteMessage> m_hInviteMsg;
  std::vector<KvHandle<KvSipContactHeader>> m_vToTry;
  std::vector<KvHandle<KvSipContactHeader>> m_vTried;

private:
  CachedLLLogger m_logger;
};

using SipRedirectionTargetDataPtr = CountedObjPtr<SipRedirectionTargetData, TSReferenceCount>;

class SipRedirectionLegInfo : public CallLegInfoImpl {
public:
  explicit SipRedirectionLegInfo(const SipRedirectionTargetDataPtr& targetData);
  SipRedirectionLegInfo(const SipRedirectionLegInfo& other) = default;
  SipRedirectionLegInfo& operator=(const SipRedirectionLegInfo&) = delete;
  ~SipRedirectionLegInfo() override;

  QUORVEL_STATIC_MEM_ACCOUNT("SipRedirectionLegInfo")

  SipRedirectionLegInfo* clone() const override { return new SipRedirectionLegInfo(*this); }

  // Also sets "sip.in.redirect.Contact" to the whole header line.
  void setContact(const KvHandle<KvSipContactHeader>& contact);
  const KvHandle<KvSipContactHeader>& getContact() const { return m_hContactHeader; }
  const SipRedirectionTargetDataPtr& getTargetData() const { return m_targetData; }

private:
  SipRedirectionTargetDataPtr m_targetData;
  KvHandle<KvSipContactHeader> m_hContactHeader;
};

// Whether the left Contact's q-value is smaller; no q counts as 0.0.
class ContactQValueLess {
public:
  bool operator()(const KvHandle<KvSipContactHeader>& lhs, const KvHandle<KvSipContactHeader>& rhs);

private:
  double qValueOf(const KvSipContactHeader& contact);

  std::istringstream m_stream;
  KvString m_text;
};

class ContactUrlEquals {
public:
  explicit ContactUrlEquals(const KvHandle<KvSipURL>& url);
  bool operator()(const KvHandle<KvSipContactHeader>& contact) const;

private:
  KvHandle<KvSipURL> m_hUrl;
};

// One redirection pass for a 3xx answer to the call's current attempt:
// one leg information per Contact still to try, most preferred first.
// False when nothing is left to try or the call does not agree with the
// targets it carries.
bool formRedirectionTargets(const CallInfo& callInfo, const KvHandle<KvSipInviteMessage>& initialInvite,
                            const KvHandle<KvSipResponse>& answer, CallLegInfoVector& targets);

}  // namespace Quorvel
