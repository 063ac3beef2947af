#include "KvSipCallSupport.h"

#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCall.h"
#include "KvSipContactHeader.h"
#include "KvSipDialog.h"
#include "KvSipMlException.h"
#include "KvSipRSeqHeader.h"
#include "KvSipResponse.h"

KvHandle<KvSipContactHeader> KvSipCallSupport::sDefaultContact() {
  if (KvSipCall::m_ContactNameAddress == nullptr) return {};
  return new KvSipContactHeader(KvHandle<KvSipNameAddress>(KvSipCall::m_ContactNameAddress));
}

KvHandle<KvSipContactHeader> KvSipCallSupport::sReinviteContact(const KvHandle<KvSipContactHeader>& given,
                                                                const char* className) {
  if (!given.isNil()) return given;
  const KvHandle<KvSipContactHeader> contact = sDefaultContact();
  if (contact.isNil()) KvSipMlException::sThrow("No Contact header provided for re-INVITE request", className, "reinvite()");
  return contact;
}

KvHandle<KvSipResponse> KvSipCallSupport::sByeAnswer(const KvHandle<KvSipMessage>& message) {
  auto* bye = dynamic_cast<KvSipByeMessage*>(message.get());
  if (bye == nullptr) return {};
  return new KvSipResponse(200, KvHandle<KvSipRequest>(bye), nullptr, nullptr, 0);
}

KvHandle<KvSipAckMessage> KvSipCallSupport::sReinviteAck(const KvHandle<KvSipResponse>& response) {
  if (response.isNil() || response->getStatusCode() < 200) return {};
  return new KvSipAckMessage(response, nullptr, nullptr, 0);
}

bool KvSipCallSupport::sWantsPrack(const KvHandle<KvSipResponse>& response) {
  if (response.isNil()) return false;
  const unsigned status = response->getStatusCode();
  return status >= 100 && status < 200 && !response->getHeader(KvSipRSeqHeader::sToken).isNil();
}

void KvSipCallSupport::sAcceptReplacement(const KvHandle<KvSipDialog>& replacing, const KvHandle<KvSipDialog>& replaced) {
  replacing->sendResponse(200, nullptr, nullptr, 0);
  replaced->hangup(KvHandle<KvSipByeMessage>());
}
