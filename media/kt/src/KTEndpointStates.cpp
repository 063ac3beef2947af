/*
 * Implements the states of a media endpoint: stopped, receiving, transmitting, both, error and
 * idle. An event goes to processEvent of the current state, which drives the endpoint, reports
 * through the endpoint's callback and writes the name of the state to go to into nextState. The
 * base class holds the steps that several states share, such as starting a stream, changing a
 * running one and handling kill, tone and capacity events. What must outlast a change of state,
 * namely the transmit timeslot and the mark of a pending transmit start, is kept in the endpoint.
 * A transmit start needs the peer's timeslot and waits in that mark until the slot arrives.
 */
#include "KTEndpointStates.h"

#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/TraceScope>

#include "KTCTBusPeerData.h"
#include "KTProxyEvents.h"
#include "KTUtil.h"

namespace Quorvel {

namespace {

constexpr auto OK = MediaEndpointCallback::EPT_OP_OK;
constexpr auto FAILED = MediaEndpointCallback::EPT_OP_FAILED;
constexpr auto RX = MediaEndpoint::RX_DIRECTION;
constexpr auto TX = MediaEndpoint::TX_DIRECTION;

MediaEndpointCallback::EptOpStatus status(bool ok) { return ok ? OK : FAILED; }

}  // namespace

// Naming the state itself as the next one means that entering it does not lead straight on to
// another.
void KTEndpointState::entryAction(const KTMediaEvent&, std::string& nextState) {
  const std::string scope = std::string(className()) + "::entryAction";
  const TraceScope trace(logger(), scope.c_str());
  nextState = getName();
}

// As in the other senders below, a callback that returns false is only logged: the state and the
// endpoint stay as they are.
void KTEndpointState::sendConfigureResult(MediaEndpoint::Direction direction,
                                          MediaEndpointCallback::EptOpStatus status) {
  QUORVEL_DEBUG(logger(), "Sending a configure " << MediaEndpointCallback::getOpStatusString(status) << " "
                                                 << MediaEndpoint::getDirectionString(direction));
  if (!m_endpoint.getCallback()->configureStatus(direction, status))
    QUORVEL_ERROR(logger(), "Error sending back config result");
}

void KTEndpointState::sendStartResult(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status) {
  QUORVEL_DEBUG(logger(), "Sending a start " << MediaEndpointCallback::getOpStatusString(status) << " "
                                             << MediaEndpoint::getDirectionString(direction));
  if (!m_endpoint.getCallback()->startStatus(direction, status))
    QUORVEL_ERROR(logger(), "Error sending back start result");
}

void KTEndpointState::sendStopResult(MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status) {
  QUORVEL_DEBUG(logger(), "Sending a stop " << MediaEndpointCallback::getOpStatusString(status) << " "
                                            << MediaEndpoint::getDirectionString(direction));
  if (!m_endpoint.getCallback()->stopStatus(direction, status))
    QUORVEL_ERROR(logger(), "Error sending back stop result");
}

void KTEndpointState::sendSetCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) {
  QUORVEL_DEBUG(logger(), "Sending a set capacity " << MediaEndpoint::getDirectionString(direction));
  if (!m_endpoint.getCallback()->setCapacity(direction, capacity))
    QUORVEL_ERROR(logger(), "Error sending back capacity result");
}

void KTEndpointState::sendGetCapacityFailure(MediaEndpoint::Direction direction) {
  QUORVEL_DEBUG(logger(), "Sending a get capacity failure" << MediaEndpoint::getDirectionString(direction));
  if (!m_endpoint.getCallback()->getCapacityFailure(direction))
    QUORVEL_ERROR(logger(), "Error sending back capacity fail result");
}

void KTEndpointState::forwardPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) {
  QUORVEL_DEBUG(logger(), "Sending a sendPeerData " << MediaEndpoint::getDirectionString(direction));
  if (!m_endpoint.getCallback()->sendPeerData(direction, peerData))
    QUORVEL_ERROR(logger(), "Error sending back peer data result");
}

