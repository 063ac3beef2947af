// A WFR step: a WFV step that also goes on as soon as the target's ringback
// is heard. The ringback's tone-on stops the analysis, and the stopped
// analysis's end is the step's success; the ringback is listened for only
// while the step runs.
#pragma once

#include "WaitForVoiceProgrammableTransferState.h"

namespace Quorvel::Dialogic {

class WaitForRingOrVoiceProgrammableTransferState : public WaitForVoiceProgrammableTransferState {
public:
  WaitForRingOrVoiceProgrammableTransferState(ProgrammableTransferChannelState& transfer,
                                              const std::string& dialString);

  const char* getKindName() const override { return "PROGRAMMABLE_TRANSFER_WFR"; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
