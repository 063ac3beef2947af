/*
 * Runs on entry to the cancelling state of an outbound call: the channel first gets its chance to
 * take a voice device, then the generic cancel starts.
 */
#include "DialogicCASCancellingOutboundCallChannelState.h"

#include <quorvel/TraceScope>

#include "DialogicCASChannel.h"

namespace Quorvel::Dialogic {

CASCancellingOutboundCallChannelState::CASCancellingOutboundCallChannelState(CASChannel& channel)
    : CancellingOutboundCallChannelState(channel), m_cas(channel) {}

void CASCancellingOutboundCallChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASCancellingOutboundCallChannelState::entryAction");
  // Returns no result, so a failed acquisition cannot hold up the cancel.
  m_cas.takeDeviceForWaitingCalls();
  CancellingOutboundCallChannelState::entryAction_i(in_event, nextStateName);
}

}  // namespace Quorvel::Dialogic
