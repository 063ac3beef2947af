#include "KvVoipGatewayNetIf.h"

#include <atomic>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/DynlibObjectFactory>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/Parameter>
#include <quorvel/RedirectRxEndpointSpec>
#include <quorvel/RegistrationSingleton>
#include <quorvel/SndRecvEndpointSpec>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TraceScope>

#include "NewSipCallInterface.h"
#include "OutSipLegInterfaceProxy.h"
#include "RtpCallbackProxy.h"
#include "SipStack.h"
#include "VoipCallLeg.h"
#include "VoipInCallLegProxy.h"
#include "VoipOutCallLegProxy.h"
#include "net/NetLibrary.h"

QUORVEL_FILE_LOGGER(netIfLogger, "quorvel.voip.KvVoipGatewayNetIf")

namespace Quorvel {
namespace {

constexpr const char* MEDIA_LIB_PARAM = "quorvel.sip.mediaLibName";

// The SIP stack starts once per process: its shutdown is for good.
std::atomic<bool> s_bSipStackStarted{false};

// Tells every machine of the table to stop. A machine's stop may end its
// call and so touch the tables: the walk is over a copy.
template <class Hash>
void stopEach(const Hash& table, const char* counted, const char* assertion) {
  QUORVEL_DEBUG(netIfLogger(), table.size() << counted);
  const Hash machines = table;
  for (const auto& [id, machine] : machines) {
    if (machine.isNull()) {
      Assertion::report(assertion, netIfLogger(), QUORVEL_FILE, __LINE__);
      continue;
    }
    machine->stop();
  }
}

// Gives back the stack adapter's binding of an inbound machine whose call
// has ended. Skipped when the binding went meanwhile or the machine already
// serves another call under the same identifier.
class ReleaseEndedInCall_MO : public ACE_Method_Request {
public:
  ReleaseEndedInCall_MO(KvVoipGatewayNetIf& netIf, TaskObjectContainer<InStateMachine>& container, unsigned id,
                        const InStateMachine* machine, std::string callId)
      : m_netIf(netIf), m_container(container), m_uiID(id), m_pMachine(machine), m_strCallId(std::move(callId)) {}
  int call() override {
    TraceScope trace(netIfLogger(), "ReleaseEndedInCall_MO::call");
    if (!stillBound()) return MOCALL_SUCCESS;
    return m_netIf.releaseStateMachine(m_container, m_uiID);
  }
  QUORVEL_STATIC_MEM_ACCOUNT("ReleaseEndedInCall_MO")

private:
  // The binding's share goes before the release: the pool takes a machine
  // back only from its last holder.
  bool stillBound() const {
    const CountedObjPtr<InStateMachine, ReferenceCount> bound = m_container.getObject(m_uiID);
    return bound.get() == m_pMachine && m_strCallId == bound->getCallId();
  }

