/*
 * Carries out the engine side of PSTN endpoints. newEngineEndpoint and getDevice queue a request
 * and return a proxy without waiting; the engine thread completes the request in
 * newEngineEndpoint_i or getDevice_i by binding the proxy's identifier to an endpoint machine. A
 * binding has two halves, an entry in a pool container and one in m_proxyCallHash that leads to
 * the Call, and proxyDtor_i takes both away. Once the last binding of a machine is gone,
 * Call::disableProxy returns it to the pool, and a call without machines leaves m_callHash.
 */
#include "PSTNMediaEngineImpl.h"

#include <algorithm>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/GlobalConfig>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/TraceScope>

#include <quorvel/BasicEventEvt>
#include "PSTNMediaEngineMethodObjects.h"
#include "PSTNMediaEptSM.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(pstnEngineLogger, "quorvel.media.PSTNMediaEngineImpl")
QUORVEL_FILE_LOGGER(pstnCallLogger, "quorvel.media.PSTNMediaEngineImpl.Call")

namespace {

// Null for an empty handle as well as for a processor of another type.
PSTNMediaEptSM* asEptSM(const PSTNMediaEngineImpl::EptHandle& handle) {
  return dynamic_cast<PSTNMediaEptSM*>(handle.get());
}

}  // namespace

PSTNMediaEngineImpl::PSTNMediaEngineImpl()
    : MediaEngineImpl<MediaPeerData>(pstnEngineLogger(), GlobalConfig::getInstance()),
      StaticReactorTaskImpl("PSTNMediaEngineImpl"),
      m_eptPool(NUM_CONTAINER),
      m_callHash(100),
      m_proxyCallHash(100) {}

PSTNMediaEngineImpl::~PSTNMediaEngineImpl() {
  QUORVEL_TRACE(MediaEngineImpl::getLogger(), "PSTNMediaEngineImpl dtor");
  m_pToneDetectorFactory = ToneDetectorFactoryPtr();
  m_pMediaDevFactory = MediaDevFactoryPtr();
  // A Call is held from both tables, so it and the machine handles in it last until m_callHash is
  // cleared; the pool follows when those handles are gone.
  m_proxyCallHash.clear();
  m_callHash.clear();
  m_eptPool.clear();
}

bool PSTNMediaEngineImpl::configure(const TSHandle<ROConfiguration>& config) {
  if (config.isNull()) {
    QUORVEL_ERROR(MediaEngineImpl::getLogger(), "failed to configure PSTNMediaEngineImpl : no configuration");
    return false;
  }
  if (!StaticReactorTaskImpl::configure(config)) return false;
  return MediaEngineImpl<MediaPeerData>::configure(config);
}

// Without a device factory, or when the shared task does not start, the engine asks itself to stop
// and does not reach RUNNING_STATE. m_bSharedTaskStarted is then still false, so handleMOCallStop
// leaves the shared task alone.
void PSTNMediaEngineImpl::onSvcEntry() {
  if (m_pMediaDevFactory.isNull()) {
    Assertion::report("! m_pMediaDevFactory.isNull()", MediaEngineImpl::getLogger(), QUORVEL_FILE, __LINE__);
    StaticReactorTaskImpl::stop();
    return;
  }
  if (!MediaEngineImplNoT::getTaskHandle()->start()) {
    StaticReactorTaskImpl::stop();
    return;
  }
  m_bSharedTaskStarted = true;
  setTaskState(Task::RUNNING_STATE);
}

// Only a start of the shared task is matched with a stop. Its handle waits
// for the task itself on the last user's stop; a wait by an engine that is
// not the last would last until every other engine has stopped.
void PSTNMediaEngineImpl::handleMOCallStop() {
  if (m_bSharedTaskStarted) {
    MediaEngineImplNoT::getTaskHandle()->stop();
    m_bSharedTaskStarted = false;
  }
  stopCompleted();
}

MediaEngineEndpointNoT* PSTNMediaEngineImpl::newEngineEndpoint(const char* callId, unsigned int endpointIndex,
                                                               MediaEngineEndpointCallback* callback,
                                                               MediaEndpointSpec* spec, const char* name) {
  // The caller may hold this proxy before a machine is bound to it; the binding is made on the
  // engine thread, in newEngineEndpoint_i.
  auto* proxy = new EptProxy(spec, name, m_eptProxyIDGenerator, *this);
  const ProxyData proxyData(&m_eptPool.getProxyDataAt(EPT_PROXY_CONTAINER), proxy->getID(), true);
  if (!StaticReactorTaskImpl::enqueue(new NewEngEpt_MO(*this, proxyData, callId, endpointIndex, callback),
                                      "PSTNMediaEngineImpl::newEngineEndpoint")) {
    delete proxy;
    return nullptr;
  }
  return proxy;
}

