// PROGRAMMABLE_TRANSFER_FAILURE: back to CONNECTED at once.
#pragma once

#include "ProgrammableTransferEndChannelState.h"
#include "ProgrammableTransferStateBase.h"

namespace Quorvel::Dialogic {

// Gives the shared end state its failure name, which must equal that of the internal machine's
// failure end for the channel to arrive here.
class ProgrammableTransferFailureChannelState : public ProgrammableTransferEndChannelState {
public:
  using ProgrammableTransferEndChannelState::ProgrammableTransferEndChannelState;
  const char* getName() const override { return kProgrammableTransferFailureStateName; }
};

}  // namespace Quorvel::Dialogic
