/*
 * Builds the BYE for either side of a call. Both constructors address the request first, then add
 * the dialog headers with a CSeq number one above the source's, and finish with an empty body. The
 * called side swaps the INVITE's From and To itself; the calling side leaves its headers to
 * copyDialogHeaders.
 */
#include "KvSipByeMessage.h"

#include <quorvel/DynCastAssert>

#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipContactHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipParseError.h"
#include "KvSipToHeader.h"

namespace {

// Nil passes through; otherwise the request gets a clone and does not share the URL object with
// the source header.
KvHandle<KvSipURL> copyOf(const KvHandle<KvSipURL>& url) {
  return url.isNil() ? url : KvHandle<KvSipURL>(QUORVEL_DYNCAST_ASSERT(KvSipURL, url->clone()));
}

}  // namespace

KvSipByeMessage::KvSipByeMessage(KvHandle<KvSipInviteMessage> invite) : KvSipMethodRequest() {
  const KvHandle<KvSipFromHeader> peerFrom = invite->getFromHeader();
  const KvHandle<KvSipToHeader> peerTo = invite->getToHeader();
  const KvHandle<KvSipCallIdHeader> callId = invite->getCallIdHeader();
  // Checked before anything is built, as the address, both tags and the Call-ID come from these
  // three headers.
  if (peerFrom.isNil() || peerTo.isNil() || callId.isNil()) {
    KvSipParseError::sThrow("The source message has no From, To or Call-ID header");
  }
  addressTo(peerFrom->getNameAddress()->getURL());
  // The sides swap: this side's From is the INVITE's To, with its tag.
  KvHandle<KvSipFromHeader> from(new KvSipFromHeader(peerTo->getNameAddress(), KvHandle<KvParameters>()));
  KvHandle<KvSipToHeader> to(new KvSipToHeader(peerFrom->getNameAddress(), KvHandle<KvParameters>()));
  from->setTag(peerTo->getTag());
  to->setTag(peerFrom->getTag());
  addHeader(from, false);
  addHeader(to, false);
  addHeader(KvHandle<KvSipHeader>(new KvSipCallIdHeader(callId->getCallId())), false);
  // An INVITE with CSeq number 1 gives a BYE with number 2.
  addHeader(KvHandle<KvSipHeader>(new KvSipCSeqHeader(sCSeqNumberOf(*invite) + 1, getMethod())), false);
  addBody(nullptr, nullptr, 0);
}

KvSipByeMessage::KvSipByeMessage(KvHandle<KvSipResponse> response) : KvSipMethodRequest() {
  const KvHandle<KvSipContactHeader> contact = response->getContactHeader();
  const KvHandle<KvSipToHeader> to = response->getToHeader();
  // The Contact is preferred, then the To address; with neither header, addressTo gets a nil URL.
  addressTo(copyOf(!contact.isNil() ? contact->getURL()
                   : to.isNil()     ? KvHandle<KvSipURL>()
                                    : to->getNameAddress()->getURL()));
  copyDialogHeaders(*response, sCSeqNumberOf(*response) + 1);
  addBody(nullptr, nullptr, 0);
}
