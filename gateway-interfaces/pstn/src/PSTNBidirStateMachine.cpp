#include "PSTNBidirStateMachine.h"

#include <atomic>

#include "PSTNChannelOpNetIfImpl.h"

namespace Quorvel {
namespace {

// Read at stop by the network interface, which checks that none is left.
std::atomic<unsigned> liveMachineCount{0};

}  // namespace

PSTNBidirStateMachine::PSTNBidirStateMachine(PSTNGatewayNetIfImpl& netIf, const BoardChannelPtr& boardChannel)
    : m_netIf(netIf), m_pBoardChannel(boardChannel) {
  ++liveMachineCount;
}

PSTNBidirStateMachine::~PSTNBidirStateMachine() { --liveMachineCount; }

unsigned PSTNBidirStateMachine::getClassCount() { return liveMachineCount; }

bool PSTNBidirStateMachine::initOutCall(CallOutInterface*, const char*, const ProxyData&) { return false; }

bool PSTNBidirStateMachine::init2ChannelTransfer(CallOutInterface*, const char*, const ProxyData&, PSTN::TransferType,
                                                 PSTN::TransferSupervision, const TaskChannelPtr&) {
  return false;
}

void PSTNBidirStateMachine::releaseProxy(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId) {
  container.releaseObject(proxyId);
}

void PSTNBidirStateMachine::channelOpCompletion(const PSTNEvent& event, bool success) {
  const auto* opEvent = dynamic_cast<const PSTNChannelOpNetIfImpl::ChannelOpEvent*>(&event);
  if (opEvent == nullptr || opEvent->getChannelOp().isNull()) return;
  opEvent->getChannelOp()->completion(getName(), success);
}

}  // namespace Quorvel
