// The hook flash of an analog line: the voice device flashes the line.
#pragma once

#include "HookFlashProgrammableTransferState.h"

namespace Quorvel::Dialogic {

class AnalogHookFlashProgrammableTransferState : public HookFlashProgrammableTransferState {
public:
  explicit AnalogHookFlashProgrammableTransferState(ProgrammableTransferChannelState& transfer);

  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
