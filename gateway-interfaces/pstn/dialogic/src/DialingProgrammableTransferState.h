// A DIAL step: dials its digits on the signalling voice device without call
// progress analysis; the dial's end moves on, its timeout fails the step.
#pragma once

#include "ProgrammableTransferSubState.h"

namespace Quorvel::Dialogic {

class DialingProgrammableTransferState : public ProgrammableTransferSubState {
public:
  DialingProgrammableTransferState(ProgrammableTransferChannelState& transfer, const std::string& dialString);

  const char* getKindName() const override { return "PROGRAMMABLE_TRANSFER_DIALING"; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
