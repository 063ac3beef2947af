// Carries one event to one registration state machine on the task's
// thread; an event for a machine that has left its container is dropped.
#pragma once

#include <memory>

#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>

#include "ClientRegistrationSM.h"

namespace Quorvel {

class ClientRegistrationEvent_MO : public TaskObjectProxy<ClientRegistrationSM>::MethodObject {
public:
  // Owns the event.
  ClientRegistrationEvent_MO(TaskObjectContainer<ClientRegistrationSM>& container, unsigned id,
                             ClientRegistrationEvent* event)
      : MethodObject(TaskObjectProxyData<ClientRegistrationSM>(&container, id, true)), m_pEvent(event) {}

  QUORVEL_STATIC_MEM_ACCOUNT("ClientRegistrationEvent_MO")

protected:
  MOCallStatus call_i(const TaskObjectProxy<ClientRegistrationSM>::ObjPtr& machine) override {
    return machine->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
  }

private:
  std::unique_ptr<ClientRegistrationEvent> m_pEvent;
};

}  // namespace Quorvel