// Stores the peer's timeslot as the one to transmit on, whatever the event's direction. It does
// not start anything: the caller checks for a pending start afterwards.
bool KTEndpointState::processPeerData(const KTMediaEvent& event) {
  const TraceScope trace(logger(), "KTEndpointState::processPeerData");
  const auto* pEvent = dynamic_cast<const KTPeerDataEvent*>(&event);
  Assertion(pEvent != nullptr && pEvent->getPeerData() != nullptr, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  // The plain test repeats the condition so that a null pointer is not used if Assertion returns.
  if (pEvent == nullptr || pEvent->getPeerData() == nullptr) return false;
  m_endpoint.setTxTimeslot(static_cast<unsigned int>(pEvent->getPeerData()->getTimeslot()));
  return true;
}

// The return value says whether the event was a configure event, not whether the endpoint accepted
// it; a refusal reaches the framework only as a failed result. The configuration is taken out of
// the event, so it must be taken just once.
bool KTEndpointState::processConfigure(const KTMediaEvent& event, bool sendResult) {
  const TraceScope trace(logger(), "KTEndpointState::processConfigure");
  const auto* pEvent = dynamic_cast<const KTConfigureEvent*>(&event);
  Assertion(pEvent != nullptr, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  if (pEvent == nullptr) return false;
  const bool result = m_endpoint.configure(event.getDirection(), pEvent->takeConfig());
  // A direction the endpoint refused is answered as failed, not as taken.
  if (sendResult) sendConfigureResult(event.getDirection(), status(result));
  return true;
}

// Answers with either the filled list or a failure, never both. The list is deleted here only when
// it was not handed over; after sendSetCapacity this method must not touch it again.
void KTEndpointState::processGetCapacity(const KTMediaEvent& event) {
  const TraceScope trace(logger(), "KTEndpointState::processGetCapacity");
  auto* capacity = new MediaEndpointCapacity;
  capacity->reserve(100);
  if (m_endpoint.fillCapacity(event.getDirection(), *capacity)) {
    sendSetCapacity(event.getDirection(), capacity);
    return;
  }
  QUORVEL_ERROR(logger(), "Error getting the capacity");
  sendGetCapacityFailure(event.getDirection());
  delete capacity;
}

void KTEndpointState::processToneStart(const KTMediaEvent& event) {
  const auto* pEvent = dynamic_cast<const KTToneEvent*>(&event);
  Assertion(pEvent != nullptr, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  int telephonyEvent = 0;
  // The bool, not the number, tells whether the tone has a telephony event. A tone without one is
  // dropped without an answer.
  if (pEvent != nullptr && KTUtil::getTelephonyEvent(static_cast<int>(pEvent->getToneId()), telephonyEvent))
    m_endpoint.startTelephonyEvent(telephonyEvent);
}

void KTEndpointState::processToneStop(const KTMediaEvent& event) {
  const auto* pEvent = dynamic_cast<const KTToneEvent*>(&event);
  Assertion(pEvent != nullptr, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  int telephonyEvent = 0;
  if (pEvent != nullptr && KTUtil::getTelephonyEvent(static_cast<int>(pEvent->getToneId()), telephonyEvent))
    m_endpoint.stopTelephonyEvent(telephonyEvent);
}

// Logs the event and stays in the current state, overwriting whatever nextState held. The result
// is true, as the event counts as handled, but the callback hears nothing; a state that owes the
// framework an answer must send it itself.
bool KTEndpointState::unexpected(const KTMediaEvent& event, const char* suffix, std::string& nextState) {
  QUORVEL_WARN(logger(), "Unexpected event " << event << suffix);
  nextState = getName();
  return true;
}

// Starts receiving, from STOPPED with setupRx or from TRANSMITTING with setupRxAfterTx. The flag
// unsetupTxOnFailure also stands for a running transmit stream: it selects RECEIVING-TRANSMITTING
// instead of RECEIVING on success. The method returns true even on failure, because the failed
// start has been answered.
bool KTEndpointState::startRx(bool (KTEndpoint::*setup)(), const char* failure, bool unsetupTxOnFailure,
                              std::string& nextState) {
  unsigned int slot = 0;
  if (!m_endpoint.getRxTimeslot(slot)) {
    QUORVEL_ERROR(logger(), "No valid Rx timeslot");
    sendStartResult(RX, FAILED);
    nextState = "ERROR";
    return true;
  }
  // The peer learns the slot before the receiving end is set up, and the start result follows
  // last.
  forwardPeerData(RX, new KTCTBusPeerData(slot));
  if ((m_endpoint.*setup)()) {
    sendStartResult(RX, OK);
    nextState = unsetupTxOnFailure ? "RECEIVING-TRANSMITTING" : "RECEIVING";
    return true;
  }
  QUORVEL_ERROR(logger(), failure);
  // The transmit stream has to go here, since a kill in the error state tears no stream down.
  if (unsetupTxOnFailure) m_endpoint.unsetupTx();
  sendStartResult(RX, FAILED);
  nextState = "ERROR";
  return true;
}

// Starts transmitting at once if the peer's slot is known, either from this event's call data or
// from peer data that came earlier. Otherwise it marks the start as pending, sends no result and
// leaves nextState alone; the result follows when peer data arrives or a stop cancels the wait.
bool KTEndpointState::startTx(const KTMediaEvent& event, const char* knownText, const char* pendingText,
                              std::string& nextState) {
  const auto* pEvent = QUORVEL_DYNCAST_ASSERT(const KTMediaCallDataEvent, &event);
  if (pEvent == nullptr) return false;
  unsigned long peerSlot = 0;
  // Call data without a started receiving peer leaves a slot stored earlier untouched.
  if (CTBusPeerData::getStartedRxPeerTimeslot(m_endpoint.getEndpointId(), pEvent->getMediaCallData(), peerSlot))
    m_endpoint.setTxTimeslot(static_cast<unsigned int>(peerSlot));
  unsigned int slot = 0;
  if (m_endpoint.getTxTimeslot(slot)) {
    QUORVEL_DEBUG(logger(), knownText);
    setupTxNow("Not able to setup endpoint transmitting end. Going in error state.", false, nextState);
    return true;
  }
  m_endpoint.setTxStartPending(true);
  QUORVEL_DEBUG(logger(), pendingText);
  return true;
}

// Sets up the transmit stream and answers the start that asked for it. The state's name decides
// the path: in RECEIVING the set-up must respect the running receive stream, and any other name is
// treated as STOPPED. On failure a running receive stream is torn down too, and unsetupRxFirst
// only decides whether that happens before or after the failed result is sent.
void KTEndpointState::setupTxNow(const char* failure, bool unsetupRxFirst, std::string& nextState) {
  const bool receiving = std::string(getName()) == "RECEIVING";
  if (receiving ? m_endpoint.setupTxAfterRx() : m_endpoint.setupTx()) {
    sendStartResult(TX, OK);
    nextState = receiving ? "RECEIVING-TRANSMITTING" : "TRANSMITTING";
    return;
  }
  // STOPPED has one text for both ways to the set-up.
  const char* const text = receiving ? failure : "Not able to setup endpoint transmitting end.";
  QUORVEL_ERROR(logger(), text);
  if (receiving && unsetupRxFirst) m_endpoint.unsetupRx();
  sendStartResult(TX, FAILED);
  if (receiving && !unsetupRxFirst) m_endpoint.unsetupRx();
  nextState = "ERROR";
}

// Ends a start that was still waiting for a slot. Two requests are open, so both get an answer,
// the start before the stop, although no stream was ever set up. The mark is cleared first; left
// set, the next peer data would start a stream that has already been stopped.
void KTEndpointState::answerPendingTx() {
  QUORVEL_DEBUG(logger(), "Stop Tx while pending start");
  m_endpoint.setTxStartPending(false);
  sendStartResult(TX, OK);
  sendStopResult(TX, OK);
}

// Applies a new configuration to a running stream; transmit selects which one, and streaming tells
// which streams exist. If the change fails, all of these are torn down, not just the one being
// changed: with BOTH_STREAMS, a refused receive change ends transmitting as well. Success leaves
// nextState as the caller set it.
bool KTEndpointState::modifyRunning(const KTMediaEvent& event, bool transmit, const char* failure, Streams streaming,
                                    std::string& nextState) {
  const auto* pEvent = dynamic_cast<const KTConfigureEvent*>(&event);
  Assertion(pEvent != nullptr, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  if (pEvent == nullptr) return false;
  MediaEndpointConfig* config = pEvent->takeConfig();
  const MediaEndpoint::Direction direction = transmit ? TX : RX;
  if (transmit ? m_endpoint.modifyTx(config, streaming == BOTH_STREAMS) : m_endpoint.modifyRx(config)) {
    sendConfigureResult(direction, OK);
    return true;
  }
  QUORVEL_ERROR(logger(), failure);
  tearDown(streaming);
  sendConfigureResult(direction, FAILED);
  nextState = "ERROR";
  return true;
}

// Handles what the states have in common once their own cases are done. Kill tears down the
// streams named by streaming and goes to IDLE without sending a result. Tones need a transmit
// stream; without one they are swallowed without a warning.
bool KTEndpointState::processOther(const KTMediaEvent& event, Streams streaming, const char* suffix,
                                   std::string& nextState) {
  const bool transmitting = streaming == TX_STREAM || streaming == BOTH_STREAMS;
  switch (event.getType()) {
    case KTEventType::eGET_CAPACITY:
      processGetCapacity(event);
      return true;
    case KTEventType::eKILL:
      tearDown(streaming);
      nextState = "IDLE";
      return true;
    case KTEventType::eTONE_START:
      if (transmitting) processToneStart(event);
      return true;
    case KTEventType::eTONE_STOP:
      if (transmitting) processToneStop(event);
      return true;
    default:
      return unexpected(event, suffix, nextState);
  }
}

// With both streams, transmit goes first through the variant that keeps receiving intact, then
// receive goes as the last one. For RX_STREAM only the final line applies. Results are not looked
// at, since the callers leave the state anyway.
void KTEndpointState::tearDown(Streams streaming) {
  if (streaming == NO_STREAM) return;
  if (streaming == TX_STREAM) {
    m_endpoint.unsetupTx();
    return;
  }
  if (streaming == BOTH_STREAMS) m_endpoint.unsetupTxKeepRx();
  m_endpoint.unsetupRx();
}

bool StoppedState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  const TraceScope trace(logger(), "StoppedState::processEvent");
  // Set first, so that a path that does not mention nextState stays in this state.
  nextState = getName();
  const MediaEndpoint::Direction direction = event.getDirection();
  switch (event.getType()) {
    case KTEventType::eSTART:
      if (direction == RX) return startRx(&KTEndpoint::setupRx, "Not able to setup endpoint receiving end.", false,
                                          nextState);
      if (direction == TX)
        return startTx(event, "Start Tx receceived and CT Bus Tx slot known",
                       "Can't startTx until we get the CT Bus Tx timeslot", nextState);
      QUORVEL_WARN(logger(), "Unsupported media event: " << event);
      return unexpected(event, " in StoppedState", nextState);
    case KTEventType::eSTOP:
      // Only a pending start gives a transmit stop something to do here.
      if (direction == TX && m_endpoint.isTxStartPending()) {
        answerPendingTx();
        return true;
      }
      return unexpected(event, " in StoppedState", nextState);
    case KTEventType::eRECV_PEERDATA:
      if (!processPeerData(event)) return false;
      if (m_endpoint.isTxStartPending()) {
        // The mark is cleared before the set-up, so that the start is tried and answered once,
        // whatever comes of it.
        m_endpoint.setTxStartPending(false);
        QUORVEL_DEBUG(logger(), "startTx now that we have received CT Bus Tx slot.");
        // The empty text is not used: the failure text passed in counts only in RECEIVING.
        setupTxNow("", false, nextState);
      }
      return true;
    case KTEventType::eCONFIGURE:
      return processConfigure(event, true);
    default:
      return processOther(event, NO_STREAM, " in StoppedState", nextState);
  }
}

bool ReceivingState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  QUORVEL_TRACE(logger(), "ReceivingState::processEvent " << event);
  nextState = getName();
  const MediaEndpoint::Direction direction = event.getDirection();
  switch (event.getType()) {
    case KTEventType::eSTART:
      if (direction == RX) {
        // The receive stream is there already: the start has nothing to do.
        QUORVEL_DEBUG(logger(), "Rx already started");
        sendStartResult(RX, OK);
        return true;
      }
      // Both directions in one start are refused with false. What passes this test is handled as a
      // transmit start.
      if (direction == MediaEndpoint::RXTX_DIRECTION) {
        Assertion(false, "! MediaEndpoint:: isRx(in_event.getDirection())", logger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      return startTx(event, "Start Tx receceived and CT Bus Tx timeslot known",
                     "Can't start tx until we get the CT Bus Tx timeslot", nextState);
    case KTEventType::eSTOP:
      if (direction == RX) {
        // A transmit start still pending is left marked here; STOPPED checks the same mark and can
        // complete or cancel it.
        const bool ok = m_endpoint.unsetupRx();
        if (!ok) QUORVEL_ERROR(logger(), "Not able to unsetup endpoint receiving end.");
        sendStopResult(RX, status(ok));
        nextState = ok ? "STOPPED" : "ERROR";
        return true;
      }
      if (direction == TX && m_endpoint.isTxStartPending()) {
        answerPendingTx();
        return true;
      }
      return unexpected(event, " in ReceivingState", nextState);
    case KTEventType::eRECV_PEERDATA:
      // A start may have been pending since before this state. For example, in STOPPED a transmit
      // start finds no slot and is marked, then a receive start leads to RECEIVING; peer data now
      // stores the slot, setupTxNow uses setupTxAfterRx, and the endpoint ends in
      // RECEIVING-TRANSMITTING.
      if (!processPeerData(event)) return false;
      if (m_endpoint.isTxStartPending()) {
        m_endpoint.setTxStartPending(false);
        QUORVEL_DEBUG(logger(), "startTx now that we have received CT Bus Tx slot.");
        setupTxNow("Not able to setup endpoint transmitting end.", true, nextState);
      }
      return true;
    case KTEventType::eCONFIGURE:
      // No transmit stream runs yet, so this configuration goes to the endpoint's configure; the
      // receive direction has a live stream that must be modified instead.
      if (direction == TX) return processConfigure(event, true);
      if (direction == RX)
        return modifyRunning(event, false, "Not able to modify endpoint in Rx direction", RX_STREAM, nextState);
      return unexpected(event, " in ReceivingState", nextState);
    default:
      return processOther(event, RX_STREAM, " in ReceivingState", nextState);
  }
}

bool TransmittingState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  QUORVEL_TRACE(logger(), "TransmittingState::processEvent " << event);
  nextState = getName();
  const MediaEndpoint::Direction direction = event.getDirection();
  switch (event.getType()) {
    case KTEventType::eSTART:
      if (direction == RX)
        return startRx(&KTEndpoint::setupRxAfterTx,
                       "Not able to setup endpoint receiving end while in TransmittingState. Going in error state.",
                       true, nextState);
      return unexpected(event, " in TransmittingState", nextState);
    case KTEventType::eSTOP:
      if (direction == TX) {
        const bool ok = m_endpoint.unsetupTx();
        if (!ok) QUORVEL_ERROR(logger(), "Not able to stop transmitting endpoint");
        sendStopResult(TX, status(ok));
        nextState = ok ? "STOPPED" : "ERROR";
        return true;
      }
      return unexpected(event, " in TransmittingState", nextState);
    case KTEventType::eRECV_PEERDATA:
      // The transmit stream is already running on its slot, so new peer data is dropped and the
      // stored slot stays.
      return true;
    case KTEventType::eCONFIGURE:
      if (direction == TX)
        return modifyRunning(event, true, "Not able to modify endpoint Tx direction", TX_STREAM, nextState);
      if (direction == RX) return processConfigure(event, true);
      // The configuration comes from a peer's offer: a malformed one is
      // refused, never a reason to stop the process.
      QUORVEL_ERROR(logger(), "Unexpected configure direction " << MediaEndpoint::getDirectionString(direction)
                                                                << " in TransmittingState");
      sendConfigureResult(direction, FAILED);
      return true;
    default:
      return processOther(event, TX_STREAM, " in TransmittingState", nextState);
  }
}

bool ReceivingTransmittingState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  QUORVEL_TRACE(logger(), "ReceivingTransmittingState::processEvent " << event);
  nextState = getName();
  const MediaEndpoint::Direction direction = event.getDirection();
  static const char* const s_szSuffix = " in ReceivingTransmitting State";
  switch (event.getType()) {
    case KTEventType::eSTOP:
      if (direction == RX) {
        // The variants that keep the other direction are needed here, because one stream goes on
        // running after the stop.
        const bool ok = m_endpoint.unsetupRxKeepTx();
        if (!ok) {
          QUORVEL_ERROR(logger(), "Not able to unsetup endpoint receiving end.");
          // If one stream cannot be stopped cleanly, the other is ended as well, as the endpoint
          // goes to ERROR and nothing there would stop it.
          m_endpoint.unsetupTx();
        }
        sendStopResult(RX, status(ok));
        nextState = ok ? "TRANSMITTING" : "ERROR";
        return true;
      }
      if (direction == TX) {
        const bool ok = m_endpoint.unsetupTxKeepRx();
        if (!ok) {
          QUORVEL_ERROR(logger(), "Not able to unsetup endpoint transmitting end.");
          m_endpoint.unsetupRx();
        }
        sendStopResult(TX, status(ok));
        nextState = ok ? "RECEIVING" : "ERROR";
        return true;
      }
      return unexpected(event, s_szSuffix, nextState);
    case KTEventType::eCONFIGURE:
      // Checked before the direction, so that an event of the wrong class is refused with false
      // even when its direction would only lead to a warning.
      if (dynamic_cast<const KTConfigureEvent*>(&event) == nullptr) {
        Assertion(false, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (direction == TX)
        return modifyRunning(event, true, "Not able to modify endpoint in Tx direction", BOTH_STREAMS, nextState);
      if (direction == RX)
        return modifyRunning(event, false, "Not able to modify endpoint in Rx direction", BOTH_STREAMS, nextState);
      return unexpected(event, s_szSuffix, nextState);
    case KTEventType::eSTART:
    case KTEventType::eRECV_PEERDATA:
      return unexpected(event, s_szSuffix, nextState);
    default:
      // The capacity is answered here too: the framework waits for it.
      return processOther(event, BOTH_STREAMS, s_szSuffix, nextState);
  }
}

// Keeps answering so that the framework is not left waiting: starts, configurations and capacity
// requests fail, while a stop succeeds because ending a stream is no longer an issue here. No
// start leads out of this state; only a kill does, through processOther, and it goes to IDLE.
bool ErrorState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  QUORVEL_TRACE(logger(), "ErrorState::processEvent " << event);
  nextState = getName();
  const MediaEndpoint::Direction direction = event.getDirection();
  switch (event.getType()) {
    case KTEventType::eSTART:
      QUORVEL_WARN(logger(), "Trying to start KTEndpoint while in error state");
      sendStartResult(direction, FAILED);
      return true;
    case KTEventType::eSTOP:
      sendStopResult(direction, OK);
      return true;
    case KTEventType::eCONFIGURE:
      QUORVEL_WARN(logger(), "Trying to configure KTEndpoint while in error state");
      sendConfigureResult(direction, FAILED);
      return true;
    case KTEventType::eGET_CAPACITY:
      QUORVEL_WARN(logger(), "Trying to get KTEndpoint capacity while in error state");
      sendGetCapacityFailure(direction);
      return true;
    case KTEventType::eRECV_PEERDATA:
      return true;
    default:
      return processOther(event, NO_STREAM, " in ErrorState", nextState);
  }
}

void IdleState::entryAction(const KTMediaEvent& event, std::string& nextState) {
  // Resources are released on entry, so every way into IDLE frees them without the other states
  // having to do it.
  m_endpoint.releaseResources();
  KTEndpointState::entryAction(event, nextState);
}

bool IdleState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  QUORVEL_TRACE(logger(), "IdleState::processEvent " << event);
  nextState = getName();
  // This relies on the order of the values in KTEventType: types up to eTONE_STOP are ignored
  // without an answer, and later ones are logged. Reordering the values or adding one changes
  // which events are reported. Both paths keep IDLE as the next state, so no event leads out of
  // it.
  if (event.getType() <= KTEventType::eTONE_STOP) return true;
  return unexpected(event, " in IdleState", nextState);
}

}  // namespace Quorvel
