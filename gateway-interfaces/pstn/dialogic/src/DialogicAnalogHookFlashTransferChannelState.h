// HOOK_FLASH_TRANSFER on an analog line: a connected call handed to another
// number by a hook flash and the number dialled on the line's voice device,
// blind or supervised by call progress analysis, or by a transfer program.
// A failed supervised transfer flashes back to the first party before it is
// reported; every outcome returns the call to CONNECTED, except the far
// end's hang-up (DISCONNECTED) and a drop request (DROPPING_CALL).
#pragma once

#include <string>

#include <quorvel/ConnectionFailureType>
#include <quorvel/Fallible>

#include "DialogicServiceState.h"
#include "PSTNTransfer.h"

namespace Quorvel::Dialogic {

class AnalogChannel;

class AnalogHookFlashTransferChannelState : public UntimedChannelState {
public:
  explicit AnalogHookFlashTransferChannelState(AnalogChannel& channel);
  const char* getName() const override { return kHookFlashTransferStateName; }

  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;

private:
  // The end of supervised dialling; false when it could not be read.
  bool processCallProgressEvent(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName);
  // Why the analysis says the target was not reached, logged.
  ConnectionFailureType classifyCallProgress(long term, long voiceHandle);
  void onToneEvent(const DialogicBoardSpecificEvent& in_event);
  void onDisconnected();
  // Stops the transfer's dialling on the voice device, synchronously.
  void stopDialling();
  void notifyTransferResult(bool success);

  AnalogChannel* m_pAnalogChannel;
  Fallible<ConnectionFailureType> m_transferFailure;
  PSTN::TransferSupervision m_supervision = PSTN::UNDEF_SUPERVISION;
};

}  // namespace Quorvel::Dialogic
