// A HOOK FLASH step ("!" or "&"): the first flash puts the call on hold
// and gives a new dial tone, the next takes it back. The line kinds flash
// their own way.
#pragma once

#include "ProgrammableTransferSubState.h"

namespace Quorvel::Dialogic {

class HookFlashProgrammableTransferState : public ProgrammableTransferSubState {
public:
  explicit HookFlashProgrammableTransferState(ProgrammableTransferChannelState& transfer);

  const char* getKindName() const override { return "PROGRAMMABLE_TRANSFER_HOOKFLASH"; }
};

}  // namespace Quorvel::Dialogic