  KvVoipGatewayNetIf& m_netIf;
  TaskObjectContainer<InStateMachine>& m_container;
  unsigned m_uiID;
  const InStateMachine* m_pMachine;
  std::string m_strCallId;
};

}  // namespace

const Logger& rtpCallbackProxyLogger() { return netIfLogger(); }

template <class ContainerType>
int ReleaseSameThread_MO<ContainerType>::call() {
  TraceScope trace(netIfLogger(), "ReleaseSameThread_MO::call");
  m_netIf.releaseStateMachine(m_container, m_uiID);
  m_generator.takeBack(m_uiID);
  return MOCALL_SUCCESS;
}

template class ReleaseSameThread_MO<TaskObjectContainer<InStateMachine>>;
template class ReleaseSameThread_MO<TaskObjectContainer<OutStateMachine>>;

// What the process registry holds of a media engine that also plays tones:
// a share of the engine (and of its library), seen as the factory.
class KvVoipGatewayNetIf::TonePlayerFactoryShare : public CTBusTonePlayerFactory {
public:
  TonePlayerFactoryShare(const DynLibObjPtr<MediaEngine>& engine, CTBusTonePlayerFactory& factory)
      : m_engine(engine), m_factory(factory) {}
  CTBusTonePlayer* getCTBusTonePlayer(const char* name, const Object& owner) override {
    return m_factory.getCTBusTonePlayer(name, owner);
  }
  const char* getTonePlayerProviderName() override { return m_factory.getTonePlayerProviderName(); }

private:
  DynLibObjPtr<MediaEngine> m_engine;
  CTBusTonePlayerFactory& m_factory;
};

// The media engine as a sub-task: the engine's handle cannot be cast to
// its task while sharing its count, so this share forwards to it.
class KvVoipGatewayNetIf::EngineTaskShare : public ManageableTask {
public:
  EngineTaskShare(const DynLibObjPtr<MediaEngine>& engine, ManageableTask& task) : m_engine(engine), m_task(task) {}
  bool start() override { return m_task.start(); }
  bool stop() override { return m_task.stop(); }
  bool kill() override { return m_task.kill(); }
  bool waitUntilDone() override { return m_task.waitUntilDone(); }
  const char* getTaskName() const override { return m_task.getTaskName(); }
  Task::State getTaskState() const override { return m_task.getTaskState(); }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override {
    return m_task.addTaskStateObserver(observer, currentState);
  }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override {
    return m_task.removeTaskStateObserver(observer);
  }

private:
  DynLibObjPtr<MediaEngine> m_engine;
  ManageableTask& m_task;
};

KvVoipGatewayNetIf::KvVoipGatewayNetIf() : UserDefHandlerOrderTaskManager(TASK_NAME) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::KvVoipGatewayNetIf");
  m_activeOutSMHash.reserve(100);
  m_activeInSMHash.reserve(100);
  m_callDataHash.reserve(100);
}

KvVoipGatewayNetIf::~KvVoipGatewayNetIf() {
  if (m_bTonePlayerFactoryRegistered) {
    RegistrationSingleton::deregister(CTBusTonePlayerFactory::szREGISTRATION_NAME);
    m_bTonePlayerFactoryRegistered = false;
  }
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::~KvVoipGatewayNetIf");
  // The machines go before the engine whose endpoints they may still hold.
  m_callDataHash.clear();
  m_activeInSMHash.clear();
  m_inSMPool.clear();
  m_activeOutSMHash.clear();
  m_outSMPool.clear();
}

