/*
 * Turns requests from other threads into work on the engine's own thread, where the endpoint state
 * machines live. newEngineEndpoint() hands out a proxy at once and posts a request that later
 * registers and initializes a pooled machine under the proxy's id. A machine may be held in two
 * tables, one for the endpoint proxy and one for the proxy a device sends events to; each proxy's
 * destructor posts a request that ends in proxyDtor_i(), and the machine goes back to the pool
 * when the last holder lets go. LoadMethod() creates and configures the engine.
 */
#include "DialogicIPMLMediaEngine.h"

#include <cstdint>

#include <ace/Thread_Manager.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/BasicEventEvt>
#include <quorvel/DynCastAssert>
#include <quorvel/Exception>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/MediaEndpointSpec>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/TraceScope>

#include "DialogicIPMLEptParameters.h"
#include "DialogicIPMLEventRunnable.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kEngineLoggerName = "quorvel.pstn.dialogic.IPML.mediaEngine";
constexpr const char* kToneRelayParameter = "quorvel.media.postConnectToneRelay.configFilename";
constexpr const char* kDefaultRfc2833PayloadTypeParameter = "quorvel.media.rtp.rfc2833DefaultPayloadType";

// Reports a broken condition and hands it back, so that the caller chooses between leaving early
// and carrying on.
bool engineAssert(bool condition, const char* text, const Logger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

}  // namespace

IPMLMediaEngine::IPMLMediaEngine()
    : MediaEngineSendPeerDataImpl<MediaPeerData>(Logger(kEngineLoggerName)),
      UserDefHandlerOrderTaskManager("Dialogic IPML Media Engine"),
      m_eptSMPool(NUM_SET),
      m_pDeviceManager(new IPMLDeviceManager) {
  const TraceScope trace(logger(), "IPMLMediaEngine ctor");
}

IPMLMediaEngine::~IPMLMediaEngine() { const TraceScope trace(logger(), "IPMLMediaEngine dtor"); }

bool IPMLMediaEngine::configure(const TSHandle<ROConfiguration>& in_hConfig) {
  const TraceScope trace(logger(), "IPMLMediaEngine::configure");
  if (!engineAssert(!in_hConfig.isNull(), "! in_hConfig.isNull()", logger())) return false;
  // Offered in every capacity: a value the devices refuse would fail every
  // call that uses RFC 2833.
  int payloadType = 0;
  // An absent parameter skips the range check and is no error. With a value present, 101 passes,
  // while 95 or 128 fails the whole configuration.
  if (in_hConfig->getIntParameter(kDefaultRfc2833PayloadTypeParameter, payloadType) && !isRfc2833PayloadType(payloadType)) {
    QUORVEL_ERROR(logger(), kDefaultRfc2833PayloadTypeParameter << " = " << payloadType
                                                         << " : the IP media devices take RFC 2833 payload types in "
                                                            "[96,127] only");
    return false;
  }
  std::string fileName;
  if (in_hConfig->getStringParameter(kToneRelayParameter, fileName)) {
    ToneRelayMapPtr map(new RFC2833ToneRelayMap);
    if (!map->load(fileName.c_str())) {
      QUORVEL_ERROR(logger(), "HostBasedRtpMediaEngine failed to load custom (post-connect) tone relay map from file "
                                  << fileName);
      return false;
    }
    QUORVEL_INFO(logger(),
                 "HostBasedRtpMediaEngine successfully loaded custom (post-connect) tone relay config file " << fileName);
    // Stored only after a successful load: when a later configure() names a file that cannot be
    // loaded, the map already in use stays.
    m_pToneRelayMap = map;
  }
  return populateTaskManager() && ManageableTaskImplBase::configure(in_hConfig);
}

bool IPMLMediaEngine::populateTaskManager() {
  const TraceScope trace(logger(), "Dialogic::IPMLMediaEngine::populateTaskManager");
  // Without this, a second configure() would add both tasks again beside the old ones.
  clearTasks();
  // configure() calls this before the base class has been given the configuration. That works
  // because the runnable keeps only a reference to the engine and asks for the configuration once
  // its thread runs. The reference also means that the engine must outlive the thread.
  m_pEventThread = CountedObjPtr<JThread, TSReferenceCount>(
      new JThread(new IPMLEventRunnable(*this, m_pDeviceManager), *ACE_Thread_Manager::instance()));
  addTask(m_pEventThread);
  addTask(MediaEngineImplNoT::getTaskHandle());
  return true;
}

