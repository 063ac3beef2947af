// The call engine's handle on an inbound PSTN call: every request becomes
// an event for the channel, run on the network-interface task. Deleting
// it releases the channel's binding there.
#pragma once

#include <quorvel/CallInterface>
#include <quorvel/StaticMemAllocator>

#include "PSTNNetIfChannelProxy.h"

namespace Quorvel {

class PSTNGatewayNetIfImpl;

class PSTNInLegProxy : public virtual InCallLeg, public PSTNNetIfChannelProxy {
public:
  // Takes an identifier of the in-leg container of the net-if's channel
  // pool, on the task's thread; the net-if binds the channel to it.
  explicit PSTNInLegProxy(PSTNGatewayNetIfImpl& netIf);
  ~PSTNInLegProxy() override;

  bool hangup() override;
  bool inviteAccepted(RingType ringType) override;
  bool inviteRejected(ConnectionFailureType failure) override;
  bool remoteConnected(Call::ConnectionType type) override;
  bool remoteConnectionFailed(ConnectionFailureType failure) override;
  bool mediaAvailable() override;
  // Nothing is sent: logged.
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override;
  const char* getEngineName() const override { return "PSTN IN"; }
  // An inbound PSTN leg is never asked to transfer: reported, false.
  bool transferAccepted(RingType ringType) override;
  bool transferFailure(ConnectionFailureType failure) override;
  bool transferSuccess() override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNInLegProxy")
};

}  // namespace Quorvel
