/*
 * Turns the media engine's status callbacks for one endpoint into queued PSTN events. Configure,
 * start and stop reports each become a PSTNMediaStatusEvent with its own type, which the channel's
 * media machine later takes as the answer to the operation it asked of the endpoint. The callbacks
 * decide nothing themselves: a failed status is queued just like a good one.
 */
#include "PSTNMediaCallbackProxy.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/TraceScope>

#include "PSTNGatewayNetIfImpl.h"
#include "PSTNMediaEvent.h"

QUORVEL_FILE_LOGGER(mediaCallbackLogger, "quorvel.pstn.MediaCallbackProxy")

namespace Quorvel {

PSTNMediaCallbackProxy::PSTNMediaCallbackProxy(PSTNGatewayNetIfImpl& netIf)
    : PSTNNetIfChannelProxy(netIf, PSTNChannelPool::MEDIA_CALLBACK_PROXIES) {
  QUORVEL_TRACE(mediaCallbackLogger(), "PSTNMediaCallbackProxy ctor");
}

PSTNMediaCallbackProxy::~PSTNMediaCallbackProxy() {
  QUORVEL_TRACE(mediaCallbackLogger(), "PSTNMediaCallbackProxy dtor");
}

bool PSTNMediaCallbackProxy::setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity*) {
  Assertion::report("Not implemented : PSTNMediaCallbackProxy::setCapacity", mediaCallbackLogger(), QUORVEL_FILE,
                    __LINE__);
  return false;
}

bool PSTNMediaCallbackProxy::getCapacityFailure(MediaEndpoint::Direction) {
  Assertion::report("Not implemented : PSTNMediaCallbackProxy::getCapacityFailure", mediaCallbackLogger(),
                    QUORVEL_FILE, __LINE__);
  return false;
}

// The result is that of enqueueEvent and says nothing about the status itself. The media machine
// judges that when it processes the event, and goes idle if the configuration failed.
bool PSTNMediaCallbackProxy::configureStatus(MediaEndpoint::Direction direction, EptOpStatus status) {
  TraceScope trace(mediaCallbackLogger(), "PSTNMediaCallbackProxy::configureStatus");
  return enqueueEvent(new PSTNMediaStatusEvent(PSTNEvent::eMEDIA_CONFIG_STATUS, direction, status),
                      "PSTNMediaCallbackProxy::configureStatus");
}

bool PSTNMediaCallbackProxy::startStatus(MediaEndpoint::Direction direction, EptOpStatus status) {
  TraceScope trace(mediaCallbackLogger(), "PSTNMediaCallbackProxy::startStatus");
  return enqueueEvent(new PSTNMediaStatusEvent(PSTNEvent::eMEDIA_START_STATUS, direction, status),
                      "PSTNMediaCallbackProxy::startStatus");
}

bool PSTNMediaCallbackProxy::stopStatus(MediaEndpoint::Direction direction, EptOpStatus status) {
  TraceScope trace(mediaCallbackLogger(), "PSTNMediaCallbackProxy::stopStatus");
  return enqueueEvent(new PSTNMediaStatusEvent(PSTNEvent::eMEDIA_STOP_STATUS, direction, status),
                      "PSTNMediaCallbackProxy::stopStatus");
}

// Takes ownership of the notification, so the caller must not use it afterwards. A null pointer
// does no harm, since deleting null has no effect. The true result counts the notification as
// handled.
bool PSTNMediaCallbackProxy::notifyEvent(MediaNotificationEvent* notification) {
  delete notification;
  return true;
}

}  // namespace Quorvel
