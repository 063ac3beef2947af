/*
 * Turns the life and the calls of a registration into requests on the task's queue. Construction,
 * registerUser, unregisterUser and destruction each enqueue one request that names the machine by
 * container and id. No request points back to the proxy, so those still queued when it is
 * destroyed can run after it is gone. Only the validity check happens on the caller's thread; a
 * true result tells that the request was queued, not that the registrar accepted anything.
 */
#include "ClientRegistrationProxy.h"

#include <memory>

#include <ace/Method_Request.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "ClientRegistrationEvent_MO.h"
#include "ClientRegistrationFactoryTask.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(clientRegistrationProxyLogger, "quorvel.voip.clientReg.ClientRegistrationProxy")

namespace {

// The machine for a new registration, on the task's thread.
class AcquireRegStateMachine_MO : public ACE_Method_Request {
public:
  AcquireRegStateMachine_MO(ClientRegistrationFactoryTask& task, TaskObjectContainer<ClientRegistrationSM>& container,
                            unsigned id)
      : m_task(task), m_container(container), m_uiID(id) {}
  int call() override {
    QUORVEL_TRACE(clientRegistrationProxyLogger(), "AcquireRegStateMachine_MO::call");
    return m_task.acquireSM(m_container, m_uiID);
  }
  QUORVEL_STATIC_MEM_ACCOUNT("AcquireRegStateMachine_MO")

private:
  // Task and container are held by reference and must outlive the queued request.
  ClientRegistrationFactoryTask& m_task;
  TaskObjectContainer<ClientRegistrationSM>& m_container;
  unsigned m_uiID;
};

// The registration's end, on the task's thread.
class ClientRegistrationProxyDestructor_MO : public ACE_Method_Request {
public:
  ClientRegistrationProxyDestructor_MO(ClientRegistrationFactoryTask& task,
                                       TaskObjectContainer<ClientRegistrationSM>& container, unsigned id)
      : m_task(task), m_container(container), m_uiID(id) {}
  // Gives up this proxy's hold only; a transaction still running keeps the machine alive.
  int call() override { return m_task.releaseSM(m_container, m_uiID); }
  QUORVEL_STATIC_MEM_ACCOUNT("ClientRegistrationProxyDestructor_MO")

private:
  ClientRegistrationFactoryTask& m_task;
  TaskObjectContainer<ClientRegistrationSM>& m_container;
  unsigned m_uiID;
};

}  // namespace

ClientRegistrationProxy::ClientRegistrationProxy(ClientRegistrationFactoryTask* task, IDGenerator& generator,
                                                 ActivationQueue& queue,
                                                 TaskObjectContainer<ClientRegistrationSM>& container)
    : TaskObjectProxyNoT(generator, queue),
      m_container(container),
      m_logger(clientRegistrationProxyLogger()),
      m_pTask(task) {
  TraceScope trace(m_logger, "ClientRegistrationProxy ctor");
  // The machine does not exist yet when the constructor returns. Calls made right away are still
  // in order, as their requests queue behind this one.
  enqueue(new AcquireRegStateMachine_MO(*m_pTask, m_container, getID()), "ClientRegistrationProxy ctor");
}

ClientRegistrationProxy::~ClientRegistrationProxy() {
  TraceScope trace(m_logger, "ClientRegistrationProxy dtor");
  // Queued before proxyDestruction, while the proxy's base part is still in use, and behind all
  // its earlier requests.
  enqueue(new ClientRegistrationProxyDestructor_MO(*m_pTask, m_container, getID()), "ClientRegistrationProxy dtor");
  proxyDestruction();
}

bool ClientRegistrationProxy::registerUser(ClientRegistrationData* data) {
  TraceScope trace(m_logger, "ClientRegistrationProxy::registerUser");
  // Takes ownership at once, so that a refused record is deleted on return. The record must not be
  // null.
  std::unique_ptr<ClientRegistrationData> record(data);
  if (!record->isValid()) {
    QUORVEL_ERROR(m_logger, "Invalid registration data.");
    return false;
  }
  // release() passes the record to the event, which shares it with its copies from here on.
  return enqueue(new ClientRegistrationEvent_MO(m_container, getID(), new ClientRegistrationRegisterEvent(record.release())),
                 "ClientRegistrationProxy::registerUser");
}

bool ClientRegistrationProxy::unregisterUser() {
  TraceScope trace(m_logger, "ClientRegistrationProxy::unregisterUser");
  // Carries no record: the machine unregisters with the registration data it already holds.
  return enqueue(new ClientRegistrationEvent_MO(m_container, getID(),
                                                new ClientRegistrationEventImpl(ClientRegistrationEvent::eUNREGISTER)),
                 "ClientRegistrationProxy::unregisterUser");
}

}  // namespace Quorvel
