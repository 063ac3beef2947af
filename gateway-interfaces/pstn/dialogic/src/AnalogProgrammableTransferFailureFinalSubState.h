// The failure end on an analog line: a flash first takes the initial call
// back off hold when the transfer left it there.
#pragma once

#include "ProgrammableTransferFailureFinalSubState.h"

namespace Quorvel::Dialogic {

class AnalogProgrammableTransferFailureFinalSubState : public ProgrammableTransferFailureFinalSubState {
public:
  using ProgrammableTransferFailureFinalSubState::ProgrammableTransferFailureFinalSubState;
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
