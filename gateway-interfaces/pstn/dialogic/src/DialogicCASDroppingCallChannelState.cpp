/*
 * Runs on entry to the dropping state, calling the channel's device step and then the generic
 * drop.
 */
#include "DialogicCASDroppingCallChannelState.h"

#include <quorvel/TraceScope>

#include "DialogicCASChannel.h"

namespace Quorvel::Dialogic {

CASDroppingCallChannelState::CASDroppingCallChannelState(CASChannel& channel)
    : DroppingCallChannelState(channel), m_cas(channel) {}

void CASDroppingCallChannelState::entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) {
  TraceScope scope(m_cas.getLogger(), "CASDroppingCallChannelState::entryAction");
  // Comes first because the generic drop below may already choose the next state; its outcome is
  // not checked.
  m_cas.takeDeviceForWaitingCalls();
  DroppingCallChannelState::entryAction_i(in_event, nextStateName);
}

}  // namespace Quorvel::Dialogic
