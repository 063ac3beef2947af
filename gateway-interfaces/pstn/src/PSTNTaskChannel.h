// The call logic of one PSTN line: one board channel and its call state
// machine, owned by the network-interface task. Other tasks reach it only
// through proxies.
#pragma once

#include <quorvel/StaticMemAllocator>

// Whoever makes a channel instantiates the machine with its states.
#include "PSTNBidirState.h"
#include "PSTNBidirStateMachine.h"
#include "PSTNChannel.h"

namespace Quorvel {

class PSTNTaskChannel : public virtual PSTNChannel, public PSTNBidirStateMachine {
public:
  // The board channel is never null.
  PSTNTaskChannel(PSTNBidirStateMachineNetIf& netIf, const BoardChannelPtr& boardChannel);
  ~PSTNTaskChannel() override;

  // The board channels' order; the other must be a task channel.
  bool comesBefore(const PSTNChannel& other) const override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNTaskChannel")
};

}  // namespace Quorvel