void IPMLMediaEngine::onSvcEntry() {
  const TraceScope trace(logger(), "Dialogic::IPMLMediaEngine::onSvcEntry");
  UserDefHandlerOrderTaskManager::onSvcEntry();
}

std::ostream& IPMLMediaEngine::dumpSM(std::ostream& os) {
  const TraceScope trace(logger(), "IPMLMediaEngine::dumpSM");
  os << m_uiActiveIPMLSM << " active IPML State Machines: " << '\n';
  unsigned found = 0;
  EptSMPool::ProxyData& table = m_eptSMPool.getProxyDataAt(EPT_PROXY_SET);
  // The bound is the highest id ever registered plus one, so slots already released are met as
  // null and skipped. The count printed at the end is of machines found in the table and can
  // differ from the counter printed first, for instance after a failed initialization whose proxy
  // still exists.
  for (unsigned index = 0; index < m_uiEptProxyTableSize; ++index) {
    const auto pEvtProcessor = table.getObject(index);
    if (pEvtProcessor.isNull()) continue;
    const IPMLEptSM* sm = QUORVEL_DYNCAST_ASSERT(IPMLEptSM, &*pEvtProcessor);
    if (sm == nullptr) continue;
    os << "State machine " << index << ":" << *sm << '\n';
    ++found;
  }
  return os << found << " active IPML State " << "Machines found";
}

std::ostream& operator<<(std::ostream& os, IPMLMediaEngine& engine) { return engine.dumpSM(os); }

// A deactivated queue still takes requests (and drops them): a stopped
// engine is told by its state.
MediaEngineEndpointNoT* IPMLMediaEngine::newEngineEndpoint(const char* callId, unsigned eptId,
                                                           MediaEngineEndpointCallback* callback,
                                                           MediaEndpointSpec* spec, const char* name) {
  const TraceScope trace(logger(), "IPMLMediaEngine::newEngineEndpoint");
  if (getTaskState() != Task::RUNNING_STATE) {
    QUORVEL_DEBUG(logger(), "IPMLMediaEngine::newEngineEndpoint : the engine is not running (State = "
                                << Task::getStateString(getTaskState()) << ")");
    delete callback;
    delete spec;
    return nullptr;
  }
  // The proxy is returned before its machine exists. The request that creates the machine is
  // posted here, ahead of anything the caller can post through the proxy.
  auto* proxy = new EptProxy(spec, name, m_eptProxyIDGenerator, *this);
  const ProxyData proxyData(&m_eptSMPool.getProxyDataAt(EPT_PROXY_SET), proxy->getID(), true);
  if (!UserDefHandlerOrderTaskManager::enqueue(new NewEngEpt_MO(*this, proxyData, callId, eptId, callback),
                                               "IPMLMediaEngine::newEngineEndpoint")) {
    delete proxy;
    return nullptr;
  }
  return proxy;
}

// Runs on the engine's thread as the second half of newEngineEndpoint(). A failure here can no
// longer change what that call returned: the caller already holds the proxy.
MOCallStatus IPMLMediaEngine::newEngineEndpoint_i(ProxyData& proxyData, const char* callId, unsigned eptId,
                                                  MediaEngineEndpointCallback* callback) {
  const TraceScope trace(logger(), "IPMLMediaEngine::newEngineEndpoint_i");
  const auto sm = m_eptSMPool.getObject();
  const bool registered = proxyData.proxyActive() && !proxyData.getObjContainer().isNull();
  if (registered) {
    // The slot is filled before initialize(), because newEvtProcessorProxy() finds the machine
    // through this same proxy data and would return null for an empty slot.
    proxyData.getObjContainer()->insertObject(proxyData.getProxyID(), sm);
    // A high-water mark that never shrinks: with a size of 3, id 4 raises it to 5, and a later id
    // 1 leaves it at 5.
    if (proxyData.getProxyID() >= m_uiEptProxyTableSize) m_uiEptProxyTableSize = proxyData.getProxyID() + 1;
  }
  QUORVEL_DEBUG(logger(), "IPMLEptSM::getClassCount()=" << IPMLEptSM::getClassCount());
  // Counted before initialize() and not taken back when that fails: the endpoint proxy still
  // exists then, and the request from its destructor lowers the counter in proxyDtor_i().
  ++m_uiActiveIPMLSM;
  auto* eptSM = dynamic_cast<IPMLEptSM*>(sm.get());
  if (!eptSM->initialize(getConfiguration(), this, callId, eptId, callback, proxyData)) {
    QUORVEL_ERROR(logger(), "failed to initialize new media engine endpoint");
    // Still held here, the machine is not pooled: it goes with this request.
    if (registered) proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
    return MOCALL_FAILURE;
  }
  QUORVEL_DEBUG(logger(), "Number of active IPML Ept SM = " << m_uiActiveIPMLSM);
  engineAssert(m_uiActiveIPMLSM >= 1, "m_uiActiveIPMLSM >= 1", logger());
  return MOCALL_SUCCESS;
}

