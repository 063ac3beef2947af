/*
 * Keeps the local identity of a call and swaps it when an INVITE with Replaces takes the call
 * over. onReplacesInvite parks the new Call-ID, participant and dialog beside the current ones,
 * which stay in force; acceptReplaces then makes the parked Call-ID and participant current, while
 * rejectReplaces drops them. The local tag outlives the exchange, because the new INVITE's To
 * header is given the same one. The default Contact stands apart from this: it is one static
 * object, replaced by setLocalHostPort.
 */
#include "KvSipCall.h"

#include <string>

#include "KvErrorStream.h"
#include "KvSipCallIdHeader.h"
#include "KvSipDialog.h"
#include "KvSipMlException.h"
#include "KvSipMlStreamFormat.h"
#include "KvSipTag.h"
#include "KvSipToHeader.h"
#include "KvSipURL.h"

KvSipNameAddress* KvSipCall::m_ContactNameAddress = nullptr;

KvSipCall::KvSipCall(KvHandle<KvSipNameAddress> localParticipant) : m_hLocalParticipant(localParticipant) {
  if (localParticipant.isNil())
    KvSipMlException::sThrow("Local participant is not specified", "KvSipCall", "KvSipCall()");
  m_LocalTag = KvSipTag("kv").getValue();
  m_pMutex = KvMutex::sAllocate();
}

KvSipCall::KvSipCall(KvInputStream& stream) {
  // The reads follow the order in which serialize writes: name-address, Call-ID, tag. A hand-over
  // in progress is not in the stream, so a restored call has none.
  m_hLocalParticipant = KvSipMlStreamFormat::readNameAddress(stream);
  m_CallId = KvSipMlStreamFormat::readText(stream);
  m_LocalTag = KvSipMlStreamFormat::readText(stream);
  m_pMutex = KvMutex::sAllocate();
}

KvSipCall::~KvSipCall() {
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (errors.getDebugLevel() > 4) errors << "KvSipCall::~KvSipCall()" << endl;
  KvMutex::sRecycle(m_pMutex);
}

void KvSipCall::serialize(KvOutputStream& stream) {
  KvSipMlStreamFormat::writeNameAddress(stream, m_hLocalParticipant);
  KvSipMlStreamFormat::writeText(stream, m_CallId);
  KvSipMlStreamFormat::writeText(stream, m_LocalTag);
}

void KvSipCall::acceptReplaces() {
  // The parked values are copied before they are cleared. m_LocalTag stays, since the replacing
  // INVITE already carries it.
  m_hLocalParticipant = m_hReplacingLocalParticipant;
  m_hReplacingLocalParticipant = nullptr;
  m_hReplacingDialog = nullptr;
  m_hReplacedDialog = nullptr;
  m_CallId = m_ReplacingCallId;
  m_ReplacingCallId = KvString();
}

void KvSipCall::rejectReplaces() {
  KvMutexGuard guard(*m_pMutex);
  m_hReplacedDialog = nullptr;
  m_hReplacingDialog = nullptr;
  m_ReplacingCallId = KvString();
  m_hReplacingLocalParticipant = nullptr;
}

void KvSipCall::onReplacesInvite(KvHandle<KvSipDialog> replacedDialog, KvHandle<KvSipInviteMessage> invite,
                                 KvHandle<KvSipServerTransaction> transaction) {
  KvErrorStream& errors = KvErrorStream::sGetDefault();
  if (errors.getDebugLevel() > 4)
    errors << "KvSipCall::onReplacesInvite() call ID for previous dialog: " << replacedDialog->getCallID() << endl;
  m_hReplacedDialog = replacedDialog;
  m_ReplacingCallId = invite->getCallIdHeader()->getCallId();
  m_hReplacingDialog = new KvSipDialog(this, invite, transaction);
  m_hReplacingLocalParticipant = invite->getToHeader()->getNameAddress();
  m_hReplacingDialog->updateRemoteTargetURI(invite);
  // Every response built from the INVITE then carries this call's tag.
  invite->getToHeader()->setTag(m_LocalTag);
}

void KvSipCall::setLocalHostPort(const char* host, unsigned port, KvSocketImpl::Transport transport,
                                 const char* user) {
  std::string text = "sip:";
  if (user != nullptr) text.append(user).append("@");
  text.append(host != nullptr ? host : "");
  // 5060 is the default SIP port and is left out: user "100" and host "pbx" give "sip:100@pbx"
  // with it, "sip:100@pbx:5070" with port 5070.
  if (port != 5060) text.append(":").append(std::to_string(port));
  KvHandle<KvSipURL> url = new KvSipURL(text.c_str());
  url->setTransportParam(transport);
  auto* contact = new KvSipNameAddress("", url);
  contact->setBrackets(true);
  // The static pointer is a plain one, so its reference is counted by hand: taken here, given back
  // when the next Contact replaces this one.
  contact->AddRef();
  if (m_ContactNameAddress != nullptr) m_ContactNameAddress->Release(true);
  m_ContactNameAddress = contact;
}
