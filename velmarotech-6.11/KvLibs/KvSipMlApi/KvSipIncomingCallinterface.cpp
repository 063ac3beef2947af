/*
 * Supplies the default behaviour behind the callbacks of an incoming call, so that a user class
 * overrides only the events it cares about. Most bodies are empty and let the event pass. Where
 * SIP expects a reaction, the default asks KvSipCallSupport what the message calls for and carries
 * it out through the call or its dialog. An override replaces that reaction altogether, so it
 * takes over the duty as well.
 */
#include "KvSipIncomingCallinterface.h"

#include "KvSipAckMessage.h"
#include "KvSipCallSupport.h"
#include "KvSipDialog.h"
#include "KvSipIncomingCall.h"
#include "KvSipNotifyMessage.h"
#include "KvSipPrackMessage.h"
#include "KvSipReferMessage.h"
#include "KvSipServerTransaction.h"

KvSipIncomingCallinterface::~KvSipIncomingCallinterface() = default;

void KvSipIncomingCallinterface::prack(Call, KvHandle<KvSipPrackMessage>) {}

void KvSipIncomingCallinterface::callConfirmed(Call, KvHandle<KvSipAckMessage>) {}

void KvSipIncomingCallinterface::terminated(Call call, KvHandle<KvSipMessage> message) {
  const KvHandle<KvSipResponse> answer = KvSipCallSupport::sByeAnswer(message);
  // The test matters because respondToBye reads a nil response as an order to answer 200. When the
  // helper finds nothing to answer, the default must not call it at all.
  if (!answer.isNil()) call->respondToBye(answer);
}

void KvSipIncomingCallinterface::unknownRequest(Call, KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest>) {}

void KvSipIncomingCallinterface::referRequest(Call, KvHandle<KvSipServerTransaction>, KvHandle<KvSipReferMessage>) {}

void KvSipIncomingCallinterface::referResponse(Call, KvHandle<KvSipResponse>) {}

void KvSipIncomingCallinterface::notifyRequest(Call, KvHandle<KvSipServerTransaction>, KvHandle<KvSipNotifyMessage>) {}

void KvSipIncomingCallinterface::notifyResponse(Call, KvHandle<KvSipResponse>) {}

void KvSipIncomingCallinterface::reinviteRequest(Call, KvHandle<KvSipInviteMessage>) {}

void KvSipIncomingCallinterface::reinviteCancel(Call, KvHandle<KvSipRequest>) {}

// The dialog builds the ACK: a bare one of the message model would go
// without Max-Forwards and route set.
void KvSipIncomingCallinterface::reinviteResponse(Call call, KvHandle<KvSipResponse> response) {
  switch (KvSipCallSupport::sReinviteDuty(response)) {
    case KvSipCallSupport::ReinviteDuty::ACK:
      call->ackReinvite(KvHandle<KvSipAckMessage>());
      break;
    case KvSipCallSupport::ReinviteDuty::PRACK:
      // The local handle holds the dialog while it sends. If the dialog has gone meanwhile,
      // nothing is sent, whereas ackReinvite above fails with an exception in that case.
      if (const KvHandle<KvSipDialog> dialog = call->getDialog(); !dialog.isNil())
        dialog->prack(KvHandle<KvSipPrackMessage>());
      break;
    case KvSipCallSupport::ReinviteDuty::NONE:
      break;
  }
}

void KvSipIncomingCallinterface::reinviteAck(Call, KvHandle<KvSipAckMessage>) {}

void KvSipIncomingCallinterface::reinviteTimeOut(Call, KvHandle<KvSipInviteMessage>) {}

void KvSipIncomingCallinterface::onSessionTimeOut(Call) {}

void KvSipIncomingCallinterface::onSessionRefreshTime(Call) {}

void KvSipIncomingCallinterface::replacesDialog(Call, KvHandle<KvSipDialog> replacing, KvHandle<KvSipDialog> replaced,
                                                KvHandle<KvSipInviteMessage>) {
  KvSipCallSupport::sAcceptReplacement(replacing, replaced);
}
