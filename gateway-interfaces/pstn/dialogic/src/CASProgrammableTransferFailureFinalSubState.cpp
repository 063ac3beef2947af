/*
 * Ends a failed CAS transfer: a call still on hold goes to the retrieving state first, otherwise
 * the failure is reported at once. That state evens the flash count on exit, so the second entry
 * here reports.
 */
#include "CASProgrammableTransferFailureFinalSubState.h"

#include <quorvel/TraceScope>

#include "DialogicChannelImplBase.h"

namespace Quorvel::Dialogic {

void CASProgrammableTransferFailureFinalSubState::entryAction(const PSTNEvent&, std::string& nextStateName) {
  TraceScope scope(m_boardChannel.getLogger(), "CASProgrammableTransferFailureFinalSubState::entryAction");
  if (initialLegOnHold()) {
    QUORVEL_DEBUG(m_boardChannel.getLogger(), "Initial call leg is still on hold (odd number of hook-flashes were "
                                              "performed): retrieving the initial leg.");
    nextStateName = kProgrammableTransferRetrieveCallOnFailureStateName;
    return;
  }
  reportFailure(nextStateName);
}

}  // namespace Quorvel::Dialogic
