/*
 * Runs one endpoint of a call as two state machines, one for receiving and one for transmitting,
 * which share a call, a callback and an engine endpoint. initialize must succeed before events are
 * sent here; processEvent then routes each event by its direction and drops the peer data of a
 * side whose machine has ended. Data and events from peers bypass the machines' event handling and
 * go to the engine with the direction swapped.
 */
#include <quorvel/MediaCallSMEndpoint>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/MediaCallSM>
#include <quorvel/MediaEngineEndpointNoT>
#include <quorvel/MediaEngineGetEndpointImpl>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/MediaPeerData>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(callSMEndpointLogger, "quorvel.media.CallSM")

MediaCallSMEndpoint::MediaCallSMEndpoint() : m_logger(callSMEndpointLogger()) {
  QUORVEL_TRACE(m_logger, "MediaCallSMEndpoint ctor");
}

MediaCallSMEndpoint::~MediaCallSMEndpoint() { QUORVEL_TRACE(m_logger, "MediaCallSMEndpoint dtor"); }

// call must not be null, because its logger is read before anything else. The result is true only
// if both state machines accept their arguments.
bool MediaCallSMEndpoint::initialize(const char* name, unsigned int eptIndex, const char* eptId,
                                     const TaskObjectProxyData<MediaCallSM>& callerProxy,
                                     MediaEngineGetEndpointImpl* engine, MediaCallSM* call,
                                     MediaEndpointSM::CallbackPtr callback,
                                     MediaEndpointSM::EngineEndpointPtr engineEndpoint,
                                     LimitedObjPtr<TimerScheduler> scheduler) {
  m_logger = call->getLogger();
  // Ids left in the copied logger are dropped first, so each line carries only this call name and
  // endpoint index, for example "ept-id=2" for index 2.
  m_logger.clearLoggingIds();
  m_logger.logCallId(name);
  m_logger.addLoggingId(("ept-id=" + std::to_string(eptIndex)).c_str());
  TraceScope trace(m_logger, "MediaCallSMEndpoint::initialize");
  m_pMediaEngineImpl = engine;
  m_uiEptIndex = eptIndex;
  m_strEptId = eptId;
  // A null engineEndpoint falls back to send-receive here, so the type can be set before
  // MediaEndpointSM::initialize checks the pointer.
  m_eptType = engineEndpoint.isNull() ? MediaEndpointSpec::eSND_RECV : engineEndpoint->getEptType();
  Assertion(!m_pMediaEngineImpl.isNull(), "! m_pMediaEngineImpl.isNull()", m_logger, QUORVEL_FILE, __LINE__);
  m_vRxPeerIndex.clear();
  m_vTxPeerIndex.clear();
  m_targetEptId.invalidate();
  m_redirectForkIndex.invalidate();
  // Both flags describe an idle endpoint: nothing is being received and transmission counts as
  // stopped.
  m_bRxStarted = false;
  m_bTxStopped = true;
  // The receive machine goes first; if it fails, the transmit machine is not initialized.
  return m_rxSM.initialize(eptIndex, scheduler, call, callerProxy, callback, engineEndpoint) &&
         m_txSM.initialize(eptIndex, scheduler, call, callerProxy, callback, engineEndpoint);
}

