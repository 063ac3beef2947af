#include "DialogicCASDroppingCallChannelState.h"

#include <quorvel/TraceScope>

#include "DialogicCASChannel.h"

namespace Quorvel::Dialogic {

CASDroppingCallChannelState::CASDroppingCallChannelState(CASChannel& channel)
    : DroppingCallChannelState(channel), m_cas(channel) {}

void CASDroppingCallChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASDroppingCallChannelState::entryAction");
  // The next offer needs a device; without one it still gets the line.
  if (m_cas.isWaitCallIssued()) m_cas.acquireSignalingDevice(false, SignalingDevChannelImpl::FULL_DUPLEX);
  DroppingCallChannelState::entryAction_i(in_event, nextStateName);
}

}  // namespace Quorvel::Dialogic