// Enters the machine a second time, in the event processor set, so that it stays out of the pool
// for as long as the device's proxy lives, even when the endpoint proxy goes first. On failure,
// deleting the new proxy posts the request that gives its id back.
IPMLMediaEngine::EvtProcessorProxy* IPMLMediaEngine::newEvtProcessorProxy(const ProxyData& proxyData) {
  const TraceScope trace(logger(), "IPMLMediaEngine::newEvtProcessorProxy");
  auto* proxy = new EvtProcessorProxy(*this);
  EptSMPool::ObjPtr pEvtProcessor;
  if (proxyData.proxyActive() && !proxyData.getObjContainer().isNull()) {
    pEvtProcessor = proxyData.getObjContainer()->getObject(proxyData.getProxyID());
  }
  if (!engineAssert(!pEvtProcessor.isNull(), "! pEvtProcessor.isNull()", logger())) {
    delete proxy;
    return nullptr;
  }
  m_eptSMPool.getProxyDataAt(EVT_PROCESSOR_SET).insertObject(proxy->getID(), pEvtProcessor);
  return proxy;
}

MOCallStatus IPMLMediaEngine::proxyDtor_i(ProxyData& proxyData) {
  const TraceScope trace(logger(), "IPMLMediaEngine::proxyDtor_i");
  if (!engineAssert(!proxyData.getObjContainer().isNull(), "! in_proxyData.getObjContainer().isNull()", logger())) {
    return MOCALL_FAILURE;
  }
  // Both kinds of proxy end here, and the table they were registered in tells them apart. Only the
  // endpoint proxy notifies the machine and lowers the counter.
  const bool endpointProxy = proxyData.getObjContainer().get() == &m_eptSMPool.getProxyDataAt(EPT_PROXY_SET);
  EptSMPool::ObjPtr pEvtProcessor;
  // This local reference keeps the machine alive after its slot is released below, for the test of
  // who else holds it.
  if (proxyData.proxyActive()) pEvtProcessor = proxyData.getObjContainer()->getObject(proxyData.getProxyID());
  // The machine learns that its endpoint is gone, so that it gives its
  // device back and reaches its final state.
  if (endpointProxy && !pEvtProcessor.isNull()) {
    const BasicEvent::Evt proxyGone(BasicEvent::ePROXY_DTOR);
    pEvtProcessor->processEvent(proxyGone);
  }
  if (proxyData.proxyActive()) proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
  proxyData.setProxyActive(false);
  if (endpointProxy) {
    --m_uiActiveIPMLSM;
    QUORVEL_TRACE(logger(), "IPMLEPtSM no longer user by media engine task, leaving :" << m_uiActiveIPMLSM << " active");
  }
  // Unique means that no table slot refers to the machine any more. With a device's proxy still
  // registered, the endpoint proxy's request finds a second holder and leaves the machine alone;
  // the request of the device's proxy later finds only the local reference and returns it to the
  // pool. The opposite order works the same way.
  if (!pEvtProcessor.isNull() && pEvtProcessor.unique()) {
    QUORVEL_DEBUG(logger(), "The last proxy to this IPMLEptSM has been destroyed");
    const IPMLEptSM* sm = QUORVEL_DYNCAST_ASSERT(IPMLEptSM, &*(pEvtProcessor));
    // A machine in another state is only logged; it goes back to the pool all the same.
    if (sm != nullptr && !sm->isInFinalState()) {
      QUORVEL_ERROR(logger(), "Releasing an IPML state machine not in a final state: " << *sm);
    }
    engineAssert(m_eptSMPool.takeBack(pEvtProcessor), "m_eptSMPool.takeBack(pEvtProcessor)", logger());
  }
  return MOCALL_SUCCESS;
}

