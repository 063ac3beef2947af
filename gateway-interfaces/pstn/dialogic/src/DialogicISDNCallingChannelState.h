// CALLING on an ISDN channel: prepares the call's ISDN options (a voice
// device for call progress analysis, the early connect mode, the pre-connect
// reorder tone) before the generic entry places it, then reads every answer
// of the network itself: when the caller hears the far end's tones before the
// answer, when the call counts as connected, and how a failure is reported.
#pragma once

#include <string>

#include <quorvel/ConnectionType>

#include "DialogicOutboundCallState.h"

namespace Quorvel {

class DialogicEvent;

namespace Dialogic {

class ISDNChannel;

class ISDNCallingChannelState : public CallingChannelState {
public:
  ISDNCallingChannelState(ISDNChannel& channel, const ROConfiguration* config);

  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;
  bool processBoardSpecificEvent_i(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName) override;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override;

private:
  void readEarlyConnectMode(const ParameterTrie& parameters);
  void onReorderTone(const DialogicBoardSpecificEvent& in_event, std::string& nextStateName);
  // The release link trunk identifier from the switch's answer.
  void readRLTCallId(const DialogicEvent& event);
  bool onAlerting(const DialogicEvent& event, std::string& nextStateName);
  bool onProgressing(const DialogicEvent& event, std::string& nextStateName);
  void onConnected(std::string& nextStateName);
  void onDisconnected(const DialogicEvent& event, std::string& nextStateName);
  void onFailure(const DialogicEvent& event, std::string& nextStateName);
  // Early media begins: the PSTN layer is told with `report`.
  void startEarlyMedia(PSTNEvent::EventType report);
  void reportConnection(Call::ConnectionType type);
  // Detection of the reorder tone on the held voice device, if any.
  void setReorderToneDetection(bool enabled);

  ISDNChannel& m_isdn;
};

}  // namespace Dialogic
}  // namespace Quorvel
