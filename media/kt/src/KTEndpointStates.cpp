#include "KTEndpointStates.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KTProxyEvents.h"

namespace Quorvel {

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

bool KTEndpointState::processPeerData(const KTMediaEvent& event) {
  const TraceScope trace(logger(), "KTEndpointState::processPeerData");
  const auto* pEvent = dynamic_cast<const KTPeerDataEvent*>(&event);
  Assertion(pEvent != nullptr && pEvent->getPeerData() != nullptr, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  if (pEvent == nullptr || pEvent->getPeerData() == nullptr) return false;
  m_endpoint.setTxTimeslot(static_cast<unsigned int>(pEvent->getPeerData()->getTimeslot()));
  return true;
}

bool KTEndpointState::processConfigure(const KTMediaEvent& event, bool sendResult) {
  const TraceScope trace(logger(), "KTEndpointState::processConfigure");
  const auto* pEvent = dynamic_cast<const KTConfigureEvent*>(&event);
  Assertion(pEvent != nullptr, "pEvent != 0", logger(), QUORVEL_FILE, __LINE__);
  if (pEvent == nullptr) return false;
  const bool result = m_endpoint.configure(event.getDirection(), pEvent->takeConfig());
  if (sendResult) sendConfigureResult(event.getDirection(), MediaEndpointCallback::EPT_OP_OK);
  return result;
}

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

bool KTEndpointState::unexpected(const KTMediaEvent& event, const char* suffix, std::string& nextState) {
  QUORVEL_WARN(logger(), "Unexpected event " << event << suffix);
  nextState = getName();
  return true;
}

void StoppedState::entryAction(const KTMediaEvent&, std::string& nextState) {
  const TraceScope trace(logger(), "StoppedState::entryAction");
  nextState = getName();
}

bool StoppedState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  const TraceScope trace(logger(), "StoppedState::processEvent");
  nextState = getName();
  switch (event.getType()) {
    case KTEventType::eSTART:
      QUORVEL_ERROR(logger(),
                    "Not able to start the endpoint: no receive or "
                    "transmit path on the board");
      sendStartResult(event.getDirection(), MediaEndpointCallback::EPT_OP_FAILED);
      return true;
    case KTEventType::eRECV_PEERDATA:
      return processPeerData(event);
    case KTEventType::eCONFIGURE:
      return processConfigure(event, true);
    case KTEventType::eGET_CAPACITY:
      processGetCapacity(event);
      return true;
    case KTEventType::eKILL:
      nextState = "IDLE";
      return true;
    case KTEventType::eTONE_START:
    case KTEventType::eTONE_STOP:
      return true;
    default:
      return unexpected(event, " in StoppedState", nextState);
  }
}

void IdleState::entryAction(const KTMediaEvent&, std::string& nextState) {
  const TraceScope trace(logger(), "IdleState::entryAction");
  m_endpoint.releaseResources();
  nextState = getName();
}

bool IdleState::processEvent(const KTMediaEvent& event, std::string& nextState) {
  QUORVEL_TRACE(logger(), "IdleState::processEvent " << event);
  nextState = getName();
  if (event.getType() <= KTEventType::eTONE_STOP) return true;
  return unexpected(event, " in IdleState", nextState);
}

}  // namespace Quorvel
