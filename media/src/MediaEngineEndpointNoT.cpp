/*
 * Gives engine endpoints their default behaviour. The basic configure and start report an
 * assertion and fail, and the forms with call data drop that data and forward to the basic ones.
 */
#include <quorvel/MediaEngineEndpointNoT>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaNotificationEvent>

namespace Quorvel {

QUORVEL_FILE_LOGGER(endpointLogger, "quorvel.media.Endpoint")

bool MediaEngineEndpointNoT::configure(Direction, MediaEndpointConfig* config) {
  // The caller has given the configuration away, so it is freed even though the request is
  // refused.
  delete config;
  Assertion(false, "Not implemented : MediaEngineEndpointNoT::configure", endpointLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool MediaEngineEndpointNoT::start(Direction) {
  Assertion(false, "Not implemented : MediaEngineEndpointNoT::start", endpointLogger(), QUORVEL_FILE, __LINE__);
  return false;
}

bool MediaEngineEndpointNoT::configure(Direction direction, MediaEndpointConfig* config, const MediaCallData&) {
  return configure(direction, config);
}

bool MediaEngineEndpointNoT::start(Direction direction, const MediaCallData&) { return start(direction); }

bool MediaEngineEndpointNoT::notifyPeerEvent(MediaNotificationEvent* notification) {
  // Ownership arrives with the call; ignoring the notification still means freeing it.
  delete notification;
  return true;
}

MediaEndpointSpec::EptType MediaEngineEndpointNoT::getEptType() const {
  const LimitedObjPtr<MediaEndpointSpec> spec = getEptSpec();
  // An endpoint without a description counts as one that both sends and receives.
  return spec.isNull() ? MediaEndpointSpec::eSND_RECV : spec->getEptType();
}

}  // namespace Quorvel
