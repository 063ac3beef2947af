// The client-registration task as the SIP plug-in holds it: a manageable
// task for its task manager, and the factory of registrations.
#pragma once

#include <memory>

#include <quorvel/ManageableTask>

#include "ClientRegistrationFactoryIf.h"

namespace Quorvel {

class ClientRegistrationFactoryTask;

class ClientRegistrationFactory : public ClientRegistrationFactoryIf, public virtual ManageableTask {
public:
  ClientRegistrationFactory();
  ~ClientRegistrationFactory() override;

  ClientRegistrationFactory(const ClientRegistrationFactory&) = delete;
  ClientRegistrationFactory& operator=(const ClientRegistrationFactory&) = delete;

  ClientRegistrationIf* getRegistration() override;

  bool start() override;
  bool stop() override;
  bool kill() override;
  bool waitUntilDone() override;
  const char* getTaskName() const override;
  Task::State getTaskState() const override;
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override;
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override;

private:
  std::unique_ptr<ClientRegistrationFactoryTask> m_pTask;
};

}  // namespace Quorvel
