// The failure end on a CAS line: a call left on hold is retrieved first, by
// the call-retrieval sub-state, which comes back here afterwards.
#pragma once

#include "ProgrammableTransferFailureFinalSubState.h"

namespace Quorvel::Dialogic {

inline constexpr char kProgrammableTransferRetrieveCallOnFailureStateName[] =
    "PROGRAMMABLE_TRANSFER_RETRIEVE_CALL_ON_FAILURE";

class CASProgrammableTransferFailureFinalSubState : public ProgrammableTransferFailureFinalSubState {
public:
  using ProgrammableTransferFailureFinalSubState::ProgrammableTransferFailureFinalSubState;
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