bool KvVoipGatewayNetIf::configure(const TSHandle<ROConfiguration>& config) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::configure");
  if (config.isNull()) {
    Assertion::report("! in_hConfig.isNull()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  ManageableTaskImplBase::configure(config);
  clearTasks();
  if (m_hMediaEngine.isNull()) {
    std::string libName;
    if (!config->getStringParameter(MEDIA_LIB_PARAM, libName)) {
      Parameter::logUndefinedParameter(MEDIA_LIB_PARAM, ParameterValue::STRING_TYPE);
      return false;
    }
    DynlibObjectFactory<MediaEngine> factory;
    if (!factory.openDynlib(libName.c_str())) {
      QUORVEL_ERROR(netIfLogger(), "Failed to load SIP Media Engine from library " << libName);
      return false;
    }
    m_hMediaEngine = factory.createFromOpenDynlib(config, "LoadMethod");
    if (m_hMediaEngine.isNull()) {
      QUORVEL_ERROR(netIfLogger(), "Failed to get SIP Media Engine from library " << libName);
      return false;
    }
    QUORVEL_INFO(netIfLogger(), "Loaded SIP Media Engine from " << MEDIA_LIB_PARAM << " parameter value = " << libName);
  }
  auto* engineTask = dynamic_cast<ManageableTask*>(m_hMediaEngine.get());
  if (engineTask == nullptr) {
    Assertion::report("! hManageableTask.isNull()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(netIfLogger(), "About to add task " << engineTask->getTaskName() << " to Sip netif task manager");
  addTask(TaskHandle(new EngineTaskShare(m_hMediaEngine, *engineTask)), engineTask->getTaskName());
  if (auto* tonePlayers = dynamic_cast<CTBusTonePlayerFactory*>(m_hMediaEngine.get())) {
    QUORVEL_DEBUG(netIfLogger(), "Tone Player factory is publicized");
    RegistrationSingleton::registerInstance(CTBusTonePlayerFactory::szREGISTRATION_NAME,
                                            TSHandle<Object>(new TonePlayerFactoryShare(m_hMediaEngine, *tonePlayers)));
    m_bTonePlayerFactoryRegistered = true;
  }
  m_hClientRegistrationFactory = ClientRegistrator::FactoryPtr(new ClientRegistrationFactory);
  addTask(TaskHandle(m_hClientRegistrationFactory), m_hClientRegistrationFactory->getTaskName());
  // A missing or bad registration file leaves the interface working.
  m_clientRegistrator.configure(*config, m_hClientRegistrationFactory);
  return true;
}

bool KvVoipGatewayNetIf::setMediaEngine(const DynLibObjPtr<MediaEngine>& engine) {
  if (getTaskState() != Task::STOPPED_STATE) {
    Assertion::report("getTaskState() == STOPPED_STATE", netIfLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  m_hMediaEngine = engine;
  return true;
}

bool KvVoipGatewayNetIf::getOM(const char* name, OMObserver* observer) {
  return enqueue(new GetOM_MO(*this, name, observer), "KvVoipGatewayNetIf::getOM");
}

OAMCmdExecuterTaskImpl::CmdExecutionHandlerPtr KvVoipGatewayNetIf::findCmdExecHandler_i(const OAMCommand&) const {
  return CmdExecutionHandlerPtr();
}

void KvVoipGatewayNetIf::getSupportedCommands(StringVector& commands) const { commands.clear(); }

std::ostream& KvVoipGatewayNetIf::write(std::ostream& os) const {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::write");
  os << "There are a total of " << m_activeInSMHash.size() << " active VOIP IN state machines, and "
     << m_activeOutSMHash.size() << " active VOIP OUT state machines. Of these, " << m_uiNumSMOutOfService
     << " are out-of-service.";
  os << "In voip state machines:";
  for (const auto& [id, machine] : m_activeInSMHash) {
    if (machine.isNull()) {
      Assertion::report("!inSMIter->second.isNull()", netIfLogger(), QUORVEL_FILE, __LINE__);
    } else {
      machine->write(os);
    }
  }
  os << "Out voip state machines:";
  for (const auto& [id, machine] : m_activeOutSMHash) {
    if (machine.isNull()) {
      Assertion::report("!outSMIter->second.isNull()", netIfLogger(), QUORVEL_FILE, __LINE__);
    } else {
      machine->write(os);
    }
  }
  return os;
}

// ---------------------------------------------------------------- task

bool KvVoipGatewayNetIf::kill() {
  SipStack::giveUpRefusalAcks();
  return UserDefHandlerOrderTaskManager::kill();
}

void KvVoipGatewayNetIf::onSvcEntry() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::onSvcEntry");
  m_bStopForwarded = false;
  Net::initializeLibrary();
  if (s_bSipStackStarted.exchange(true)) {
    QUORVEL_ERROR(netIfLogger(), "the SIP stack has already run in this process: a second start is refused");
    stop();
    return;
  }
  if (SipStack::instance()->initialize(getConfiguration(), new NewSipCallInterface(*this))) {
    UserDefHandlerOrderTaskManager::onSvcEntry();
    m_clientRegistrator.registerAll();
  } else {
    QUORVEL_ERROR(netIfLogger(), "failed to initialize Sip stack");
    stop();
  }
}

void KvVoipGatewayNetIf::onSvcExit() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::onSvcExit");
  Net::closeLibrary();
}

void KvVoipGatewayNetIf::onMOCallStop() {
  if (getTaskState() == Task::STOPPING_STATE) {
    handleMOCallStop();
  } else {
    UserDefHandlerOrderTaskManager::onMOCallStop();
  }
}

template <class Step>
bool KvVoipGatewayNetIf::forwardWhenAllStopped(const Step& managerStep) {
  m_clientRegistrator.unregisterAll();
  if (m_uiNumSMOutOfService != totalActive()) return false;
  QUORVEL_DEBUG(netIfLogger(), "All active state machines are already stopped.");
  if (!m_bStopForwarded) {
    m_bStopForwarded = true;
    managerStep();
  }
  return true;
}

void KvVoipGatewayNetIf::handleMOCallStop() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::handleMOCallStop");
  // The stop completes later, when the last machine is out of service.
  if (!forwardWhenAllStopped([this] { UserDefHandlerOrderTaskManager::handleMOCallStop(); })) stopAllStateMachines();
}

void KvVoipGatewayNetIf::handleMOCallKill() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::handleMOCallKill");
  if (!forwardWhenAllStopped([this] { UserDefHandlerOrderTaskManager::handleMOCallKill(); })) {
    stopAllStateMachines();
    UserDefHandlerOrderTaskManager::handleMOCallKill();
  }
}

void KvVoipGatewayNetIf::onStopCompleted() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::onStopCompleted");
  QUORVEL_DEBUG(netIfLogger(), "Performing SIP stack shutdown");
  SipStack::instance()->waitForRefusalAcks();
  SipStack::instance()->stop();
  SipStack::instance()->waitUntilDone();
  UserDefHandlerOrderTaskManager::onStopCompleted();
}

