/*
 * Each handler opens a TraceScope on the file's logger and then either returns or answers with an
 * error status. A handler that is given a server transaction answers through it. CANCEL, PRACK and
 * malformed requests arrive as a bare message, so their handlers go through
 * KvStrayMessageInterface::sAnswerWithoutTransaction instead. No state is kept between calls, and
 * since the handlers are virtual, a derived class that overrides one takes over the duty to answer
 * as well.
 */
#include "KvSipCallStrayInterface.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipServerTransaction.h"

QUORVEL_FILE_LOGGER(strayInterfaceLogger, "quorvel.kv.KvSipCallStrayInterface")

void KvSipCallStrayInterface::strayResponse(KvHandle<KvSipResponse>) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::strayResponse");
}

void KvSipCallStrayInterface::strayAck(KvHandle<KvSipAckMessage>) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::strayAck");
}

void KvSipCallStrayInterface::strayCancel(KvHandle<KvSipCancelMessage> cancel) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::strayCancel");
  KvStrayMessageInterface::sAnswerWithoutTransaction(481, cancel);
}

void KvSipCallStrayInterface::strayPrack(KvHandle<KvSipPrackMessage> prack) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::strayPrack");
  KvStrayMessageInterface::sAnswerWithoutTransaction(481, prack);
}

void KvSipCallStrayInterface::strayReplacesInvite(KvHandle<KvSipInviteMessage>,
                                                  KvHandle<KvSipServerTransaction> transaction) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::strayReplacesInvite");
  transaction->sendResponse(481, nullptr, nullptr);
}

void KvSipCallStrayInterface::strayBye(KvHandle<KvSipByeMessage>, KvHandle<KvSipServerTransaction> transaction) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::strayBye");
  transaction->sendResponse(481, nullptr, nullptr);
}

void KvSipCallStrayInterface::strayUnknownRequest(KvHandle<KvSipRequest>,
                                                  KvHandle<KvSipServerTransaction> transaction) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::strayUnknownRequest");
  transaction->sendResponse(481, nullptr, nullptr);
}

void KvSipCallStrayInterface::invalidMessage(KvHandle<KvSipMessage>) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::invalidMessage");
}

// The nil test has to come first, because the message is dereferenced for sAnswerable. Only what
// passes both tests is converted to a request handle and answered with 400; a nil handle ends here
// without an answer.
void KvSipCallStrayInterface::malFormedMessage(KvHandle<KvSipMessage> message) {
  Quorvel::TraceScope scope(strayInterfaceLogger(), "KvSipCallStrayInterface::malFormedMessage");
  // A malformed response or ACK is only traced.
  if (!message.isNil() && KvStrayMessageInterface::sAnswerable(*message))
    KvStrayMessageInterface::sAnswerWithoutTransaction(400, KvHandle<KvSipRequest>(message));
}
