// A proxy whose identifier the network interface's task takes and gives
// back: it binds a channel in one container of the net-if's channel pool,
// and its release, posted to the task, unbinds it there.
#pragma once

#include "PSTNChannelPool.h"
#include "PSTNTaskChannelProxy.h"

namespace Quorvel {

class PSTNGatewayNetIfImpl;

class PSTNNetIfChannelProxy : public PSTNTaskChannelProxy {
public:
  // On the task's thread.
  PSTNNetIfChannelProxy(PSTNGatewayNetIfImpl& netIf, PSTNChannelPool::ContainerIndex index);
  // Posts the release of the identifier and of the channel's binding.
  ~PSTNNetIfChannelProxy() override;

private:
  PSTNGatewayNetIfImpl& m_netIf;
  PSTNChannelPool::Container& m_container;
};

}  // namespace Quorvel
