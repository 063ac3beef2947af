/*
 * Hands the network interface and the board channel straight to the state machine base, and orders
 * channels by asking their board channels. Construction and destruction add nothing but a trace
 * line.
 */
#include "PSTNTaskChannel.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(taskChannelLogger, "quorvel.pstn.TaskChannel")

namespace Quorvel {

PSTNTaskChannel::PSTNTaskChannel(PSTNBidirStateMachineNetIf& netIf, const BoardChannelPtr& boardChannel)
    : PSTNBidirStateMachine(netIf, boardChannel) {
  QUORVEL_TRACE(taskChannelLogger(), "PSTNTaskChannel ctor");
}

PSTNTaskChannel::~PSTNTaskChannel() { QUORVEL_TRACE(taskChannelLogger(), "PSTNTaskChannel dtor"); }

bool PSTNTaskChannel::comesBefore(const PSTNChannel& other) const {
  const auto* pTaskChannel = dynamic_cast<const PSTNTaskChannel*>(&other);
  // A channel of another kind is reported as a failed assertion and answered false.
  if (pTaskChannel == nullptr) {
    Assertion::report("pTaskChannel != 0", taskChannelLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return getBoardChannel()->comesBefore(*pTaskChannel->getBoardChannel());
}

}  // namespace Quorvel
