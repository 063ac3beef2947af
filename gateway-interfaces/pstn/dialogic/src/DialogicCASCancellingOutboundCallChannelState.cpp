#include "DialogicCASCancellingOutboundCallChannelState.h"

#include <quorvel/TraceScope>

#include "DialogicCASChannel.h"

namespace Quorvel::Dialogic {

CASCancellingOutboundCallChannelState::CASCancellingOutboundCallChannelState(CASChannel& channel)
    : CancellingOutboundCallChannelState(channel), m_cas(channel) {}

void CASCancellingOutboundCallChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASCancellingOutboundCallChannelState::entryAction");
  // The next offer needs a device; without one it still gets the line.
  if (m_cas.isWaitCallIssued()) m_cas.acquireSignalingDevice(false, SignalingDevChannelImpl::FULL_DUPLEX);
  CancellingOutboundCallChannelState::entryAction_i(in_event, nextStateName);
}

}  // namespace Quorvel::Dialogic