void KvVoipGatewayNetIf::stopAllStateMachines() {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::stopAllStateMachines");
  stopEach(m_activeInSMHash, " active in state machine(s)", "!inSMIter->second.isNull()");
  stopEach(m_activeOutSMHash, " active out state machine(s)", "!outSMIter->second.isNull()");
}

void KvVoipGatewayNetIf::stateMachineOutOfService(const VoipStateMachineNoT& machine) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::stateMachineOutOfService");
  ++m_uiNumSMOutOfService;
  const std::uint32_t total = totalActive();
  QUORVEL_DEBUG(netIfLogger(), "State machine " << machine.getCallId() << " is out-of-service. There are "
                                                << m_uiNumSMOutOfService << " OOS state machines on a total of " << total
                                                << " active state machines");
  if (m_uiNumSMOutOfService > total) {
    Assertion::report("m_uiNumSMOutOfService <= totalActiveSM", netIfLogger(), QUORVEL_FILE, __LINE__);
  }
  if (m_uiNumSMOutOfService == total && getTaskState() == Task::STOPPING_STATE && !m_bStopForwarded) {
    QUORVEL_DEBUG(netIfLogger(), "All Voip State Machine are out-of-service, stop is completed");
    m_bStopForwarded = true;
    UserDefHandlerOrderTaskManager::handleMOCallStop();
  }
}

// ---------------------------------------------------------------- pools

MOCallStatus KvVoipGatewayNetIf::acquireInStateMachine(TaskObjectContainer<InStateMachine>& container,
                                                       unsigned proxyId, const std::string& callId) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::acquireInStateMachine");
  InSMPtr machine = m_inSMPool.getObject();
  machine->setCallId(callId.c_str());
  const std::string uuid = machine->getUUID();
  if (!m_activeInSMHash.emplace(uuid, machine).second) {
    Assertion::report("m_activeInSMHash. insert(InSMHash::value_type(m_strScratch, pInSM)). second == true",
                      netIfLogger(), QUORVEL_FILE, __LINE__);
  }
  InCallIfPtr callIf;
  auto& slot = m_inSMPool.getProxyDataAt(IN_CALL_LEG_PROXIES);
  auto* inCallLeg = new VoipInCallLegProxy(slot.getIDGenerator(), getActivationQueue(), slot, *this, machine);
  if (m_pCallEngine.isNull()) {
    Assertion::report("m_pCallEngine.isNull() == false", netIfLogger(), QUORVEL_FILE, __LINE__);
    delete inCallLeg;
  } else {
    callIf = InCallIfPtr(m_pCallEngine->getCall(inCallLeg, machine->getCallId()));
  }
  machine->configure(getConfiguration(), this);
  if (!machine->initialize(machine, *this, *this, callIf)) {
    QUORVEL_ERROR(netIfLogger(), "Failed to initialize InStateMachine");
    // As the outbound path does: a machine left active would hold every stop.
    m_activeInSMHash.erase(uuid);
    return MOCALL_FAILURE;
  }
  container.insertObject(proxyId, machine);
  // Not left to the adapter's end: the stack lets the adapter go only once
  // the call's last exchange is over (a 2xx waiting for its ACK, a held BYE),
  // which can be seconds after the machine's call has ended.
  machine->setEndOfCallRelease([this, &container, proxyId, bound = machine.get(), callId] {
    enqueue(new ReleaseEndedInCall_MO(*this, container, proxyId, bound, callId), "InStateMachine::done");
  });
  addCallData(callId);
  QUORVEL_DEBUG(netIfLogger(), "acquireInStateMachine : " << m_activeInSMHash.size() << " active in state machine(s)."
                                                          << " call-id=" << callId << " uuid=" << uuid);
  if (getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_WARN(netIfLogger(), "in sip call rejected because not in the RUNNING state");
    machine->stop();
  }
  return MOCALL_SUCCESS;
}

