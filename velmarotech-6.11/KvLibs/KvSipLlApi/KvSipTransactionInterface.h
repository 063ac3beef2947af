// The callbacks through which a transaction tells its user what it sent and
// received, how a request fared (client side), and what arrived for a
// request being answered (server side).
#pragma once

#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvObject.h"
#include "KvSipAckMessage.h"
#include "KvSipCancelMessage.h"
#include "KvSipMessage.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"

class KvSipClientTransaction;
class KvSipServerTransaction;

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

class KvSipServerTransactionInterface : public KvSipTransactionInterface {
public:
  // The first copy of the request, once the transaction's own checks passed.
  virtual void request(KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest>) = 0;
  // The ACK of a final response other than 2xx to an INVITE.
  virtual void ack(KvHandle<KvSipServerTransaction>, KvHandle<KvSipAckMessage>) {}
  // On the INVITE's user, with the CANCEL's own transaction once that one
  // has answered 200.
  virtual void cancel(KvHandle<KvSipServerTransaction>, KvHandle<KvSipCancelMessage>) {}
  virtual void timeOut(KvHandle<KvSipServerTransaction>) {}
};

// What a server transaction reports to once its work is done and it only
// absorbs retransmissions: its former user (a dialog and its call) can go.
class DummyKvSipServerTransactionInterface : public KvSipServerTransactionInterface {
public:
  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override {}
  void request(KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest>) override {}
};
