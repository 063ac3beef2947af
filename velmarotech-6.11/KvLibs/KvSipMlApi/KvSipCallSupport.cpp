/*
 * These static helpers decide or perform routine call steps and keep no state of their own.
 * sByeAnswer and sReinviteDuty only build or classify and leave the sending to the caller, whereas
 * sAcceptReplacement sends on both dialogs itself. sReinviteContact falls back on sDefaultContact
 * and turns a nil from it into an exception.
 */
#include "KvSipCallSupport.h"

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

// The order of the tests matters: a final status wins over an RSeq header. A 486 gives ACK, a 183
// with RSeq gives PRACK, and a 180 without RSeq gives NONE.
KvSipCallSupport::ReinviteDuty KvSipCallSupport::sReinviteDuty(const KvHandle<KvSipResponse>& response) {
  if (response.isNil()) return ReinviteDuty::NONE;
  const unsigned status = response->getStatusCode();
  if (status >= 200) return ReinviteDuty::ACK;
  if (status >= 100 && !response->getHeader(KvSipRSeqHeader::sToken).isNil()) return ReinviteDuty::PRACK;
  return ReinviteDuty::NONE;
}

void KvSipCallSupport::sAcceptReplacement(const KvHandle<KvSipDialog>& replacing, const KvHandle<KvSipDialog>& replaced) {
  replacing->sendResponse(200, nullptr, nullptr, 0);
  replaced->hangup(KvHandle<KvSipByeMessage>());
}
