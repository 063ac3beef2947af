// The transfer's success end: the PSTN layer hears that the one-channel
// transfer succeeded.
#pragma once

#include "ProgrammableTransferFinalSubState.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferSuccessFinalSubState : public ProgrammableTransferFinalSubState {
public:
  using ProgrammableTransferFinalSubState::ProgrammableTransferFinalSubState;
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
