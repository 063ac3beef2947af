/*
 * Forwards each call to the one task object it creates and owns, and returns that task's answer
 * unchanged. It keeps no state of its own, so the thread rules and the effects of a call are those
 * of the task. Registrations obtained here refer back to that task, which therefore has to outlive
 * them.
 */
#include "ClientRegistrationFactory.h"

#include "ClientRegistrationFactoryTask.h"

namespace Quorvel {

ClientRegistrationFactory::ClientRegistrationFactory() : m_pTask(std::make_unique<ClientRegistrationFactoryTask>()) {}

// Defined here, where the task's type is complete, because the unique_ptr has to delete it and the
// header only declares it.
ClientRegistrationFactory::~ClientRegistrationFactory() = default;

ClientRegistrationIf* ClientRegistrationFactory::getRegistration() { return m_pTask->getRegistration(); }

bool ClientRegistrationFactory::start() { return m_pTask->start(); }

bool ClientRegistrationFactory::stop() { return m_pTask->stop(); }

bool ClientRegistrationFactory::kill() { return m_pTask->kill(); }

bool ClientRegistrationFactory::waitUntilDone() { return m_pTask->waitUntilDone(); }

const char* ClientRegistrationFactory::getTaskName() const { return m_pTask->getTaskName(); }

Task::State ClientRegistrationFactory::getTaskState() const { return m_pTask->getTaskState(); }

bool ClientRegistrationFactory::addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer,
                                                     Task::State& currentState) {
  return m_pTask->addTaskStateObserver(observer, currentState);
}

bool ClientRegistrationFactory::removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) {
  return m_pTask->removeTaskStateObserver(observer);
}

}  // namespace Quorvel
