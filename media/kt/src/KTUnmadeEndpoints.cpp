/*
 * Looks up the callback kept for a proxy id and reports the request's failure through it, for the
 * direction the event names.
 */
#include "KTUnmadeEndpoints.h"

namespace Quorvel {

bool KTUnmadeEndpoints::answer(unsigned int proxyId, const KTMediaEvent& event) const {
  const auto found = m_callbacks.find(proxyId);
  if (found == m_callbacks.end()) return false;
  MediaEngineEndpointCallback& callback = *found->second;
  const MediaEndpoint::Direction direction = event.getDirection();
  switch (event.getType()) {
    case KTEventType::eGET_CAPACITY:
      callback.getCapacityFailure(direction);
      break;
    case KTEventType::eCONFIGURE:
      callback.configureStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
      break;
    case KTEventType::eSTART:
      callback.startStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
      break;
    case KTEventType::eSTOP:
      callback.stopStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
      break;
    default:
      break;  // peer data asks for no answer
  }
  // True means the proxy id was found, even when the event type had no answer to give, so the
  // caller can tell it from an unknown id.
  return true;
}

}  // namespace Quorvel
