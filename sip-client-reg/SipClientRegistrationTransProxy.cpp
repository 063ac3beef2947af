#include "SipClientRegistrationTransProxy.h"

#include <ace/Method_Request.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "ClientRegistrationEvent_MO.h"
#include "ClientRegistrationFactoryTask.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(sipClientRegistrationTransProxyLogger, "quorvel.voip.clientReg.SipClientRegistrationTransProxy")

namespace {

// Releases the proxy's hold on its machine and gives its identifier back,
// both on the task's thread, after every event the proxy posted.
class CRegReleaseSameThread_MO : public ACE_Method_Request {
public:
  CRegReleaseSameThread_MO(ClientRegistrationFactoryTask& task, TaskObjectContainer<ClientRegistrationSM>& container,
                           IDGenerator& generator, unsigned id)
      : m_task(task), m_container(container), m_idGenerator(generator), m_uiID(id) {}

  int call() override {
    TraceScope trace(sipClientRegistrationTransProxyLogger(), "CRegReleaseSameThread_MO::call");
    m_task.releaseSM(m_container, m_uiID);
    m_idGenerator.takeBack(m_uiID);
    return MOCALL_SUCCESS;
  }

  QUORVEL_STATIC_MEM_ACCOUNT("CRegReleaseSameThread_MO")

private:
  ClientRegistrationFactoryTask& m_task;
  TaskObjectContainer<ClientRegistrationSM>& m_container;
  IDGenerator& m_idGenerator;
  unsigned m_uiID;
};

}  // namespace

SipClientRegistrationTransProxy::SipClientRegistrationTransProxy(ClientRegistrationFactoryTask* task,
                                                                 IDGenerator& generator, ActivationQueue& queue,
                                                                 TaskObjectContainer<ClientRegistrationSM>& container)
    : TaskObjectProxyNoT(generator, queue),
      m_idGenerator(generator),
      m_container(container),
      m_logger(sipClientRegistrationTransProxyLogger()),
      m_pTask(task) {
  TraceScope trace(m_logger, "SipClientRegistrationTransProxy ctor");
}

SipClientRegistrationTransProxy::~SipClientRegistrationTransProxy() {
  TraceScope trace(m_logger, "SipClientRegistrationTransProxy dtor");
  enqueue(new CRegReleaseSameThread_MO(*m_pTask, m_container, m_idGenerator, getID()),
          "SipClientRegistrationTransProxy dtor");
}

void SipClientRegistrationTransProxy::finalResponse(KvHandle<KvSipClientTransaction> /*transaction*/,
                                                    KvHandle<KvSipResponse> response) {
  TraceScope trace(m_logger, "SipClientRegistrationTransProxy::finalResponse");
  post(new ClientRegistrationFinalResponseEvent(response), "SipClientRegistrationTransProxy::finalResponse");
}

void SipClientRegistrationTransProxy::timeOut(KvHandle<KvSipClientTransaction> /*transaction*/) {
  TraceScope trace(m_logger, "SipClientRegistrationTransProxy::timeOut");
  post(new ClientRegistrationEventImpl(ClientRegistrationEvent::eTRANSACTION_TIMEOUT),
       "SipClientRegistrationTransProxy::timeOut");
}

void SipClientRegistrationTransProxy::post(ClientRegistrationEvent* event, const char* name) {
  if (!enqueue(new ClientRegistrationEvent_MO(m_container, getID(), event), name)) {
    QUORVEL_ERROR(m_logger, "Error in " << name << " enqueue");
  }
}

}  // namespace Quorvel