IPMLMediaEngine::EptProxy::EptProxy(MediaEndpointSpec* spec, const char* name, IDGenerator& generator,
                                    IPMLMediaEngine& engine)
    : MediaEngEptProxy<MediaPeerData>(spec, name, generator, engine.getActivationQueue(),
                                      engine.getEptSMPool().getProxyDataAt(EPT_PROXY_SET)),
      ObjectWithLogger<CachedLLLogger>(CachedLLLogger(kEngineLoggerName)),
      m_engine(engine) {
  QUORVEL_TRACE(ObjectWithLogger<CachedLLLogger>::getLogger(), "IPMLMediaEngine::EptProxy ctor");
}

IPMLMediaEngine::EptProxy::~EptProxy() {
  QUORVEL_TRACE(ObjectWithLogger<CachedLLLogger>::getLogger(), "IPMLMediaEngine::EptProxy dtor");
  // The request carries its own copy of the proxy data, since it runs after this object is gone.
  // The machine itself is not touched here, as this may be another thread than the engine's.
  enqueue(new ProxyDtor_MO(m_engine, getProxyData()), "IPMLMediaEngine::EptProxy dtor");
}

bool IPMLMediaEngine::EptProxy::getCapacity(Direction direction) {
  const TraceScope trace(ObjectWithLogger<CachedLLLogger>::getLogger(), "IPMLMediaEngine::EptProxy::getCapacity");
  return MediaEngEptProxyNoT::getCapacity(direction);
}

bool IPMLMediaEngine::EptProxy::notifyPeerEvent(MediaNotificationEvent* notification) {
  return enqueueEvent_MO(notification, "IPMLMediaEngine::EptProxy::notifyPeerEvent");
}

// The ids come from the generator of the event processor set itself, whereas endpoint proxies draw
// theirs from a separate generator of the engine.
IPMLMediaEngine::EvtProcessorProxy::EvtProcessorProxy(IPMLMediaEngine& engine)
    : EventProcessorProxy<CloneableEvent>(engine.getEptSMPool().getProxyDataAt(EVT_PROCESSOR_SET).getIDGenerator(),
                                          engine.getActivationQueue(),
                                          engine.getEptSMPool().getProxyDataAt(EVT_PROCESSOR_SET)),
      ObjectWithLogger<CachedLLLogger>(CachedLLLogger(kEngineLoggerName)),
      m_engine(engine) {
  QUORVEL_TRACE(ObjectWithLogger<CachedLLLogger>::getLogger(), "IPMLMediaEngine::EventProcessorProxy ctor");
}

IPMLMediaEngine::EvtProcessorProxy::~EvtProcessorProxy() {
  QUORVEL_TRACE(ObjectWithLogger<CachedLLLogger>::getLogger(), "IPMLMediaEngine::EvtProcessorProxy dtor");
  // The generator travels with the request, so the id is returned when the engine's thread runs it
  // and not on the thread that destroys the proxy.
  enqueue(new SameThreadProxyDtor_MO(m_engine, getProxyData(),
                                     m_engine.getEptSMPool().getProxyDataAt(EVT_PROCESSOR_SET).getIDGenerator()),
          "IPMLMediaEngine::EvtProcessorProxy dtor");
}

bool IPMLMediaEngine::EvtProcessorProxy::processEvent(const CloneableEvent& event) {
  // The request is handled after this call has returned, when the caller's event may be gone,
  // hence the clone. A null result of the cast is reported and nothing is posted.
  auto* pEvt = dynamic_cast<CloneableEvent*>(event.clone());
  if (!engineAssert(pEvt != nullptr, "pEvt != 0", ObjectWithLogger<CachedLLLogger>::getLogger())) return false;
  return enqueueEvent_MO(pEvt, "IPMLMediaEngine::EvtProcessorProxy::processEvent");
}

}  // namespace Quorvel::Dialogic

// The result is 0 in every case: a failed configuration leaves a null engine.
extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    Quorvel::MediaEngine** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
  using Quorvel::Dialogic::IPMLMediaEngine;
  auto* engine = new IPMLMediaEngine;
  *out = engine;
  if ((*out)->configure(config)) return 0;
  // The logger belongs to the engine, so the error has to be written before the delete.
  QUORVEL_ERROR(engine->MediaEngineGetEndpointImpl::getLogger(),
                "failed to configure Dialogic IP Media Library Media Engine");
  delete engine;
  *out = nullptr;
  return 0;
}
