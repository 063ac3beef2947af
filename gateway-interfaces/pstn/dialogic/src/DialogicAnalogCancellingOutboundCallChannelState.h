// CANCELLING_OUTBOUND_CALL on an analog line: the call is still being
// dialled, so the line's voice resource is stopped and GlobalCall's next
// call event ends the attempt; DROPPING_CALL then drops the call.
#pragma once

#include <string>

#include "DialogicServiceState.h"

namespace Quorvel::Dialogic {

class AnalogChannel;

class AnalogCancellingOutboundCallChannelState : public UntimedChannelState {
public:
  explicit AnalogCancellingOutboundCallChannelState(AnalogChannel& channel);
  const char* getName() const override;

  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

private:
  AnalogChannel* m_pAnalogChannel;
};

}  // namespace Quorvel::Dialogic
