/*
 * Carries an inbound INVITE from its arrival to the call engine's answer. entryAction builds the
 * SIP leg, turns away calls that cannot go on, sends the 100 and has writeLegInfo invite the
 * engine; processEvent_i then handles what the engine, the caller and the media report. Handlers
 * steer the machine through `next`: they first set it to this state's own name, which means stay,
 * and overwrite it to move on. Events that need the media's capacities go to unprocessedEvent
 * until all have arrived.
 */
#include "InvitingOut.h"

#include <quorvel/CPDResult>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/OverloadConnectionFailureType>
#include <quorvel/OutputStreamable>
#include <quorvel/TraceScope>

#include <ace/Time_Value.h>

#include "InSipLeg.h"
#include "KvSipAcceptHeader.h"
#include "KvSipMessageLoggers.h"
#include "InStateMachine.h"
#include "SipBody.h"
#include "SipCallEvents.h"
#include "net/CanonicalUri.h"

namespace Quorvel {
namespace {

// The static is built on the first call, so the logger does not depend on the order in which
// globals of other source files are constructed.
const Logger& canonicalLogger() {
  static const Logger logger("quorvel.voip.canonical");
  return logger;
}

constexpr unsigned kBodyTypeNotTaken = 415;
// Sent for an offer that cannot be read, one the media refuses, and one that fails the check in
// finalExecution.
constexpr unsigned kOfferRefused = 488;
constexpr const char* kTakenBodyType = "application/sdp";

const Logger& bug1022Logger() {
  static const Logger logger("quorvel.bug1022");
  return logger;
}

}  // namespace

// The checks run before the engine is invited, and each path that turns the call away sets `next`
// to IDLE. An event that is not a CalledEvent is reported and leaves the machine in this state
// without a leg being created.
void InvitingOut::entryAction(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "InvitingOut::entryAction");
  next = getName();
  const auto* called = dynamic_cast<const CalledEvent*>(&event);
  if (called == nullptr) {
    Assertion::report("pEvent != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // The leg is made before the engine's refusal is looked at, because the refusal itself is sent
  // through the leg.
  inMachine()->createInSipLeg(called->getCall(), called->getInvite());
  InSipLeg* leg = inLeg();
  if (leg == nullptr) {
    Assertion::report("pSipLeg != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // The call engine took no call: its queue is full, or it is not running.
  // The gateway cannot take the call now, which says nothing of the number.
  if (inMachine()->getCallIf().isNull()) {
    leg->rejectIncomingCall(overloadFailure());
    next = "IDLE";
    return;
  }
  const KvHandle<KvSipInviteMessage> invite = called->getInvite();
  VoipMedia& media = leg->getMedia();
  media.initialize(inMachine()->getCallId(), inMachine());
  // Comes ahead of setSdpOffer, so that a body of another type gets its 415 and is not read as an
  // offer. An INVITE without a body passes on to setSdpOffer.
  if (refuseUnreadableBody(*leg, *invite)) {
    next = "IDLE";
    return;
  }
  // UNREADABLE is answered with 488, while FAILED is logged as an error of the media and rejected
  // as an unknown connection failure.
  switch (media.setSdpOffer(invite)) {
    case VoipMedia::OfferIntake::TAKEN: break;
    case VoipMedia::OfferIntake::UNREADABLE:
      reject(kOfferRefused, Call::getCPDResultString(UNKNOWN_CONN_FAILURE));
      next = "IDLE";
      return;
    case VoipMedia::OfferIntake::FAILED:
      QUORVEL_ERROR(getStateLogger(), "Media error while processing SIP incoming call. Rejecting the call.");
      reject(UNKNOWN_CONN_FAILURE);
      next = "IDLE";
      return;
  }
  // An offer none of whose streams could carry audio is refused before the
  // call is routed: answered, it would only be hung up.
  if (const SdpInfo* refusal = media.offerRefusal(); refusal != nullptr) {
    QUORVEL_INFO(getStateLogger(), "Refusing the incoming call's offer: " << refusal->getRefusal());
    reject(kOfferRefused, Call::getCPDResultString(UNKNOWN_CONN_FAILURE));
    next = "IDLE";
    return;
  }
  // When the 100 cannot be sent, no final response is tried here: the call is ended as if the
  // caller had hung up.
  if (!leg->send100Trying(called->getCall(), invite)) {
    QUORVEL_DEBUG(getStateLogger(), "failed to send the 100 Trying. Terminating call");
    remoteHungUp();
    next = "IDLE";
    return;
  }
  // On false the call has already been rejected inside writeLegInfo, so only the move to IDLE is
  // left to do.
  if (!writeLegInfo(invite)) {
    next = "IDLE";
    return;
  }
  // Reached only once the engine has taken the invitation, so a call refused earlier in this entry
  // logs no call start.
  m_cdrLogger.callStart(inMachine()->getCallId());
  QUORVEL_INFO(m_cdrLogger, "IN From Header= " << leg->getFromURI());
  QUORVEL_INFO(m_cdrLogger, "IN To Header= " << leg->getToURI());
}

// A body length of 0 gives false, since an INVITE may come without an offer; writeLegInfo deals
// with that case.
bool InvitingOut::refuseUnreadableBody(InSipLeg& leg, const KvSipInviteMessage& invite) {
  if (invite.getBodyLength() == 0 || isSdpBody(invite)) return false;
  // The peer's fault: on the malformed-message logger, which raises no alarm.
  QUORVEL_WARN(KvSipMessageLoggers::malformed(),
               "INVITE with a body of type " << kvText(invite.getBodyType().c_str()) << " refused: only " << kTakenBodyType
                                             << " is taken");
  leg.rejectIncomingCall(kBodyTypeNotTaken, new KvSipAcceptHeader(kTakenBodyType));
  return true;
}

// Needs a leg and a call interface that are not null; entryAction has returned before this call if
// either is missing.
bool InvitingOut::writeLegInfo(const KvHandle<KvSipInviteMessage>& invite) {
  InSipLeg* leg = inLeg();
  const int timeoutMs = leg->getNameResolutionTimeoutMs();
  // Split into seconds and microseconds: 2500 ms gives 2 s and 500 * 1000 = 500000 us.
  const ACE_Time_Value limit(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
  CallLegInfoImpl info;
  // When the host cannot be resolved the URI is stored as received, so the canonical key is set
  // either way and a failed lookup does not stop the call.
  const auto canonical = [&](const char* key, const std::string& uri, const char* failure) {
    std::string text;
    if (!Net::canonicalizeURI(uri, text, limit)) {
      QUORVEL_WARN(canonicalLogger(), failure << uri);
      text = uri;
    }
    info.setStringParameter(key, text.c_str());
  };
  info.setStringParameter("sip.in.requestUri", leg->getRequestURI().c_str());
  canonical("sip.in.requestUri.canonical", leg->getRequestURI(), "Failed to resolve hostname of request URI ");
  info.setStringParameter("sip.in.from.uri", leg->getFromURI().c_str());
  canonical("sip.in.from.uri.canonical", leg->getFromURI(), "Failed to resolve hostname of \"From\" URI ");
  info.setStringParameter("sip.in.from.displayName", leg->getFromDisplayName().c_str());
  info.setStringParameter("sip.in.to.uri", leg->getToURI().c_str());
  canonical("sip.in.to.uri.canonical", leg->getToURI(), "Failed to resolve hostname of \"To\" URI ");
  info.setStringParameter("sip.in.to.displayName", leg->getToDisplayName().c_str());
  leg->fillInLegInfoFromKnownHeaders(invite, info);
  SipLeg::fillInLegInfoFromUnknownHeaders(invite, info);
  VoipMedia& media = leg->getMedia();
  media.fillLegInfo(info);
  if (!media.remoteHasMadeAnOffer()) {
    QUORVEL_DEBUG(getStateLogger(), "Remote invite did not contain any SDP offer.");
    media.configure(info);
  }
  // A false from the engine is answered here, and the caller of this method then moves to IDLE.
  if (!inMachine()->getCallIf()->invite(info)) {
    reject(UNKNOWN_CONN_FAILURE);
    return false;
  }
  QUORVEL_DEBUG(getStateLogger(), "Call engine invited with following " << "LegInfo:\n" << info);
  return true;
}

bool InvitingOut::processEvent_i(const VoipEvent& event, std::string& next) {
  TraceScope scope(getStateLogger(), "InvitingOut::processEvent_i");
  next = getName();
  if (!internal_assert(QUORVEL_FILE, __LINE__)) return false;
  InSipLeg* leg = inLeg();
  // Read once before the switch: a capacity event that completes the set counts from the next
  // event on.
  const bool allCapacities = leg->getMedia().allCapacitiesReceived();
  switch (event.getType()) {
    case EventType::eAPI_STOP:
    case EventType::eAPI_KILL:
    case EventType::eAPI_HANGUP: return refuseOnEngineEnd(event, next);
    // The engine may accept before the media is ready, so the move to ACCEPTING waits for the last
    // capacity.
    case EventType::eAPI_INVITE_ACCEPTED:
      if (!allCapacities) {
        QUORVEL_DEBUG(getStateLogger(), "Media has not received all its capacitesLeaving in InvitingOut");
        unprocessedEvent();
        break;
      }
      QUORVEL_DEBUG(getStateLogger(), "Media has received all its capacities.Can process invite accepted");
      next = "ACCEPTING";
      break;
    case EventType::eAPI_INVITE_REJECTED:
    case EventType::eAPI_REMOTE_CONN_FAILED: return failureReportRule(event, next);
    case EventType::eAPI_REMOTE_CONNECTED:
      if (!allCapacities) {
        QUORVEL_DEBUG(getStateLogger(), "Media has not received all its capacitesLeaving in InvitingOut");
        unprocessedEvent();
        break;
      }
      QUORVEL_DEBUG(getStateLogger(), "Media has received all its capacitesCan process remote connected.");
      return remoteConnectedRule(event, next);
    // The caller's side ending the call is handled whether or not the capacities are there.
    case EventType::eCANCEL:
    case EventType::eBYE:
    case EventType::eTERMINATED_UPON_TIMEOUT: return endByCaller(event, next);
    case EventType::eMEDIA_SET_CAPACITY: {
      // An endpoint the media engine could not make (no time slot or RTP
      // port left) comes without capacity: the gateway is out of room.
      const auto* capacity = dynamic_cast<const VoipSetCapacityMediaEvent*>(&event);
      // Matters only if the relay below fails: it selects the overload answer over the general
      // failure. An event of another class gives false and so gets the general failure.
      const bool noEndpoint = capacity != nullptr && !capacity->holdsCapacity();
      if (!relayCapacityMediaEvent(event, leg, next)) {
        QUORVEL_WARN(getStateLogger(), "Error when relaying media capacity. Hanging up");
        if (const auto* netIf = dynamic_cast<const OutputStreamable*>(inMachine()->getVoipGatewayNetIf())) {
          QUORVEL_DEBUG(bug1022Logger(), "Additionnal debug information:" << *netIf);
        }
        if (noEndpoint) {
          leg->rejectIncomingCall(overloadFailure());
        } else {
          reject(UNKNOWN_CONN_FAILURE);
        }
        remoteHungUp();
        next = "IDLE";
      }
      break;
    }
    case EventType::eAPI_MEDIA_START_CMD:
      if (!allCapacities) {
        QUORVEL_DEBUG(getStateLogger(), "Media has not received all its capacites, delaying the start of early media");
        unprocessedEvent();
        break;
      }
      return mediaStartCommand(next);
    case EventType::eMEDIA_OP_STATUS: mediaOpRule(event, "Error processing media event ", next); break;
    default: logUnexpectedEvent(event); break;
  }
  return true;
}

// Early media takes one of three ways: a 183 with SDP when the INVITE held an offer, a change of
// state when it held none but the caller knows 100rel, and otherwise a 183 without SDP.
bool InvitingOut::mediaStartCommand(std::string& next) {
  InSipLeg* leg = inLeg();
  VoipMedia& media = leg->getMedia();
  if (media.remoteHasMadeAnOffer()) {
    // An offer that does not fit, or a missing configuration, only costs the early media: the
    // state is kept and the engine's answer is still awaited.
    if (inMachine()->getConfig().isNull() || !media.isSdpOfferValid(*inMachine()->getConfig())) {
      QUORVEL_WARN(getStateLogger(), "Could not start early media as the initial INVITE contains a unsupported SDP");
      return true;
    }
    media.startAll(false);
    if (!leg->sendProvisionalResponse(183, true)) QUORVEL_WARN(getStateLogger(), "failed to send the 183 with SDP");
    return true;
  }
  const KvHandle<KvSipInviteMessage>& invite = leg->getInitialInviteMsg();
  // Without an offer in the INVITE the gateway has to make one itself, and in a provisional
  // response that takes reliable delivery, which is what 100rel stands for.
  if (!invite.isNil() && (invite->isSupported("100rel") || invite->isRequired("100rel"))) {
    next = "PROGRESSING_WITH_SDP_OFFER";
    return true;
  }
  QUORVEL_WARN(getStateLogger(),
               "Early media requested without SDP offer nor support for reliable provisional responses: Sending a "
               "183 Session Progress response without SDP");
  // Here a failed send returns false, whereas the 183 with SDP above only logs it.
  if (!leg->sendProvisionalResponse(183, false)) {
    QUORVEL_WARN(getStateLogger(), "Failed to send the 183 without SDP");
    return false;
  }
  return true;
}

void InvitingOut::finalExecution(std::string& next, SipLeg* sipLeg) {
  auto* leg = dynamic_cast<InSipLeg*>(sipLeg);
  if (leg == nullptr) {
    Assertion::report("pSipLeg != 0", getStateLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  m_cdrLogger.callEnd();
  next = getName();
  // With no offer in the INVITE there is nothing to validate, and `next` keeps this state's name.
  if (!leg->getMedia().remoteHasMadeAnOffer()) return;
  QUORVEL_DEBUG(getStateLogger(), "Validating remote offer against our capacities.");
  // The same test as in mediaStartCommand, but here a failure ends the call with 488. A null
  // configuration counts as a failure.
  if (inMachine()->getConfig().isNull() || !leg->getMedia().isSdpOfferValid(*inMachine()->getConfig())) {
    reject(kOfferRefused, Call::getCPDResultString(UNKNOWN_CONN_FAILURE));
    next = "IDLE";
  }
}

}  // namespace Quorvel
