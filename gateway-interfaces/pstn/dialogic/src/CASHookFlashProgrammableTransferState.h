// The hook flash of a CAS time slot: GlobalCall holds the call (an even
// count of flashes so far) or retrieves it (an odd count).
#pragma once

#include "HookFlashProgrammableTransferState.h"

namespace Quorvel::Dialogic {

class CASHookFlashProgrammableTransferState : public HookFlashProgrammableTransferState {
public:
  explicit CASHookFlashProgrammableTransferState(ProgrammableTransferChannelState& transfer);

  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
