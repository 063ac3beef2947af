/*
 * Hands out registration proxies and manages the state machines behind them. A proxy's queued
 * request leads to acquireSM, which enters a machine both in the active table and in the proxy's
 * container; releaseSM takes it out of the container and drops it from the table once no other
 * reference is left. Machines call back for a transaction proxy and when they go out of service.
 * The count of those out of service is compared with the table size to decide when a stop is
 * complete, so table and count must change together.
 */
#include "ClientRegistrationFactoryTask.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "ClientRegistrationProxy.h"
#include "SipClientRegistrationTransProxy.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(clientRegistrationFactoryTaskLogger, "quorvel.voip.clientReg.ClientRegistrationFactoryTask")

ClientRegistrationFactoryTask::ClientRegistrationFactoryTask()
    : StaticReactorTaskImpl("Sip Client Registration"),
      m_logger(clientRegistrationFactoryTaskLogger()),
      m_regSMPool(2),
      m_activeRegSMHash(100) {
  TraceScope trace(m_logger, "ClientRegistrationFactoryTask::ctor");
}

ClientRegistrationFactoryTask::~ClientRegistrationFactoryTask() {
  TraceScope trace(m_logger, "ClientRegistrationFactoryTask::dtor");
}

ClientRegistrationIf* ClientRegistrationFactoryTask::getRegistration() {
  TraceScope trace(m_logger, "ClientRegistrationFactoryTask::getRegistration");
  // Registration and transaction proxies have separate containers and identifier generators, so an
  // id means something only together with its container.
  SMPool::ProxyData& proxies = m_regSMPool.getProxyDataAt(REGISTRATION_PROXIES);
  return new ClientRegistrationProxy(this, proxies.getIDGenerator(), getActivationQueue(), proxies);
}

// Takes a machine from the pool, enters it in the table, initializes it and finally binds it to
// the proxy's id.
MOCallStatus ClientRegistrationFactoryTask::acquireSM(SMContainer& container, unsigned id) {
  TraceScope trace(m_logger, "ClientRegistrationFactoryTask::acquireSM");
  const SMPtr pRegSM = m_regSMPool.getObject();
  // The scratch string is a member shared by the methods that run on the task's thread;
  // getRegistration, which runs on the caller's, must not touch it.
  m_strScratch = pRegSM->getUUID();
  // The table holds a reference of its own next to the container's. releaseSM relies on this to
  // see when the table's is the last.
  const auto inserted = m_activeRegSMHash.insert(RegSMHash::value_type(m_strScratch, pRegSM));
  if (!inserted.second) {
    Assertion::report("m_activeRegSMHash. insert(RegSMHash::value_type(m_strScratch, pRegSM)). second == true",
                      m_logger, QUORVEL_FILE, __LINE__);
  }
  // The task is passed twice: as the timer scheduler and as the factory the machine calls back.
  if (!pRegSM->initialize(this, this)) {
    QUORVEL_ERROR(m_logger, "Failed to initialize the registration SM");
    // Out of the table at once: no release would ever find it, and a stop
    // would wait for it.
    if (inserted.second) m_activeRegSMHash.erase(inserted.first);
    return MOCALL_FAILURE;
  }
  // Comes last, so that only an initialized machine can be reached through the id.
  container.insertObject(id, pRegSM);
  QUORVEL_DEBUG(m_logger, "acquireSM : " << m_activeRegSMHash.size() << " active out state machine(s)."
                                         << " uuid=" << m_strScratch);
  return MOCALL_SUCCESS;
}

