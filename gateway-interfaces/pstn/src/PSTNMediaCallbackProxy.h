// The media engine's callback for one channel's endpoint: the status
// reports become PSTN events for the channel, on the network-interface
// task. Its destruction releases the channel's binding there.
#pragma once

#include <quorvel/MediaEndpointCallback>
#include <quorvel/StaticMemAllocator>

#include "PSTNNetIfChannelProxy.h"

namespace Quorvel {

class PSTNGatewayNetIfImpl;

class PSTNMediaCallbackProxy : public MediaEndpointCallback, public PSTNNetIfChannelProxy {
public:
  // Takes an identifier in the media-callback container of the net-if's
  // channel pool; the net-if binds the channel to it.
  explicit PSTNMediaCallbackProxy(PSTNGatewayNetIfImpl& netIf);
  ~PSTNMediaCallbackProxy() override;

  // Not supported: reported, false.
  bool setCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) override;
  bool getCapacityFailure(MediaEndpoint::Direction direction) override;
  bool configureStatus(MediaEndpoint::Direction direction, EptOpStatus status) override;
  bool startStatus(MediaEndpoint::Direction direction, EptOpStatus status) override;
  bool stopStatus(MediaEndpoint::Direction direction, EptOpStatus status) override;
  // Not used: the notification is destroyed.
  bool notifyEvent(MediaNotificationEvent* notification) override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNMediaCallbackProxy")
};

}  // namespace Quorvel
