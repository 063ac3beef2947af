/*
 * Carries an inbound call from ringing to the confirmed answer, with the reliable 183 route and
 * the end that waits for its ACK. Entry actions send the state's response where there is one, and
 * processEvent_i turns each SIP event, engine command or time-out into a leg action and a state
 * name in next. Both set next to the state's own name first, so a branch that leaves it alone
 * keeps the call where it is. The classes add no fields: the leg's media holds the offer/answer
 * progress, and the in machine holds the remote connection type that the 200 needs.
 */
#include "InAnsweringStates.h"

#include <quorvel/TraceScope>

#include "InSipLeg.h"
#include "InStateMachine.h"
#include "SipCallEvents.h"

namespace Quorvel {

// ---------------------------------------------------------------- ACCEPTING

void Accepting::entryAction(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "Accepting::entryAction");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return;
  // The ring type travels only in this event class. An entry by another event is reported and
  // leaves the call in ACCEPTING with no 180 sent.
  const auto* accepted = dynamic_cast<const InviteAcceptedEvent*>(&event);
  if (accepted == nullptr) {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  InSipLeg* leg = inLeg();
  bool withSdp = false;
  // This ring type asks for early media. The 180 can carry SDP only as the answer to an offer in
  // the INVITE, so without one it goes out with no body and the call continues.
  if (accepted->getRingType() == RingType(2)) {
    if (leg->getMedia().remoteHasMadeAnOffer()) {
      leg->getMedia().startAll(false);
      withSdp = true;
    } else {
      QUORVEL_INFO(getStateLogger(),
                   "Bug 1140: early media without SDP offer. Sending the 180 Alerting response without SDP");
    }
  }
  // A next set here replaces the state just entered: the other leg is released and the call falls
  // to IDLE.
  if (!leg->send180Ringing(withSdp)) {
    QUORVEL_DEBUG(getStateLogger(), "failed to send the 180 Ringing. Terminating call");
    remoteHungUp();
    next = "IDLE";
  }
}

// The shared rules choose next and supply the return value themselves; the branches that break out
// of the switch return true.
bool Accepting::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "Accepting::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  InSipLeg* leg = inLeg();
  switch (event.getType()) {
    case EventType::eAPI_STOP:
    case EventType::eAPI_KILL:
    case EventType::eAPI_HANGUP: return refuseOnEngineEnd(event, next);
    case EventType::eAPI_REMOTE_CONN_FAILED: return failureReportRule(event, next);
    case EventType::eAPI_REMOTE_CONNECTED: return remoteConnectedRule(event, next);
    case EventType::eBYE:
    case EventType::eTERMINATED_UPON_TIMEOUT:
    case EventType::eCANCEL: return endByCaller(event, next);
    case EventType::eAPI_MEDIA_START_CMD:
      // Without an offer, sendProvisionalResponse(183, true) would still succeed but send a 183
      // with no body. The command is therefore logged and dropped, and the call stays in
      // ACCEPTING.
      if (!leg->getMedia().remoteHasMadeAnOffer()) {
        QUORVEL_WARN(getStateLogger(), "Could not start early media as the initial INVITE does not contain any SDP "
                                       "(Accepting::processEvent)");
        break;
      }
      leg->getMedia().startAll(false);
      // A lost 183 does not end the call: next is still ACCEPTING and a later answer remains
      // possible.
      if (!leg->sendProvisionalResponse(183, true)) QUORVEL_WARN(getStateLogger(), "failed to send the 183 with SDP");
      break;
    case EventType::eMEDIA_OP_STATUS: mediaOpRule(event, "Error processing media event", next); break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

// ---------------------------------------------------------------- ANSWERING

void Answering::entryAction(const VoipEvent& /*event*/, std::string& next) {
  TraceScope scope(getStateLogger(), "Answering::entryAction");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return;
  // send200Ok returns false on an invalid connection type, so the machine must have been given one
  // before this state is entered.
  if (!inLeg()->send200Ok(inMachine()->getRemoteConnectionType())) {
    QUORVEL_DEBUG(getStateLogger(), "failed to send the 200 Ok. Terminating call");
    remoteHungUp();
    next = "IDLE";
  }
  // Must come after send200Ok, which reads the type; it runs on the failing path too.
  inMachine()->resetRemoteConnectionType();
}

// The 200 is already out, so the call can no longer be refused. An engine stop or hang-up parks it
// in DISCONNECTING PENDING CONNECTION, whose handler sends the BYE when the ACK arrives; only a
// kill hangs up without waiting.
bool Answering::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "Answering::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  InSipLeg* leg = inLeg();
  switch (event.getType()) {
    case EventType::eAPI_KILL:
      leg->hangup();
      next = "IDLE";
      break;
    case EventType::eAPI_STOP:
    case EventType::eAPI_HANGUP: next = "DISCONNECTING PENDING CONNECTION"; break;
    case EventType::eACK: {
      // With an offer in the INVITE, the 200 carried our answer and the ACK completes the
      // exchange. For an INVITE without SDP, the 200 carried our offer, so this ACK has to bring
      // the answer before the call counts as connected.
      if (leg->getMedia().remoteHasMadeAnOffer()) {
        QUORVEL_DEBUG(getStateLogger(), "Ack recd after successful offer/answer negociation");
        next = "CONNECTED";
        break;
      }
      QUORVEL_DEBUG(getStateLogger(), "Ack after SDP offer but no answer yet.Checking for SDP answer");
      const auto* ack = dynamic_cast<const CallConfirmedEvent*>(&event);
      if (ack == nullptr) {
        Assertion::report("pEvent!=0", getStateLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (leg->getMedia().setSdpAnswer(ack->getMessage())) {
        QUORVEL_DEBUG(getStateLogger(), "Valid SDP answer in ack");
        next = "CONNECTED";
        break;
      }
      QUORVEL_WARN(getStateLogger(), "Hanging-up following " << "unacceptable SDP received in ACK");
      if (leg->hangup()) {
        // The other leg of the call ends with this one.
        remoteHungUp();
        next = "DISCONNECTING";
      } else {
        QUORVEL_WARN(getStateLogger(), "Could not send the BYE!");
      }
      break;
    }
    case EventType::eBYE:
      ByeHelper::respondToBye(event, leg);
      remoteHungUp();
      next = "IDLE";
      break;
    case EventType::eTERMINATED_UPON_TIMEOUT:
      QUORVEL_WARN(getStateLogger(), "Timed out waiting for ACK in state " << getName());
      // A missing ACK takes its own path to the engine, not the remoteHungUp used for a BYE or
      // CANCEL.
      answerNotConfirmed();
      next = "IDLE";
      break;
    case EventType::eCANCEL:
      remoteHungUp();
      next = "IDLE";
      break;
    case EventType::eMEDIA_OP_STATUS: mediaOpRule(event, "Error processing media event", next); break;
    case EventType::eAPI_SEND_INFO_MSG:
      QUORVEL_DEBUG(getStateLogger(),
                    "Received eAPI_SEND_INFO_MSG in Answering state, delaying the event until being connected");
      // The event is left unconsumed instead of being sent now; the CONNECTED handler is the one
      // that passes INFO to the leg.
      unprocessedEvent();
      break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

// ---------------------------------------------------------------- PROGRESSING_WITH_SDP_OFFER

void ProgressingWithSDPOffer::entryAction(const VoipEvent& /*event*/, std::string& next) {
  TraceScope scope(getStateLogger(), "ProgressingWithSDPOffer::entryAction");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return;
  // The leg makes the offer itself when the INVITE had none. A failed send is only reported, and
  // the call stays here until an end or time-out event arrives.
  if (!inLeg()->sendReliableProvisionalResponse(183, true)) {
    Assertion::report("pSipLeg->sendReliableProvisionalResponse(183, true)", getStateLogger(), QUORVEL_FILE,
                      __LINE__);
  }
}

bool ProgressingWithSDPOffer::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "ProgressingWithSDPOffer::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  // Ends that may come before a final response are settled here; true means the event is used up
  // and next is chosen, so the switch must not see it.
  if (endBeforeFinalResponse(event, next)) return true;
  InSipLeg* leg = inLeg();
  switch (event.getType()) {
    case EventType::ePRACK: {
      // This state waits for an answer to our own offer. If the caller made the offer, the PRACK
      // has nothing to answer, so the event is reported and refused.
      if (leg->getMedia().remoteHasMadeAnOffer()) {
        Assertion::report("! pSipLeg->getMedia().remoteHasMadeAnOffer()", getStateLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      QUORVEL_DEBUG(getStateLogger(), "PRACK after SDP offer: checking for SDP answer in message body");
      const auto* prack = dynamic_cast<const PrackEvent*>(&event);
      if (prack == nullptr) {
        Assertion::report("pEvent!=0", getStateLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      if (leg->getMedia().setSdpAnswer(prack->getMessage())) {
        QUORVEL_DEBUG(getStateLogger(), "Valid SDP answer in PRACK");
        next = "EARLY_DIALOG";
        break;
      }
      QUORVEL_WARN(getStateLogger(), "Hanging-up following " << "unacceptable SDP received in PRACK");
      if (leg->hangup()) {
        // The other leg of the call ends with this one.
        remoteHungUp();
        next = "DISCONNECTING";
      } else {
        QUORVEL_INFO(getStateLogger(), "Could not send the BYE in state " << getName());
      }
      break;
    }
    case EventType::eTERMINATED_UPON_TIMEOUT:
      QUORVEL_WARN(getStateLogger(), "Timed out waiting for PRACK in state " << getName());
      remoteHungUp();
      next = "IDLE";
      break;
    // Answered once the early dialog is set up.
    case EventType::eAPI_INVITE_ACCEPTED:
    // unprocessedEvent leaves both events for InEarlyDialog, which handles them; taking them now
    // would answer the call while our offer is still open.
    case EventType::eAPI_REMOTE_CONNECTED: unprocessedEvent(); break;
    // A refusal needs no PRACK first.
    case EventType::eAPI_INVITE_REJECTED:
    case EventType::eAPI_REMOTE_CONN_FAILED: return failureReportRule(event, next);
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

// ---------------------------------------------------------------- EARLY_DIALOG

bool InEarlyDialog::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "InEarlyDialog::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  if (endBeforeFinalResponse(event, next)) return true;
  // Only the accept and connect events depend on this; a refusal or time-out goes ahead without
  // the capacities.
  const bool allCapacities = inLeg()->getMedia().allCapacitiesReceived();
  switch (event.getType()) {
    case EventType::eAPI_INVITE_ACCEPTED:
    case EventType::eAPI_REMOTE_CONNECTED:
      if (!allCapacities) {
        Assertion::report("pSipLeg->getMedia().allCapacitiesReceived()", getStateLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      // A connected remote side goes straight through the shared rule. A mere accept goes to
      // ACCEPTING first, whose entry action reads the ring type from the event and sends the 180.
      if (event.getType() == EventType::eAPI_REMOTE_CONNECTED) return remoteConnectedRule(event, next);
      next = "ACCEPTING";
      break;
    case EventType::eAPI_INVITE_REJECTED:
    case EventType::eAPI_REMOTE_CONN_FAILED: return failureReportRule(event, next);
    case EventType::eTERMINATED_UPON_TIMEOUT:
      QUORVEL_INFO(getStateLogger(), "Timed out in state " << getName());
      remoteHungUp();
      next = "IDLE";
      break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

// ---------------------------------------------------------------- DISCONNECTING PENDING CONNECTION

void DisconnectingPendingConnection::entryAction(const VoipEvent& /*event*/, std::string& next) {
  TraceScope scope(getStateLogger(), "DisconnectingPendingConnection::entryAction");
  next = getName();
  // Nothing is sent on entry, since the BYE has to wait for the ACK.
  internal_assert(QUORVEL_FILE, __LINE__);
}

// Answering comes here on the engine's own stop or hang-up, so no branch calls remoteHungUp.
bool DisconnectingPendingConnection::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "DisconnectingPendingConnection::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  InSipLeg* leg = inLeg();
  switch (event.getType()) {
    case EventType::eACK:
      // The ACK's body is not checked for an SDP answer, even if the 200 carried our offer,
      // because the call is ending anyway.
      if (leg->hangup()) {
        next = "DISCONNECTING";
      } else {
        QUORVEL_WARN(getStateLogger(), "Could not send the BYE!!!");
      }
      break;
    case EventType::eBYE:
      // The call engine ended the call already.
      ByeHelper::respondToBye(event, leg);
      next = "IDLE";
      break;
    // No ACK came, so no BYE is sent and the call simply goes to IDLE.
    case EventType::eTERMINATED_UPON_TIMEOUT:
      QUORVEL_WARN(getStateLogger(), "Got a request-timed out in state " << getName());
      next = "IDLE";
      break;
    case EventType::eAPI_KILL:
      leg->hangup();
      next = "IDLE";
      break;
    case EventType::eAPI_STOP:
    // The end is already pending; a repeated request changes nothing and is not logged as
    // unexpected.
    case EventType::eAPI_HANGUP: break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

}  // namespace Quorvel
