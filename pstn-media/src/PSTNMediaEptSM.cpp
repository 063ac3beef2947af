/*
 * Runs one endpoint as two direction machines, receive and transmit, and routes each event to one
 * or both by the direction it carries. Both start in INITIAL, where a configuration event picks
 * the devices, offers peer data and leads to STOPPED, while events that come too early are queued.
 * The directions share the engine, the endpoint callback, the CTBus device and a counted in-memory
 * device, all held by the endpoint machine. A pooled machine is used in the order initialize,
 * processEvent until isInFinalState, then reset.
 */
#include "PSTNMediaEptSM.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CTBusPeerData>
#include <quorvel/EptConfigMediaEvent>
#include <quorvel/EventWithMediaDirection>
#include <quorvel/TraceScope>

#include <quorvel/NullEvent>
#include "PSTNMediaEptSMStates.h"
#include "PSTNMediaEventKinds.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(pstnEptSMLogger, "quorvel.media.PSTNMediaEptSM")

using namespace PSTNMediaEventKinds;

const Logger& PSTNMediaEptSM::getClassLogger() { return pstnEptSMLogger(); }

// The direction machines get a reference to a machine still under construction. The two device
// handles are declared after these pointers and do not exist yet, so the RxSM and TxSM
// constructors must not reach for them.
PSTNMediaEptSM::PSTNMediaEptSM()
    : ObjectWithLogger<CallLogger>(CallLogger("quorvel.media.PSTNMediaEptSM")),
      m_pRxSM(new RxSM(*this)),
      m_pTxSM(new TxSM(*this)) {
  QUORVEL_TRACE(getLogger(), "PSTNMediaEptSM ctor");
}

PSTNMediaEptSM::~PSTNMediaEptSM() {
  QUORVEL_TRACE(getLogger(), "PSTNMediaEptSM dtor");
  m_hCTBusDevice = {};
  m_hInMemoryDevice = {};
  delete m_pRxSM;
  delete m_pTxSM;
}

const PSTNMediaEptSM::DirSM& PSTNMediaEptSM::getRxSM() const { return *m_pRxSM; }
const PSTNMediaEptSM::DirSM& PSTNMediaEptSM::getTxSM() const { return *m_pTxSM; }

