/*
 * Gives the user callbacks their default behaviour: most ignore the event, while three carry out a
 * SIP duty for a user who does not override them. When a dialog ends or a re-INVITE is answered,
 * KvSipCallSupport works out from the message what is due, and the dialog passed in sends it. A
 * Replaces INVITE goes to KvSipCallSupport with both dialogs. An override takes the whole duty
 * over, so it must do the same work itself or call the base operation.
 */
#include "KvSipOutgoingCallinterface.h"

#include "KvException.h"
#include "KvSipAckMessage.h"
#include "KvSipCallSupport.h"
#include "KvSipDialog.h"
#include "KvSipNotifyMessage.h"
#include "KvSipOutgoingCall.h"
#include "KvSipPrackMessage.h"
#include "KvSipReferMessage.h"
#include "KvSipServerTransaction.h"

KvSipOutgoingCallinterface::~KvSipOutgoingCallinterface() = default;

void KvSipOutgoingCallinterface::reliableProvisionalResponse(Call, Dialog, KvHandle<KvSipResponse>) {}

void KvSipOutgoingCallinterface::provisionalResponse(Call, Dialog, KvHandle<KvSipResponse>) {}

// The response is nil when the INVITE went unanswered, so an override must test it before reading
// a status.
void KvSipOutgoingCallinterface::failedToConnect(Call, Dialog, KvHandle<KvSipResponse>) {}

void KvSipOutgoingCallinterface::redirect(Call, Dialog, KvHandle<KvSipResponse>) {}

void KvSipOutgoingCallinterface::succeeded(Call, Dialog, KvHandle<KvSipResponse>) {}

void KvSipOutgoingCallinterface::dialogTerminated(Call, Dialog dialog, KvHandle<KvSipMessage> message) {
  // The dialog may have no BYE transaction left to answer on: nothing the
  // user could do about it here.
  try {
    // The message may be nil, after a BYE time-out, or something other than a BYE; the answer can
    // then be nil too, and nothing is sent.
    const KvHandle<KvSipResponse> answer = KvSipCallSupport::sByeAnswer(message);
    if (!answer.isNil()) dialog->respondToBye(answer);
  } catch (const KvHandle<KvException>&) {
  }
}

void KvSipOutgoingCallinterface::terminated(Call, KvHandle<KvSipMessage>) {}

void KvSipOutgoingCallinterface::unknownRequest(Call, Dialog, KvHandle<KvSipServerTransaction>,
                                                KvHandle<KvSipRequest>) {}

void KvSipOutgoingCallinterface::referRequest(Call, Dialog, KvHandle<KvSipServerTransaction>,
                                              KvHandle<KvSipReferMessage>) {}

void KvSipOutgoingCallinterface::referResponse(Call, Dialog, KvHandle<KvSipResponse>) {}

void KvSipOutgoingCallinterface::notifyRequest(Call, Dialog, KvHandle<KvSipServerTransaction>,
                                               KvHandle<KvSipNotifyMessage>) {}

void KvSipOutgoingCallinterface::notifyResponse(Call, Dialog, KvHandle<KvSipResponse>) {}

// Sends nothing: answering is left to an override, which can use the call's respondToReinvite.
void KvSipOutgoingCallinterface::reinviteRequest(Call, Dialog, KvHandle<KvSipInviteMessage>) {}

void KvSipOutgoingCallinterface::reinviteCancel(Call, Dialog, KvHandle<KvSipRequest>) {}

// The dialog builds the ACK: a bare one of the message model would go
// without Max-Forwards and route set.
void KvSipOutgoingCallinterface::reinviteResponse(Call, Dialog dialog, KvHandle<KvSipResponse> response) {
  // A 200 leads to an ACK and a reliable 183 to a PRACK. The nil handle passed on in both cases
  // carries no message of the user's.
  switch (KvSipCallSupport::sReinviteDuty(response)) {
    case KvSipCallSupport::ReinviteDuty::ACK:
      dialog->ackReinvite(KvHandle<KvSipAckMessage>());
      break;
    case KvSipCallSupport::ReinviteDuty::PRACK:
      dialog->prack(KvHandle<KvSipPrackMessage>());
      break;
    case KvSipCallSupport::ReinviteDuty::NONE:
      break;
  }
}

void KvSipOutgoingCallinterface::reinviteAck(Call, Dialog, KvHandle<KvSipAckMessage>) {}

void KvSipOutgoingCallinterface::reinviteTimeOut(Call, Dialog, KvHandle<KvSipInviteMessage>) {}

void KvSipOutgoingCallinterface::onSessionTimeOut(Call, Dialog) {}

void KvSipOutgoingCallinterface::onSessionRefreshTime(Call, Dialog) {}

void KvSipOutgoingCallinterface::multipleResponse(Call, Dialog, KvHandle<KvSipResponse>) {}

void KvSipOutgoingCallinterface::replacesDialog(Call, Dialog replacing, Dialog replaced, KvHandle<KvSipInviteMessage>) {
  KvSipCallSupport::sAcceptReplacement(replacing, replaced);
}