MOCallStatus KvVoipGatewayNetIf::acquireOutStateMachine(TaskObjectContainer<OutStateMachine>& container,
                                                        unsigned proxyId, CallOutInterface* callOut,
                                                        const std::string& callId) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::acquireOutStateMachine");
  const OutCallIfPtr callIf(callOut);
  if (getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_WARN(netIfLogger(), "Out sip call rejected because the SIP provider is not in the RUNNING state");
    if (!callIf.isNull()) callIf->inviteRejected(ConnectionFailureType(SERVER_SHUTTING_DOWN_CONN_FAILURE));
    return MOCALL_SUCCESS;
  }
  OutSMPtr machine = m_outSMPool.getObject();
  machine->setCallId(callId.c_str());
  const std::string uuid = machine->getUUID();
  if (!m_activeOutSMHash.emplace(uuid, machine).second) {
    Assertion::report("m_activeOutSMHash. insert(OutSMHash::value_type(m_strScratch, pOutSM)). second == true",
                      netIfLogger(), QUORVEL_FILE, __LINE__);
  }
  machine->configure(getConfiguration(), this);
  if (!machine->initialize(callIf, *this, *this)) {
    QUORVEL_ERROR(netIfLogger(), "Failed to initialize OutStateMachine");
    m_activeOutSMHash.erase(uuid);
    // The engine would wait for ever on a leg that is gone.
    if (!callIf.isNull()) callIf->inviteRejected(ConnectionFailureType(NO_RESOURCE_CONN_FAILURE));
    return MOCALL_SUCCESS;
  }
  container.insertObject(proxyId, machine);
  addCallData(callId);
  QUORVEL_DEBUG(netIfLogger(), "acquireOutStateMachine : " << m_activeOutSMHash.size()
                                                           << " active out state machine(s)."
                                                           << " call-id=" << callId << " uuid=" << uuid);
  return MOCALL_SUCCESS;
}

template <class SMPtr, class Pool, class Hash>
void KvVoipGatewayNetIf::takeBack(SMPtr& machine, Pool& pool, Hash& hash, typename Hash::iterator entry) {
  removeCallData(machine->getCallId());
  hash.erase(entry);
  pool.takeBack(machine);
  if (m_uiNumSMOutOfService > 0) {
    --m_uiNumSMOutOfService;
    QUORVEL_DEBUG(netIfLogger(), "Reducing the number of OOS state machine to:" << m_uiNumSMOutOfService);
  } else {
    // A machine that never reported: the count must not wrap.
    Assertion::report("m_uiNumSMOutOfService>0", netIfLogger(), QUORVEL_FILE, __LINE__);
  }
}

// What tells the two forms of the release apart in the log.
struct KvVoipGatewayNetIf::ReleaseTexts {
  const char* scope;        // "KvVoipGatewayNetIf::releaseStateMachine(inSM)"
  const char* machine;      // "InStateMachine"
  const char* notFinal;     // "inStateMachine"
  const char* active;       // " active in state machine(s)"
  // An inbound machine may be released after its table entry went.
  bool missingIsWarning;
};

