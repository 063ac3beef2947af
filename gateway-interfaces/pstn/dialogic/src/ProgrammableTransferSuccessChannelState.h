// PROGRAMMABLE_TRANSFER_SUCCESS: back to CONNECTED at once.
#pragma once

#include "ProgrammableTransferEndChannelState.h"
#include "ProgrammableTransferStateBase.h"

namespace Quorvel::Dialogic {

// Stands for a transfer that succeeded: construction and behaviour are inherited from
// ProgrammableTransferEndChannelState, and only the state's name is supplied here.
class ProgrammableTransferSuccessChannelState : public ProgrammableTransferEndChannelState {
public:
  using ProgrammableTransferEndChannelState::ProgrammableTransferEndChannelState;
  const char* getName() const override { return kProgrammableTransferSuccessStateName; }
};

}  // namespace Quorvel::Dialogic