// Drops one proxy's hold on a machine. With a registration and one transaction open there are
// three references: the table's and one per container. The first release leaves two and the
// machine stays; the second leaves the table's alone and the machine goes.
MOCallStatus ClientRegistrationFactoryTask::releaseSM(SMContainer& container, unsigned id) {
  TraceScope trace(m_logger, "ClientRegistrationFactoryImpl::releaseSM");
  // Fetched before the release, since afterwards the id no longer leads to the machine.
  SMPtr pSM = container.getObject(id);
  container.releaseObject(id);
  if (pSM.isNull()) {
    Assertion::report("!pSM.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  m_strScratch = pSM->getUUID();
  // This local reference has to go before the unique() test below, which it would otherwise make
  // fail for every machine.
  pSM = SMPtr();
  QUORVEL_DEBUG(m_logger, "ClientRegistrationFactoryImpl::releaseSM" << " uuid=" << m_strScratch);
  const auto found = m_activeRegSMHash.find(m_strScratch);
  if (found == m_activeRegSMHash.end()) {
    Assertion::report("found != m_activeRegSMHash.end()", m_logger, QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  if (found->second.unique()) {
    if (!found->second->isInFinalState()) {
      QUORVEL_DEBUG(m_logger, "Releasing a registration state machine while it is not in a final state");
      // Forces the machine into its final state, on entering which it reports itself out of
      // service. That report raises the count which is lowered again below.
      found->second->processEvent(ClientRegistrationEventImpl(ClientRegistrationEvent::eKILL));
      if (!found->second->isInFinalState()) {
        Assertion::report("found->second->isInFinalState()", m_logger, QUORVEL_FILE, __LINE__);
        return MOCALL_FAILURE;
      }
    }
    m_activeRegSMHash.erase(found);
    Assertion(m_uiNumSMOutOfService > 0, "m_uiNumSMOutOfService>0", m_logger, QUORVEL_FILE, __LINE__);
    // The count is unsigned, so lowering it from 0 would wrap to a huge value and no stop would
    // match the table size again.
    if (m_uiNumSMOutOfService > 0) --m_uiNumSMOutOfService;
    QUORVEL_DEBUG(m_logger, "Reducing the number of OOS state machine to:" << m_uiNumSMOutOfService);
  } else {
    QUORVEL_DEBUG(m_logger, "RegistrationSM is still being reference by someone. Cannot delete.");
  }
  QUORVEL_DEBUG(m_logger, m_activeRegSMHash.size() << " active out state machine(s)");
  return MOCALL_SUCCESS;
}

// The machine passes only its identifier; the table supplies the counted pointer that the
// container needs.
SipClientRegistrationTransProxy* ClientRegistrationFactoryTask::newSipClientRegistrationTranProxy(const char* uuid) {
  TraceScope trace(m_logger, "ClientRegistrationFactoryTask::newSipClientRegistrationTranProxy");
  m_strScratch = uuid;
  const auto found = m_activeRegSMHash.find(m_strScratch);
  if (found == m_activeRegSMHash.end()) {
    Assertion::report("found != m_activeRegSMHash.end()", m_logger, QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  SMPool::ProxyData& proxies = m_regSMPool.getProxyDataAt(TRANSACTION_PROXIES);
  auto* proxy = new SipClientRegistrationTransProxy(this, proxies.getIDGenerator(), getActivationQueue(), proxies);
  // Entered directly rather than by a queued request, as this already runs on the task's thread.
  // The added reference keeps releaseSM from dropping the machine while the transaction's proxy
  // exists.
  proxies.insertObject(proxy->getID(), found->second);
  return proxy;
}

void ClientRegistrationFactoryTask::stateMachineOutOfService(ClientRegistrationSM* machine) {
  TraceScope trace(m_logger, "ClientRegistrationFactoryTask::stateMachineOutOfService");
  // Counted before the comparison below, so that the last machine is included. A machine stays in
  // the table, and in the count, until it is released.
  ++m_uiNumSMOutOfService;
  QUORVEL_DEBUG(m_logger, "Client registration SM " << machine->getUUID() << " is out-of-service. There are "
                                                    << m_uiNumSMOutOfService << " OOS state machines on a total of "
                                                    << m_activeRegSMHash.size() << " active state machines");
  Assertion(m_uiNumSMOutOfService <= m_activeRegSMHash.size(), "m_uiNumSMOutOfService <= m_activeRegSMHash.size()",
            m_logger, QUORVEL_FILE, __LINE__);
  // Having all machines out of service is normal while the task runs, for example one of one after
  // an unregistration; it ends the task only during a stop.
  if (m_uiNumSMOutOfService == m_activeRegSMHash.size() && getTaskState() == Task::STOPPING_STATE) {
    QUORVEL_DEBUG(m_logger, "All client registration state machine are out-of-service. Stop is completed");
    // The base version is named explicitly: a virtual call would reach the override below and send
    // eSTOP to the machines again.
    StaticReactorTaskImpl::handleMOCallStop();
  }
}

void ClientRegistrationFactoryTask::handleMOCallStop() {
  TraceScope trace(m_logger, "ClientRegistrationFactoryTask::handleMOCallStop");
  // An empty table also ends here, as 0 equals 0; with no machine left to report, nothing else
  // would complete the stop.
  if (m_activeRegSMHash.size() == m_uiNumSMOutOfService) {
    QUORVEL_DEBUG(m_logger, "All active state machines are already stopped.");
    StaticReactorTaskImpl::handleMOCallStop();
    return;
  }
  QUORVEL_DEBUG(m_logger, m_activeRegSMHash.size() << " active client registration state machine(s)");
  bool registering = false;
  // With three machines and one already out of service, the count goes from 1 to 3 as the other
  // two report, and the last report completes the stop. Reports may arrive inside this loop, since
  // they change the count and not the table.
  for (auto& [uuid, machine] : m_activeRegSMHash) {
    if (machine.isNull()) {
      Assertion::report("!regSMIter->second.isNull()", m_logger, QUORVEL_FILE, __LINE__);
      continue;
    }
    // Read before eSTOP is sent, because the event can move the machine out of "Registering".
    registering = registering || machine->isCurrentlyRegistrating();
    // The last machine out of service completes the stop.
    machine->processEvent(ClientRegistrationEventImpl(ClientRegistrationEvent::eSTOP));
  }
  if (registering) QUORVEL_WARN(m_logger, "Trying to stop during SIP client registration(s). Shutdown may timeout.");
}

void ClientRegistrationFactoryTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

}  // namespace Quorvel