bool PSTNMediaEptSM::initialize(PSTNMediaEngineImpl* engine, const std::string& callId, unsigned index,
                                MediaEngineEndpointCallback* callback, const ProxyData& proxyData) {
  // Takes ownership before any check, so the early returns below also release the callback.
  CallbackPtr pCallback(callback);
  CallLogger& logger = getLogger();
  logger.clearLoggingIds();
  logger.callStart(callId.c_str());
  logger.addLoggingId(("ept-id=" + std::to_string(index)).c_str());
  const TraceScope trace(logger, "PSTNMediaEptSM::initialize");
  if (engine == nullptr) {
    Assertion::report("! in_pEngine.isNull()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (engine->getMediaDevFactory().isNull()) {
    Assertion::report("! in_pEngine->m_pMediaDevFactory.isNull()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // These fields are set before callStart, because the direction machines read the call identifier
  // and index back through this object for their logging.
  m_pEngine = engine;
  m_strCallId = callId;
  m_uiIndex = index;
  m_pCallback = pCallback;
  m_proxyData = proxyData;
  m_pRxSM->callStart();
  m_pTxSM->callStart();
  // Entering a state needs an event, and INITIAL ignores the one it is given. If the receive side
  // fails to start, the transmit side is not initialized.
  const NullEvent start;
  return m_pRxSM->initialize(start) && m_pTxSM->initialize(start);
}

bool PSTNMediaEptSM::processEvent(const CloneableEvent& event) {
  const TraceScope trace(getLogger(), "PSTNMediaEptSM::processEvent");
  QUORVEL_DEBUG(getLogger(), "PSTNMediaEptSM processing " << event);
  MediaEndpoint::Direction eventDirection = MediaEndpoint::UNDEF_DIRECTION;
  if (getDirection(event, eventDirection)) {
    const auto direction = static_cast<std::int32_t>(eventDirection);
    // A value outside the range from 0 to UNDEF_DIRECTION is refused before either machine sees
    // it. Values in the range other than RX and TX fall through to both machines, as do events
    // without a direction.
    if (direction < 0 || direction > MediaEndpoint::UNDEF_DIRECTION) {
      QUORVEL_ERROR(getClassLogger(), "unexpected evt direction for event " << event);
      return false;
    }
    if (direction == MediaEndpoint::RX_DIRECTION) return m_pRxSM->processEvent(event);
    if (direction == MediaEndpoint::TX_DIRECTION) return m_pTxSM->processEvent(event);
  }
  // Receive goes first, and a false result from it keeps the event from the transmit side.
  return m_pRxSM->processEvent(event) && m_pTxSM->processEvent(event);
}

bool PSTNMediaEptSM::isInFinalState() const { return m_pRxSM->isInFinalState() && m_pTxSM->isInFinalState(); }

// Expects both directions to have released the in-memory device, as callEnd does on entering
// OUT_OF_SERVICE. The count is forced to zero here, so a direction still holding its handle would
// later trip the check in releaseInMemoryDevice.
void PSTNMediaEptSM::reset() {
  const TraceScope trace(getLogger(), "PSTNMediaEptSM::reset");
  m_pCallback = CallbackPtr();
  m_hCTBusDevice = {};
  m_hInMemoryDevice = {};
  m_uiInMemoryDevRefCount = 0;
  getLogger().callEnd();
}

bool PSTNMediaEptSM::State::unprocessedEvent(const CloneableEvent& event, std::string& nextStateName) {
  QUORVEL_DEBUG(m_dirSM.getLogger(), event << " unprocessed, enqueueing.");
  // The overload without arguments comes from the base class and does the queueing.
  unprocessedEvent();
  nextStateName = getName();
  return true;
}

// Leaves nextStateName untouched when it returns false, so callers can go on testing the event.
// For eKILL the value of onStop plays no part.
bool PSTNMediaEptSM::State::released(const CloneableEvent& event, const char* onStop, std::string& nextStateName) const {
  if (!isStopOrKill(event)) return false;
  nextStateName = isBasicEvent(event, BasicEvent::eSTOP) ? onStop : "OUT_OF_SERVICE";
  return true;
}

PSTNMediaEptSM::DirSM::DirSM(PSTNMediaEptSM& eptSM, MediaEndpoint::Direction direction)
    : StateMachineWithEventQueue(CallLogger("quorvel.media.PSTNMediaEptSM")), m_eptSM(eptSM), m_direction(direction) {
  setInitialStateName("INITIAL");
  setInitialState(StatePtr(new InitialState(*this)));
}

PSTNMediaEptSM::DirSM::~DirSM() = default;

// Drops what the direction holds but not the endpoint callback, which the endpoint machine keeps
// until its own reset. OUT_OF_SERVICE can therefore still answer requests.
void PSTNMediaEptSM::DirSM::callEnd() {
  const TraceScope trace(getLogger(), "PSTNMediaEptSM::DirSM::callEnd");
  m_config.clear();
  m_pInMemoryDevCallback = StatusCallbackPtr();
  releaseInMemoryDevice();
  getLogger().callEnd();
}

void PSTNMediaEptSM::DirSM::reset() {
  getLogger().clearLoggingIds();
  m_config.clear();
  m_pInMemoryDevCallback = StatusCallbackPtr();
  releaseInMemoryDevice();
}

void PSTNMediaEptSM::DirSM::setLoggingIds() {
  CallLogger& logger = getLogger();
  logger.clearLoggingIds();
  logger.logCallId(getCallId().c_str());
  m_scratchStream.str("");
  m_scratchStream << "ept-id=" << eptIndex();
  logger.addLoggingId(m_scratchStream.str().c_str());
  m_scratchStream.str("");
  m_scratchStream << "dir=" << MediaEndpoint::getDirectionString(m_direction);
  logger.addLoggingId(m_scratchStream.str().c_str());
}

// The reset call is virtual, so TxSM's override runs as well, and nothing from an earlier endpoint
// remains before the new identifiers are logged.
void PSTNMediaEptSM::DirSM::callStart() {
  reset();
  setLoggingIds();
  CallLogger& logger = getLogger();
  logger.callStart(getCallId().c_str());
  // The stream still holds the "dir=" text that setLoggingIds wrote last, so the direction is
  // added again after the logger's callStart.
  logger.addLoggingId(m_scratchStream.str().c_str());
}

bool PSTNMediaEptSM::DirSM::initialize(const CloneableEvent& event) {
  // Events left over from an earlier endpoint must not be replayed into the new one.
  emptyEventQueue();
  return goToInitialState(event);
}

// The first direction to ask fetches the device with its own configuration, and the other shares
// that handle. Receive acquiring gives a count of 1 and transmit 2; when receive releases, the
// count is 1 and the device stays, and when transmit releases, it reaches 0 and the shared handle
// is dropped. A direction that already holds the device returns early, so it is counted at most
// once.
bool PSTNMediaEptSM::DirSM::acquireInMemoryDevice() {
  if (inMemoryDeviceAcquired()) return true;
  if (m_eptSM.m_hInMemoryDevice.isNull()) {
    m_eptSM.m_hInMemoryDevice = engine().getInMemoryMediaDevice(m_config);
    if (!m_eptSM.m_hInMemoryDevice.isNull()) {
      QUORVEL_DEBUG(getLogger(), "PSTNMediaEptSM::DirSM acquired an InMemoryMediaDevice");
    } else {
      QUORVEL_DEBUG(getLogger(), "Failed to acquire an InMemoryMediaDevice");
    }
  }
  if (!m_eptSM.m_hInMemoryDevice.isNull()) {
    m_hAcquiredInMemoryDevice = m_eptSM.m_hInMemoryDevice;
    ++m_eptSM.m_uiInMemoryDevRefCount;
  }
  return inMemoryDeviceAcquired();
}

void PSTNMediaEptSM::DirSM::releaseInMemoryDevice() {
  if (!inMemoryDeviceAcquired()) return;
  m_hAcquiredInMemoryDevice = {};
  // Checked before the decrement, because the count is unsigned and would wrap around from zero.
  if (m_eptSM.m_uiInMemoryDevRefCount == 0) {
    Assertion::report("m_eptSM.m_uiInMemoryDevRefCount > 0", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  if (--m_eptSM.m_uiInMemoryDevRefCount == 0 && !m_eptSM.m_hInMemoryDevice.isNull()) {
    m_eptSM.m_hInMemoryDevice = {};
    QUORVEL_DEBUG(getLogger(), "PSTNMediaEptSM::DirSM released an InMemoryMediaDevice");
  }
}

// The callback is dropped after one report, so a streaming request is answered once and a second
// call does nothing. Having no callback counts as success.
bool PSTNMediaEptSM::DirSM::notifyInMemoryOpSuccess() {
  if (m_pInMemoryDevCallback.isNull()) return true;
  const bool result = m_pInMemoryDevCallback->opSuccess();
  m_pInMemoryDevCallback = StatusCallbackPtr();
  return result;
}

bool PSTNMediaEptSM::DirSM::notifyInMemoryOpFailure() {
  if (m_pInMemoryDevCallback.isNull()) return true;
  const bool result = m_pInMemoryDevCallback->opFailure();
  m_pInMemoryDevCallback = StatusCallbackPtr();
  return result;
}

bool PSTNMediaEptSM::DirSM::logUnexpectedEvent(const CloneableEvent& event, const char* stateName) {
  QUORVEL_WARN(getLogger(), event << " unexpected event in state " << stateName << ". Ignoring.");
  // An ignored event counts as processed, so the caller sees no failure.
  return true;
}

void PSTNMediaEptSM::InitialState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  m_dirSM.m_bInMemoryPeerDataSent = false;
  nextStateName = getName();
}

bool PSTNMediaEptSM::InitialState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  const TraceScope trace(m_dirSM.getLogger(), "InitialState::processEvent_i");
  // Staying in INITIAL is the default; configure and released overwrite the name when they move
  // on. Here both eSTOP and eKILL lead to OUT_OF_SERVICE.
  nextStateName = getName();
  if (const auto* config = dynamic_cast<const EptConfigMediaEvent*>(&event)) return configure(*config, nextStateName);
  if (released(event, "OUT_OF_SERVICE", nextStateName)) return true;
  return unprocessedEvent(event, nextStateName);
}

bool PSTNMediaEptSM::InitialState::configure(const EptConfigMediaEvent& event, std::string& nextStateName) {
  MediaEngineEndpointCallback* callback = m_dirSM.callback();
  const MediaEndpoint::Direction direction = event.getDirection();
  if (event.getConfig() == nullptr) {
    QUORVEL_ERROR(m_dirSM.getLogger(), "null config ptr. Ignoring event.");
    // The next state is left as INITIAL, so another configuration event can still follow.
    return callback->configureStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
  }
  // The event may point at this machine's own configuration, in which case there is nothing to
  // copy.
  if (event.getConfig() != &m_dirSM.m_config) m_dirSM.m_config = *event.getConfig();
  PSTNMediaEngineImpl& engine = m_dirSM.engine();
  MediaDeviceFactory& factory = *engine.getMediaDevFactory();
  if (factory.isDeviceTypeSupported(MediaDeviceFactory::IN_MEMORY_MEDIA_DEVICE, m_dirSM.m_config)) {
    // Peer data goes out under the machine's own direction, while the configure status is answered
    // with the direction of the event.
    const bool sent = callback->sendPeerData(m_dirSM.getDirection(), new PSTNMediaEngineImpl::InMemoryMediaDriverPeerData(
                                                                         engine, m_dirSM.getCallId(), m_dirSM.eptIndex()));
    Assertion(sent,
              "eptSM.m_pCallback-> sendPeerData (getDirection(), new PSTNMediaEngineImpl:: "
              "InMemoryMediaDriverPeerData(*(eptSM.m_pEngine), m_dirSM.getCallId(), eptSM.m_uiIndex))",
              m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
    m_dirSM.m_bInMemoryPeerDataSent = true;
  }
  // A reference to the endpoint's handle, not a copy, so what is assigned here is what both
  // directions see.
  PSTNMediaEngineImpl::CTBusDeviceHandle& device = m_dirSM.ctBusDevice();
  if (factory.isDeviceTypeSupported(MediaDeviceFactory::CTBUS_MEDIA_DEVICE, m_dirSM.m_config)) {
    device = engine.getCTBusMediaDevice(m_dirSM.m_config);
    if (device.isNull()) {
      QUORVEL_DEBUG(m_dirSM.getLogger(), "did NOT acquire a CTBus device");
    } else {
      QUORVEL_DEBUG(m_dirSM.getLogger(), "acquired a CTBus device");
      const MediaEndpoint::Direction own = m_dirSM.getDirection();
      // The transmit machine skips this: the slot offered to the peer is the one the line is
      // received on.
      if (own == MediaEndpoint::RX_DIRECTION || own == MediaEndpoint::RXTX_DIRECTION) {
        unsigned long slot = 0;
        Assertion(device->getRxTimeslot(slot), "eptSM.m_hCTBusDevice-> getRxTimeslot(uiRxTimeslot)",
                  m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
        QUORVEL_DEBUG(m_dirSM.getLogger(), "Sending Rx timeslot " << slot << " to peer");
        Assertion(callback->sendPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(slot)),
                  "eptSM.m_pCallback-> sendPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData (uiRxTimeslot))",
                  m_dirSM.getLogger(), QUORVEL_FILE, __LINE__);
      }
    }
  } else {
    device = {};
    QUORVEL_DEBUG(m_dirSM.getLogger(), "did NOT acquire a CTBus device");
  }
  // Reached with or without a CTBus device; a missing device is logged but does not fail the
  // configuration.
  nextStateName = "STOPPED";
  return callback->configureStatus(direction, MediaEndpointCallback::EPT_OP_OK);
}

void PSTNMediaEptSM::OutOfServiceState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  m_dirSM.callEnd();
  nextStateName = getName();
}

// Answers late requests so that no requester is left waiting: a start fails, while a stop succeeds
// because the direction is already down. After the endpoint's reset there is no callback, and
// those requests simply count as handled. Other events are swallowed, not queued.
bool PSTNMediaEptSM::OutOfServiceState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  nextStateName = getName();
  MediaEngineEndpointCallback* callback = m_dirSM.callback();
  const MediaEndpoint::Direction direction = m_dirSM.getDirection();
  if (isMediaEvent(event, MediaEvent::eSTART_ENDPOINT)) {
    return callback == nullptr || callback->startStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
  }
  if (isMediaEvent(event, MediaEvent::eSTOP_ENDPOINT)) {
    return callback == nullptr || callback->stopStatus(direction, MediaEndpointCallback::EPT_OP_OK);
  }
  // The status callback of a streaming request is taken into the field, told of the failure and
  // dropped again in one step.
  if (takeStreamingStatusCallback(event, m_dirSM.m_pInMemoryDevCallback)) return m_dirSM.notifyInMemoryOpFailure();
  return true;
}

}  // namespace Quorvel
