// The call logic of one PSTN line: one board channel and its call state
// machine, owned by the network-interface task. Other tasks reach it only
// through proxies.
#pragma once

#include <quorvel/StaticMemAllocator>

#include "PSTNBidirStateMachine.h"
#include "PSTNChannel.h"

namespace Quorvel {

class PSTNTaskChannel : public virtual PSTNChannel, public PSTNBidirStateMachine {
public:
  // An empty board channel is reported; the channel is built all the same.
  PSTNTaskChannel(PSTNGatewayNetIfImpl& netIf, const BoardChannelPtr& boardChannel);
  ~PSTNTaskChannel() override;

  bool availableForOutCall() const override { return PSTNBidirStateMachine::availableForOutCall(); }
  // The board channel's; empty without one.
  const char* getName() const override;
  const char* getDisplayName() const override;
  Direction getDirection() const override;
  void setName(const char* name) override;
  void setDirection(Direction direction) override;
  // The board channels' order; the other must be a task channel.
  bool comesBefore(const PSTNChannel& other) const override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNTaskChannel")

private:
  BoardChannelPtr m_pBoardChannel;
};

}  // namespace Quorvel
