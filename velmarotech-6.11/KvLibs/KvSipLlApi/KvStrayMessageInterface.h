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
  virtual void strayAck(KvHandle<KvSipAckMessage>) {}
  // Answers 481.
  virtual void strayCancel(KvHandle<KvSipCancelMessage> cancel);
  virtual void invalidMessage(KvHandle<KvSipMessage>) {}
  // Answers a request with 400.
  virtual void malFormedMessage(KvHandle<KvSipMessage> message);
};
