// The callbacks through which a transaction tells its user what it sent and
// received, and, on the client side, how the request fared.
#pragma once

#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvObject.h"
#include "KvSipMessage.h"
#include "KvSipResponse.h"

class KvSipClientTransaction;

class KvSipTransactionInterface : public KvObject {
public:
  // After every transmission, with the explicit destination passed to it
  // (both null when the transport layer chose it).
  virtual void messageSent(const KvHandle<KvSipMessage>& message, unsigned* port, KvInetAddress* address) = 0;
  // For every message that reaches the transaction, absorbed ones included.
  virtual void messageReceived(const KvHandle<KvSipMessage>& message) = 0;
};

class KvSipClientTransactionInterface : public KvSipTransactionInterface {
public:
  virtual void provisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>) {}
  virtual void finalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>) {}
  virtual void timeOut(KvHandle<KvSipClientTransaction>) {}
  virtual void reliableProvisionalResponse(KvHandle<KvSipClientTransaction>, KvHandle<KvSipResponse>) {}
};

// What a client transaction built without an interface reports to.
class DummyKvSipClientTransactionInterface : public KvSipClientTransactionInterface {
public:
  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override {}
};
