// An L, I or X step of the HMP 2.0 build: dials the step's string (its
// digits, a blank and the letter, which makes the dial itself wait for a
// dial tone) while a tone detector of the line listens for that dial tone.
// The step goes on once both the dial has ended and the tone was heard, in
// either order.
#pragma once

#include <quorvel/ToneDetector>

#include "DialogicDeviceHandleDefs.h"
#include "ProgrammableTransferSubState.h"

namespace Quorvel::Dialogic {

class WaitForGTDDialToneProgrammableTransferState : public ProgrammableTransferSubState {
public:
  WaitForGTDDialToneProgrammableTransferState(ProgrammableTransferChannelState& transfer,
                                              const ToneDetector::ToneType& toneType, const std::string& dialString);

  const char* getKindName() const override { return "PROGRAMMABLE_TRANSFER_WAIT_FOR_GTD_DIALTONE"; }
  void entryAction_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

private:
  const ToneDetector::ToneType m_toneType;
  DialogicToneDetectorHandle m_hToneDetector;
  // The dial ended without a recorded failure.
  bool m_bDialTerminated = false;
  // The awaited tone came before the dial ended.
  bool m_bDialToneDetected = false;
};

}  // namespace Quorvel::Dialogic