template <class SM, class Pool, class Hash>
MOCallStatus KvVoipGatewayNetIf::release(TaskObjectContainer<SM>& container, unsigned proxyId, Pool& pool, Hash& hash,
                                         const ReleaseTexts& texts) {
  using SMPtr = CountedObjPtr<SM, ReferenceCount>;
  TraceScope trace(netIfLogger(), texts.scope);
  SMPtr machine = container.getObject(proxyId);
  container.releaseObject(proxyId);
  if (machine.isNull()) return MOCALL_SUCCESS;
  const std::string callId = machine->getCallId();
  const std::string uuid = machine->getUUID();
  QUORVEL_DEBUG(netIfLogger(), texts.scope << " : call-id=" << callId << " uuid=" << uuid);
  machine = SMPtr();
  auto found = hash.find(uuid);
  if (found == hash.end()) {
    if (texts.missingIsWarning) {
      QUORVEL_WARN(netIfLogger(), "unable to find in state machine in active hash");
      return MOCALL_SUCCESS;
    }
    Assertion::report("found != m_activeOutSMHash.end()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  if (!found->second.unique()) {
    QUORVEL_DEBUG(netIfLogger(), "Pool did NOT take back " << texts.machine << " (" << callId << ")");
  } else {
    QUORVEL_DEBUG(netIfLogger(), "Pool took back an " << texts.machine << " (" << callId << ")");
    SMPtr last = found->second;
    if (!last->isInFinalState()) {
      QUORVEL_WARN(netIfLogger(), "Trying to release an " << texts.notFinal << " that is not in a final state ("
                                                          << callId << ")");
      last->kill();
    }
    found->second = SMPtr();
    takeBack(last, pool, hash, found);
  }
  QUORVEL_DEBUG(netIfLogger(), hash.size() << texts.active);
  return MOCALL_SUCCESS;
}

MOCallStatus KvVoipGatewayNetIf::releaseStateMachine(TaskObjectContainer<InStateMachine>& container, unsigned proxyId) {
  static const ReleaseTexts texts{"KvVoipGatewayNetIf::releaseStateMachine(inSM)", "InStateMachine", "inStateMachine",
                                  " active in state machine(s)", true};
  return release(container, proxyId, m_inSMPool, m_activeInSMHash, texts);
}

MOCallStatus KvVoipGatewayNetIf::releaseStateMachine(TaskObjectContainer<OutStateMachine>& container,
                                                     unsigned proxyId) {
  static const ReleaseTexts texts{"KvVoipGatewayNetIf::releaseStateMachine(outSM)", "OutStateMachine",
                                  "outStateMachine", " active out state machine(s)", false};
  return release(container, proxyId, m_outSMPool, m_activeOutSMHash, texts);
}

void KvVoipGatewayNetIf::addCallData(const std::string& callId) {
  CallDataPtr& record = m_callDataHash[callId];
  if (record.isNull()) record = CallDataPtr(new CallData);
  ++record->m_uiNumSM;
}

void KvVoipGatewayNetIf::removeCallData(const std::string& callId) {
  auto foundCall = m_callDataHash.find(callId);
  if (foundCall == m_callDataHash.end()) {
    Assertion::report("foundCall != end()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (foundCall->second->m_uiNumSM == 0) {
    Assertion::report("foundCall->second->m_uiNumSM > 0", netIfLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (--foundCall->second->m_uiNumSM == 0) m_callDataHash.erase(foundCall);
}

const KvVoipGatewayNetIf::CallData* KvVoipGatewayNetIf::findCallData(const std::string& callId) const {
  const auto found = m_callDataHash.find(callId);
  return found == m_callDataHash.end() ? nullptr : found->second.get();
}

OutCallLeg* KvVoipGatewayNetIf::getOutCallLeg(CallOutInterface* callback, const char* callId) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::getOutCallLeg");
  auto& slot = m_outSMPool.getProxyDataAt(OUT_CALL_LEG_PROXIES);
  return new VoipOutCallLegProxy(slot.getIDGenerator(), getActivationQueue(), slot, *this, callback, callId);
}

KvSipOutgoingCallinterface* KvVoipGatewayNetIf::newSipOutgoingCallinterface(const char* machineId) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::newSipOutgoingCallinterface");
  const auto found = m_activeOutSMHash.find(machineId);
  if (found == m_activeOutSMHash.end()) {
    Assertion::report("found != m_activeOutSMHash.end()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  auto& slot = m_outSMPool.getProxyDataAt(OUT_STACK_PROXIES);
  auto* adapter = new OutSipLegInterfaceProxy(*this, slot.getIDGenerator(), getActivationQueue(), slot);
  slot.insertObject(adapter->getID(), found->second);
  return adapter;
}

MediaEndpoint* KvVoipGatewayNetIf::getEndpoint(const char* callId, unsigned streamIndex,
                                               const VoipStateMachineNoT* machine, Media::StreamMode mode,
                                               bool redirectTopology) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::getEndpoint");
  const auto foundCall = m_callDataHash.find(callId);
  if (foundCall == m_callDataHash.end()) {
    Assertion::report("foundCall != m_callDataHash.end()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  CallData& call = *foundCall->second;
  if (!call.m_bEptIdGenerated) {
    call.m_bEptIdGenerated = true;
    MediaEngine::generateEptId(call.m_strEptId);
  }
  MediaEndpointCallback* proxy = getMediaProxy(streamIndex, machine);
  if (proxy == nullptr) {
    Assertion::report("! pMediaProxy.isNull()", netIfLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  MediaEngine& engine = *m_hMediaEngine;
  if (redirectTopology) {
    return engine.getEndpointNoId(proxy, callId, new RedirectRxEndpointSpec(call.m_strEptId.c_str()));
  }
  if (mode == Media::SENDONLY_MODE) {
    return engine.getEndpointNoId(proxy, callId, new ForkTxEndpointSpec(call.m_strEptId.c_str()));
  }
  if (!call.m_bSndRecvEptUsed) {
    call.m_bSndRecvEptUsed = true;
    return engine.getEndpoint(proxy, callId, call.m_strEptId.c_str(), new SndRecvEndpointSpec);
  }
  return engine.getEndpointNoId(proxy, callId, new SndRecvEndpointSpec);
}

template <class SM, class Pool, class Hash>
MediaEndpointCallback* KvVoipGatewayNetIf::newMediaProxy(const VoipStateMachineNoT& machine, unsigned streamIndex,
                                                        Pool& pool, const Hash& hash, const char* assertion,
                                                        const char* creating) {
  const auto found = hash.find(machine.getUUID());
  if (found == hash.end()) {
    Assertion::report(assertion, netIfLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  QUORVEL_DEBUG(netIfLogger(), creating);
  auto& slot = pool.getProxyDataAt(1);
  auto* proxy = new RtpCallbackProxy<SM>(*this, slot.getIDGenerator(), getActivationQueue(), slot, streamIndex);
  slot.insertObject(proxy->getID(), found->second);
  return proxy;
}

MediaEndpointCallback* KvVoipGatewayNetIf::getMediaProxy(unsigned streamIndex, const VoipStateMachineNoT* machine) {
  TraceScope trace(netIfLogger(), "KvVoipGatewayNetIf::getMediaProxy");
  QUORVEL_DEBUG(netIfLogger(), "Get the associated state machine pointer");
  static_assert(OUT_MEDIA_PROXIES == 1 && IN_MEDIA_PROXIES == 1, "the media proxies' slot");
  if (dynamic_cast<const OutStateMachine*>(machine) != nullptr) {
    QUORVEL_DEBUG(netIfLogger(), "Outgoing state machine");
    return newMediaProxy<OutStateMachine>(*machine, streamIndex, m_outSMPool, m_activeOutSMHash,
                                          "found != m_activeOutSMHash.end()", "Create the media proxy for out call leg");
  }
  if (dynamic_cast<const InStateMachine*>(machine) != nullptr) {
    QUORVEL_DEBUG(netIfLogger(), "Ingoing state machine");
    return newMediaProxy<InStateMachine>(*machine, streamIndex, m_inSMPool, m_activeInSMHash,
                                         "found != m_activeInSMHash.end()", "Create the media proxy for in call leg");
  }
  QUORVEL_ERROR(netIfLogger(), "Wrong state machine received.");
  return nullptr;
}

}  // namespace Quorvel