MOCallStatus PSTNMediaEngineImpl::newEngineEndpoint_i(const ProxyData& proxyData, const std::string& callId,
                                                      unsigned endpointIndex, MediaEngineEndpointCallback* callback) {
  const Logger& logger = MediaEngineImpl::getLogger();
  // try_emplace leaves an existing entry as it is and gives a new call id an empty handle, so a
  // null pCall below marks the first endpoint of a call.
  CallPtr& pCall = m_callHash.try_emplace(callId).first->second;
  EptHandle hEpt = m_eptPool.getObject();
  if (pCall.isNull()) {
    QUORVEL_DEBUG(logger, "PSTNMediaEngineImpl : new call : " << callId);
    pCall = CallPtr(new Call(callId));
  } else {
    Assertion(pCall->getCallId() == callId, "pCall->m_strCallId == in_szCallId", logger, QUORVEL_FILE, __LINE__);
  }
  PSTNMediaEptSM* eptSM = asEptSM(hEpt);
  // addEpt asks the machine for its index to look for duplicates, so the machine must have been
  // given endpointIndex here first.
  if (!eptSM->initialize(this, callId, endpointIndex, callback, proxyData)) {
    QUORVEL_ERROR(logger, "failed to initialize new media engine endpoint");
    // Deleted, not pooled: the machine may be half set up.
    return MOCALL_FAILURE;
  }
  const CallPtr call = pCall;
  call->addEpt(hEpt);
  proxyData.getObjContainer()->insertObject(proxyData.getProxyID(), hEpt);
  logInsert("PSTNMediaEngineImpl::newEngineEndpoint_i ", proxyData);
  // The insertion is itself the checked expression: taking out the check would leave the proxy
  // unlisted, and proxyDtor_i would then not bring the machine to disableProxy.
  Assertion(m_proxyCallHash.emplace(proxyData, call).second,
            "m_proxyCallHash. insert(ProxyCallHash::value_type(in_proxyData, pCall)). second == true", logger,
            QUORVEL_FILE, __LINE__);
  return MOCALL_SUCCESS;
}

void PSTNMediaEngineImpl::logInsert(const char* traceName, const ProxyData& proxyData) const {
  // Prints the table size before the insertion, so callers log first and emplace afterwards.
  QUORVEL_DEBUG(MediaEngineImpl::getLogger(),
                traceName << " m_proxyCallHash before insert, size = " << m_proxyCallHash.size()
                          << ", proxy id = " << proxyData.getProxyID()
                          << ", obj container = " << static_cast<const void*>(proxyData.getObjContainer().get()));
}

void PSTNMediaEngineImpl::unbind(ProxyData& proxyData) {
  if (proxyData.proxyActive()) proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
  proxyData.setProxyActive(false);
}

PSTNMediaEngineImpl::CTBusDeviceHandle PSTNMediaEngineImpl::getCTBusMediaDevice(const ROConfiguration& spec) {
  MediaDeviceFactory::DeviceHandle device;
  // acquireDevice reports success with 0. On failure the caller gets an empty handle and has to
  // test isNull before using the device.
  if (m_pMediaDevFactory->acquireDevice(MediaDeviceFactory::CTBUS_MEDIA_DEVICE, spec, device) != 0) {
    QUORVEL_ERROR(MediaEngineImpl::getLogger(), "failed to get CTBusMediaDevice from the factory");
    return {};
  }
  CTBusDeviceHandle hCTBusDev(device);
  Assertion(!hCTBusDev.isNull(), "! hCTBusDev.isNull()", MediaEngineImpl::getLogger(), QUORVEL_FILE, __LINE__);
  return hCTBusDev;
}

PSTNMediaEngineImpl::InMemoryDeviceHandle PSTNMediaEngineImpl::getInMemoryMediaDevice(const ROConfiguration& spec) {
  MediaDeviceFactory::DeviceHandle device;
  if (m_pMediaDevFactory->acquireDevice(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, spec, device) != 0) {
    QUORVEL_ERROR(MediaEngineImpl::getLogger(), "failed to get InMemoryMediaDevice from the factory");
    return {};
  }
  InMemoryDeviceHandle hInMemDev(device);
  Assertion(!hInMemDev.isNull(), "! hInMemDev.isNull()", MediaEngineImpl::getLogger(), QUORVEL_FILE, __LINE__);
  return hInMemDev;
}

