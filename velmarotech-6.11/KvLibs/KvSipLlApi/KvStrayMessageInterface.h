// What the transaction manager does with messages that no transaction
// takes; the call manager derives from it.
#pragma once

#include "KvHandle.h"
#include "KvObject.h"
#include "KvSipAckMessage.h"
#include "KvSipCancelMessage.h"
#include "KvSipResponse.h"

class KvStrayMessageInterface : public KvObject {
public:
  virtual void strayResponse(KvHandle<KvSipResponse>) {}
  // Logs it as stray (INFO): an ACK that something else takes (the 2xx's
  // ACK reaches its dialog this way) is not logged so.
  virtual void strayAck(KvHandle<KvSipAckMessage> ack);
  // Answers 481.
  virtual void strayCancel(KvHandle<KvSipCancelMessage> cancel);
  virtual void invalidMessage(KvHandle<KvSipMessage>) {}
  // Answers a request with 400, an ACK excepted.
  virtual void malFormedMessage(KvHandle<KvSipMessage> message);

  // Whether a refused message gets an answer: a request does, so that its
  // sender stops repeating it; a response or an ACK never (RFC 3261
  // section 17), whatever it holds.
  static bool sAnswerable(const KvSipMessage& message);
  // Answers a request that no transaction holds straight through the
  // transport, with a To tag (RFC 3261 section 8.2.6.2) so that the ACK of
  // an INVITE's answer can name it; throws what building the answer throws.
  static void sAnswerWithoutTransaction(int status, const KvHandle<KvSipRequest>& request,
                                        const char* reason = nullptr);

  // The INFO line of an ACK that nothing takes.
  static void sLogIgnoredAck(const KvHandle<KvSipAckMessage>& ack);
};