bool MediaCallSMEndpoint::processEvent(const MediaEvent& event) {
  TraceScope trace(m_logger, "MediaCallSMEndpoint::processEvent");
  bool result = true;
  switch (event.getDirection()) {
    case MediaEndpoint::RX_DIRECTION:
      result = m_rxSM.processEvent(event);
      // The final state is tested after the event, since this very event may have ended the
      // machine.
      if (m_rxSM.isInFinalState()) setPeerData(MediaEndpoint::RX_DIRECTION, nullptr);
      break;
    case MediaEndpoint::TX_DIRECTION:
      result = m_txSM.processEvent(event);
      if (m_txSM.isInFinalState()) setPeerData(MediaEndpoint::TX_DIRECTION, nullptr);
      break;
    case MediaEndpoint::RXTX_DIRECTION:
      // The transmit machine sees the event only if the receive machine returned true.
      result = m_rxSM.processEvent(event) && m_txSM.processEvent(event);
      if (isInFinalState()) {
        setPeerData(MediaEndpoint::TX_DIRECTION, nullptr);
        setPeerData(MediaEndpoint::RX_DIRECTION, nullptr);
      }
      break;
    default:
      // The event reaches neither machine, yet the result stays true.
      QUORVEL_WARN(m_logger, event << " : unexpected event direction. Ignoring");
  }
  return result;
}

void MediaCallSMEndpoint::reset() {
  TraceScope trace(m_logger, "MediaCallSMEndpoint::reset");
  // Without the engine pointer, forwardPeerData sends nothing.
  m_pMediaEngineImpl = nullptr;
  MediaCallEndpointData::reset();
}

std::ostream& MediaCallSMEndpoint::write(std::ostream& os) const { return os << m_rxSM << m_txSM; }

// Any direction other than TX_DIRECTION, RXTX_DIRECTION included, selects the receive machine.
const MediaEndpointSM& MediaCallSMEndpoint::getSM(MediaEndpoint::Direction direction) const {
  if (direction == MediaEndpoint::TX_DIRECTION) return m_txSM;
  return m_rxSM;
}

const std::vector<unsigned int>& MediaCallSMEndpoint::getPeers(MediaEndpoint::Direction direction) const {
  // Being static, the empty list outlives the call, so a reference to it can be returned for
  // directions that have no single peer list.
  static const std::vector<unsigned int> none;
  if (direction == MediaEndpoint::RX_DIRECTION) return m_vRxPeerIndex;
  if (direction == MediaEndpoint::TX_DIRECTION) return m_vTxPeerIndex;
  return none;
}

// What a peer's transmit side publishes concerns this endpoint's receive
// side, and the other way round.
MediaEngineEndpointNoT* MediaCallSMEndpoint::engineEndpointFacing(MediaEndpoint::Direction peerDirection,
                                                                  MediaEndpoint::Direction& side) const {
  // For a peer's TX_DIRECTION, side becomes RX_DIRECTION and the engine endpoint comes from
  // m_rxSM; every other value selects the transmit side.
  side = peerDirection == MediaEndpoint::TX_DIRECTION ? MediaEndpoint::RX_DIRECTION : MediaEndpoint::TX_DIRECTION;
  return getSM(side).getEngineEndpoint();
}

// Returns true even when there is no engine or engine endpoint and nothing is sent.
bool MediaCallSMEndpoint::forwardPeerData(MediaEndpoint::Direction direction, const MediaPeerData& peerData) {
  MediaEndpoint::Direction side = MediaEndpoint::UNDEF_DIRECTION;
  MediaEngineEndpointNoT* engineEndpoint = engineEndpointFacing(direction, side);
  if (engineEndpoint != nullptr && !m_pMediaEngineImpl.isNull()) {
    m_pMediaEngineImpl->sendPeerData(*engineEndpoint, side, peerData);
  }
  return true;
}

bool MediaCallSMEndpoint::forwardPeerEvent(MediaEndpoint::Direction direction,
                                           const MediaNotificationEvent& notification) {
  MediaEndpoint::Direction side = MediaEndpoint::UNDEF_DIRECTION;
  MediaEngineEndpointNoT* engineEndpoint = engineEndpointFacing(direction, side);
  if (engineEndpoint == nullptr) return true;
  // notification is only borrowed as a const reference, so the engine endpoint is given a clone,
  // cast back from the type that clone() returns.
  return engineEndpoint->notifyPeerEvent(dynamic_cast<MediaNotificationEvent*>(notification.clone()));
}

}  // namespace Quorvel
