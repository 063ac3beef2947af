// The callback object of one REGISTER transaction: turns its final
// response or time-out into an event for the machine that sent it, posted
// to the client-registration task. The transaction holds the only lasting
// reference; the proxy's end queues the release of its machine.
#pragma once

#include <quorvel/IDGenerator>
#include <quorvel/LoggingIdLogger>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TaskObjectProxy>

#include "KvSipClientTransaction.h"
#include "KvSipTransactionInterface.h"

namespace Quorvel {

class ActivationQueue;
class ClientRegistrationFactoryTask;
class ClientRegistrationSM;

class SipClientRegistrationTransProxy : public KvSipClientTransactionInterface, public TaskObjectProxyNoT {
public:
  // Takes an identifier from the generator, on the task's thread.
  SipClientRegistrationTransProxy(ClientRegistrationFactoryTask* task, IDGenerator& generator, ActivationQueue& queue,
                                  TaskObjectContainer<ClientRegistrationSM>& container);
  ~SipClientRegistrationTransProxy() override;

  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override {}
  void finalResponse(KvHandle<KvSipClientTransaction> transaction, KvHandle<KvSipResponse> response) override;
  void timeOut(KvHandle<KvSipClientTransaction> transaction) override;

private:
  void post(ClientRegistrationEvent* event, const char* name);

  IDGenerator& m_idGenerator;
  TaskObjectContainer<ClientRegistrationSM>& m_container;
  LoggingIdLogger m_logger;
  ClientRegistrationFactoryTask* m_pTask;
};

}  // namespace Quorvel
