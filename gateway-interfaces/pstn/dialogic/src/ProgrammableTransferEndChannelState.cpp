/*
 * Writes the next state during entry itself and ignores the event, so no further event is needed
 * to move the channel on.
 */
#include "ProgrammableTransferEndChannelState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"
#include "DialogicInboundCallState.h"

namespace Quorvel::Dialogic {

void ProgrammableTransferEndChannelState::entryAction(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "ProgrammableTransferEndChannelState::entryAction");
  nextStateName = kConnectedStateName;
}

}  // namespace Quorvel::Dialogic
