#include "KvSipCancelMessage.h"

#include <quorvel/DynCastAssert>

#include "KvSipViaHeader.h"

KvSipCancelMessage::KvSipCancelMessage(KvHandle<KvSipRequest> request) : KvSipMethodRequest() {
  copyDialogHeaders(*request, sCSeqNumberOf(*request));
  setURI(request->getURI());
  // The top Via only: the CANCEL takes the INVITE's branch.
  const KvHandle<KvSipViaHeader> via = request->getViaHeader();
  if (!via.isNil()) addHeader(KvHandle<KvSipHeader>(QUORVEL_DYNCAST_ASSERT(KvSipHeader, via->clone())), false);
  addBody(nullptr, nullptr, 0);
}
