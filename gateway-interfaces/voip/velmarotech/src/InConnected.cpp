/*
 * Runs the answered inbound call, turning each event into a leg action and the next state name,
 * which stays CONNECTED unless a branch changes it. A BYE from the caller is answered and passed
 * to the other leg; an engine stop sends our own BYE.
 */
#include "InConnected.h"

#include <quorvel/TraceScope>

#include "InSipLeg.h"

namespace Quorvel {

bool InConnected::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "InConnected::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  InSipLeg* leg = inLeg();
  switch (event.getType()) {
    case EventType::eBYE:
      ByeHelper::respondToBye(event, leg);
      remoteHungUp();
      next = "IDLE";
      break;
    case EventType::eAPI_STOP:
    case EventType::eAPI_HANGUP:
      if (leg->hangup()) {
        next = "DISCONNECTING";
      } else {
        QUORVEL_WARN(getStateLogger(), "Could not send the BYE in state " << getName());
        // With no BYE sent there is no reply to wait for in DISCONNECTING.
        next = "IDLE";
      }
      break;
    case EventType::eAPI_KILL:
      leg->hangup();
      next = "IDLE";
      break;
    case EventType::eAPI_SEND_INFO_MSG:
      if (const auto* info = dynamic_cast<const SendInfoMsgEvent*>(&event)) leg->sendInfoMsg(info->getInfoMsg());
      break;
    case EventType::eMEDIA_OP_STATUS: mediaOpRule(event, "Error processing media event", next); break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

}  // namespace Quorvel