bool PSTNMediaEngineImpl::bindEngineThreadProxy(const ProxyData& eptProxyData, const ProxyData& newProxyData,
                                                const char* traceName) {
  const Logger& logger = MediaEngineImpl::getLogger();
  // A machine being released has lost its endpoint proxy: nothing can
  // answer it any more.
  if (!eptProxyData.proxyActive()) {
    QUORVEL_DEBUG(logger, traceName << " : the endpoint proxy is gone");
    return false;
  }
  const EptHandle pEvtProcessor = eptProxyData.getObjContainer()->getObject(eptProxyData.getProxyID());
  if (pEvtProcessor.isNull()) {
    Assertion::report("! pEvtProcessor.isNull()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // From here the new identifier holds the machine as well, which keeps Call::disableProxy from
  // pooling it. If the call is not found below, the identifier has no table entry, a case that
  // proxyDtor_i handles by unbinding alone.
  newProxyData.getObjContainer()->insertObject(newProxyData.getProxyID(), pEvtProcessor);
  const auto foundCall = m_proxyCallHash.find(eptProxyData);
  if (foundCall == m_proxyCallHash.end()) {
    Assertion::report("foundCall != m_proxyCallHash.end()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  logInsert(traceName, newProxyData);
  const CallPtr call = foundCall->second;
  Assertion(m_proxyCallHash.emplace(newProxyData, call).second,
            "m_proxyCallHash. insert(ProxyCallHash::value_type(newProxyData, foundCall->second)). second == true",
            logger, QUORVEL_FILE, __LINE__);
  return true;
}

OpStatusCallback* PSTNMediaEngineImpl::getInMemoryMediaDeviceCallback(const ProxyData& eptProxyData,
                                                                      MediaEndpoint::Direction direction) {
  const TraceScope trace(MediaEngineImpl::getLogger(), "PSTNMediaEngineImpl::getInMemoryMediaDeviceCallback");
  auto* proxy = new OpStatusProxy(*this, direction);
  // Runs on the engine thread already, so the proxy is bound directly instead of through the queue
  // and has its machine by the time it is returned.
  if (!bindEngineThreadProxy(eptProxyData, proxy->getProxyData(),
                             "PSTNMediaEngineImpl::getInMemoryMediaDeviceCallback")) {
    delete proxy;
    return nullptr;
  }
  return proxy;
}

ToneDetectionCallback* PSTNMediaEngineImpl::getToneDetectionCallback(const ProxyData& eptProxyData) {
  const TraceScope trace(MediaEngineImpl::getLogger(), "PSTNMediaEngineImpl::getToneDetectionCallback");
  auto* proxy = new ToneDetectionCallbackProxy(*this);
  if (!bindEngineThreadProxy(eptProxyData, proxy->getProxyData(), "PSTNMediaEngineImpl::getToneDetectionCallback")) {
    delete proxy;
    return nullptr;
  }
  return proxy;
}

// A non-null result says only that the request was queued. If getDevice_i finds no such call or
// endpoint, the proxy stays without a machine.
InMemoryMediaDevice* PSTNMediaEngineImpl::getDevice(const char* callId, unsigned endpointIndex) {
  const TraceScope trace(MediaEngineImpl::getLogger(), "PSTNMediaEngineImpl::getDevice");
  auto* proxy = new InMemoryDeviceProxy(*this, m_inMemoryIDGenerator);
  if (!StaticReactorTaskImpl::enqueue(new GetMediaDevice_MO(*this, proxy->getProxyData(), callId, endpointIndex),
                                      "PSTNMediaEngineImpl::getDevice")) {
    delete proxy;
    return nullptr;
  }
  return proxy;
}

MOCallStatus PSTNMediaEngineImpl::getDevice_i(const ProxyData& proxyData, const std::string& callId,
                                              unsigned endpointIndex) {
  const Logger& logger = MediaEngineImpl::getLogger();
  const TraceScope trace(logger, "PSTNMediaEngineImpl::getDevice_i ");
  const auto foundCall = m_callHash.find(callId);
  if (foundCall == m_callHash.end()) {
    QUORVEL_DEBUG(logger, "PSTNMediaEngineImpl::getDevice_i : foundCall == m_callHash.end()");
    // A call that does not exist, or no longer does, is an ordinary outcome and not a failure; the
    // same holds for the endpoint tests below.
    return MOCALL_SUCCESS;
  }
  if (foundCall->second.isNull()) {
    Assertion::report("! foundCall->second.isNull()", logger, QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  const EptHandle hEptSM = foundCall->second->findEpt(endpointIndex);
  if (hEptSM.isNull()) {
    QUORVEL_DEBUG(logger, "PSTNMediaEngineImpl::getDevice_i : hEptSM.isNull()");
    return MOCALL_SUCCESS;
  }
  const ProxyData& eptProxyData = asEptSM(hEptSM)->getProxyData();
  const EptHandle pEvtProcessor = eptProxyData.getObjContainer()->getObject(eptProxyData.getProxyID());
  // The machine may outlive its endpoint proxy while callbacks or devices still hold it. Such a
  // machine is on its way out and takes no new device.
  if (pEvtProcessor.isNull() || !eptProxyData.proxyActive()) {
    QUORVEL_DEBUG(logger, "PSTNMediaEngineImpl::getDevice_i : pEvtProcessor.isNull()");
    return MOCALL_SUCCESS;
  }
  proxyData.getObjContainer()->insertObject(proxyData.getProxyID(), pEvtProcessor);
  logInsert("PSTNMediaEngineImpl::getDevice_i ", proxyData);
  Assertion(m_proxyCallHash.emplace(proxyData, foundCall->second).second,
            "m_proxyCallHash. insert(ProxyCallHash:: value_type(in_proxyData, foundCall->second)). second == true",
            logger, QUORVEL_FILE, __LINE__);
  return MOCALL_SUCCESS;
}

// The data is a copy, since unbind marks it inactive; the machine's own copy is invalidated
// separately in disableProxy.
MOCallStatus PSTNMediaEngineImpl::proxyDtor_i(ProxyData proxyData) {
  const Logger& logger = MediaEngineImpl::getLogger();
  if (proxyData.getObjContainer().isNull()) {
    Assertion::report("! in_proxyData.getObjContainer().isNull()", logger, QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  const auto found = m_proxyCallHash.find(proxyData);
  QUORVEL_DEBUG(logger, "PSTNMediaEngineImpl::proxyDtor_i " << " m_proxyCallHash size = " << m_proxyCallHash.size());
  const void* container = proxyData.getObjContainer().get();
  // Expected for a proxy that was never bound, such as one whose call getDevice_i did not find.
  if (found == m_proxyCallHash.end()) {
    QUORVEL_DEBUG(logger, "PSTNMediaEngineImpl::proxyDtor_i "
                              << " Call object not found, proxy id = " << proxyData.getProxyID()
                              << ", obj container = " << container);
    unbind(proxyData);
    return MOCALL_SUCCESS;
  }
  // This handle keeps the Call alive after its table entries are erased. The m_callHash.erase
  // below depends on that, because its key is a reference to the string inside the Call.
  const CallPtr pCall = found->second;
  if (pCall.isNull()) {
    Assertion::report("! pCall.isNull()", logger, QUORVEL_FILE, __LINE__);
    return MOCALL_FAILURE;
  }
  QUORVEL_DEBUG(logger, "PSTNMediaEngineImpl::proxyDtor_i "
                            << " m_proxyCallHash size = " << m_proxyCallHash.size()
                            << ", before removing proxy id = " << proxyData.getProxyID()
                            << ", obj container = " << container);
  // The entry goes first, so the table no longer lists this proxy while disableProxy lets the
  // machine handle its stop event.
  m_proxyCallHash.erase(found);
  pCall->disableProxy(proxyData, m_eptPool);
  // A machine still held by other proxies keeps its slot, so the call stays until its last slot is
  // erased.
  if (pCall->isEmpty()) {
    QUORVEL_DEBUG(logger, "call " << pCall->getCallId() << " is over");
    m_callHash.erase(pCall->getCallId());
  }
  return MOCALL_SUCCESS;
}

PSTNMediaEngineImpl::Call::Call(const std::string& callId) : m_logger(pstnCallLogger()), m_strCallId(callId) {}

void PSTNMediaEngineImpl::Call::addEpt(const EptHandle& in_hEpt) {
  if (in_hEpt.isNull()) {
    Assertion::report("! in_hEpt.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return;
  }
  Assertion(findEpt(asEptSM(in_hEpt)->getIndex()).isNull(),
            "find_if(m_vEptSMHandle.begin(), m_vEptSMHandle.end(), HandleHasIndex(in_hEpt->getIndex())) == "
            "m_vEptSMHandle.end()",
            m_logger, QUORVEL_FILE, __LINE__);
  m_vEptSMHandle.push_back(in_hEpt);
  QUORVEL_DEBUG(m_logger, "Call::addEpt " << "Number of entry after addition = " << m_vEptSMHandle.size());
}

PSTNMediaEngineImpl::EptHandle PSTNMediaEngineImpl::Call::findEpt(unsigned endpointIndex) const {
  // Relies on each slot holding a machine. disableProxy therefore refills or erases the slot it
  // empties before the machine handles an event.
  const auto found = std::find_if(m_vEptSMHandle.begin(), m_vEptSMHandle.end(), [endpointIndex](const EptHandle& h) {
    return asEptSM(h)->getIndex() == endpointIndex;
  });
  return found == m_vEptSMHandle.end() ? EptHandle() : *found;
}

// Example: a machine has its endpoint proxy and one tone callback. When the endpoint proxy goes,
// the callback's binding still holds the machine, so it is sent eSTOP and keeps its slot. When the
// callback goes too, only hEvtProcessor is left and the machine returns to the pool.
bool PSTNMediaEngineImpl::Call::disableProxy(ProxyData& proxyData, EptPool& pool) {
  // This handle keeps the machine alive while its binding and its slot are removed.
  EptHandle hEvtProcessor = proxyData.getObjContainer()->getObject(proxyData.getProxyID());
  if (hEvtProcessor.isNull()) {
    QUORVEL_WARN(m_logger, "Call::disableProxy " << "Disabling proxy but no EptSMHandle.");
    unbind(proxyData);
    return true;
  }
  PSTNMediaEptSM* hEptSM = asEptSM(hEvtProcessor);
  if (hEptSM == nullptr) {
    Assertion::report("! hEptSM.isNull()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // Only the release of the endpoint's own proxy ends the machine's use. Releasing a callback or
  // device proxy leaves the machine's data active, so it runs on.
  if (proxyData == hEptSM->getProxyData()) hEptSM->invalidateProxyData();
  unbind(proxyData);
  const auto found = std::find_if(m_vEptSMHandle.begin(), m_vEptSMHandle.end(),
                                  [hEptSM](const EptHandle& h) { return h.get() == hEptSM; });
  if (found == m_vEptSMHandle.end()) {
    Assertion::report("found != m_vEptSMHandle.end()", m_logger, QUORVEL_FILE, __LINE__);
    return true;
  }
  *found = EptHandle();
  // The slot was emptied just above because its handle would count too; unique now means that
  // hEvtProcessor is the only holder left.
  if (!hEvtProcessor.unique()) {
    QUORVEL_DEBUG(m_logger, "Call::disableProxy " << "PSTNMediaEptSM not ready to be taken back by pool");
    *found = hEvtProcessor;
    // Its user is done with the endpoint: the machine stops now, so that the
    // devices and detectors that hold its other proxies let them go.
    if (!hEptSM->getProxyData().proxyActive() && !hEptSM->isInFinalState()) {
      hEptSM->processEvent(BasicEvent::Evt(BasicEvent::eSTOP));
    }
    return true;
  }
  m_vEptSMHandle.erase(found);
  QUORVEL_DEBUG(m_logger, "Call::disableProxy " << "MediaEngineTask releasing PSTNMediaEptSM."
                                                << "Number of entry after deletion = " << m_vEptSMHandle.size());
  // A machine stopped on an earlier pass may already be final and then gets no event. Otherwise
  // eSTOP comes first, and eKILL only if that did not bring it to its final state.
  if (!hEptSM->isInFinalState()) hEptSM->processEvent(BasicEvent::Evt(BasicEvent::eSTOP));
  if (!hEptSM->isInFinalState()) {
    QUORVEL_ERROR(m_logger, "Call::disableProxy " << "Endpoint is not in final state, ept index = "
                                                  << hEptSM->getIndex());
    hEptSM->processEvent(BasicEvent::Evt(BasicEvent::eKILL));
  }
  Assertion(hEptSM->isInFinalState(), "hEptSMToRelease->isInFinalState()", m_logger, QUORVEL_FILE, __LINE__);
  // Reset before takeBack, because the pool may hand the same machine to a later
  // newEngineEndpoint_i.
  hEptSM->reset();
  if (!pool.takeBack(hEvtProcessor)) {
    Assertion::report("in_eptPool.takeBack(objPtr)", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(m_logger, "Call::disableProxy " << "Pool took back a PSTNMediaEptSM");
  return true;
}

}  // namespace Quorvel
