// A registration as its user holds it: each call becomes a request to the
// task "Sip Client Registration", which runs the registration's machine.
// Its construction queues the machine's acquisition, its end the release,
// so the machine sees every event in between.
#pragma once

#include <quorvel/LoggingIdLogger>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TaskObjectProxy>

#include "ClientRegistrationIf.h"

namespace Quorvel {

class ActivationQueue;
class ClientRegistrationFactoryTask;
class ClientRegistrationSM;

class ClientRegistrationProxy : public ClientRegistrationIf, public TaskObjectProxyNoT {
public:
  ClientRegistrationProxy(ClientRegistrationFactoryTask* task, IDGenerator& generator, ActivationQueue& queue,
                          TaskObjectContainer<ClientRegistrationSM>& container);
  ~ClientRegistrationProxy() override;

  ClientRegistrationProxy(const ClientRegistrationProxy&) = delete;
  ClientRegistrationProxy& operator=(const ClientRegistrationProxy&) = delete;

  // An invalid record is deleted and refused.
  bool registerUser(ClientRegistrationData* data) override;
  bool unregisterUser() override;

private:
  TaskObjectContainer<ClientRegistrationSM>& m_container;
  LoggingIdLogger m_logger;
  ClientRegistrationFactoryTask* m_pTask;
};

}  // namespace Quorvel
