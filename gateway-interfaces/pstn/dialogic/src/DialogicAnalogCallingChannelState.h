// CALLING on an analog line: reads the line's answers to the call placed by
// the generic entry (alerting, the connection with or without call progress
// analysis, the hang-up during the analysis, failures) and keeps the events
// of a colliding inbound call queued for the next state.
#pragma once

#include <string>

#include "DialogicOutboundCallState.h"

namespace Quorvel::Dialogic {

class AnalogChannel;

class AnalogCallingChannelState : public CallingChannelState {
public:
  AnalogCallingChannelState(AnalogChannel& channel, const ROConfiguration* config);

  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

private:
  void onConnected(std::string& nextStateName);

  AnalogChannel& m_analog;
};

}  // namespace Quorvel::Dialogic
