// The transfer's failure end: the PSTN layer hears why the one-channel
// transfer failed (unknown when no step said).
#pragma once

#include "ProgrammableTransferFinalSubState.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferFailureFinalSubState : public ProgrammableTransferFinalSubState {
public:
  using ProgrammableTransferFinalSubState::ProgrammableTransferFinalSubState;
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;

protected:
  // Whether the initial call leg is still on hold: an odd number of hook
  // flashes, unless the far end went away.
  bool initialLegOnHold() const;
  void reportFailure(std::string& nextStateName);
};

}  // namespace Quorvel::Dialogic
