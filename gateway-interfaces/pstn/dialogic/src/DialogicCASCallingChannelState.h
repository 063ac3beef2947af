// CALLING on a CAS channel: reads the line's answers to the call placed by
// the generic entry (alerting, the connection with or without call progress
// analysis, the analysis result, failures), logs and ignores glare, and
// fails the call on the reorder tone HMP detects before the connection.
#pragma once

#include <string>

#include "DialogicOutboundCallState.h"

namespace Quorvel::Dialogic {

class CASChannel;

class CASCallingChannelState : public CallingChannelState {
public:
  CASCallingChannelState(CASChannel& channel, const ROConfiguration* config);

  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;

private:
  void onToneEvent(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName);
  void onConnected(std::string& nextStateName);
  void onDisconnected(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName);
  void reportConnection(Call::ConnectionType type);
  // The reorder-tone detection of a held voice device.
  void setReorderToneDetection(bool enabled);

  CASChannel& m_cas;
};

}  // namespace Quorvel::Dialogic
