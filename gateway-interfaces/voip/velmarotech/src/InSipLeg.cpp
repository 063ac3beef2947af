/*
 * Speaks to the SIP stack for one inbound call: it builds provisional, 200 and rejecting responses
 * on the initial INVITE, and sends the hang-up, INFO and NOTIFY. The constructor stores the call
 * and INVITE that later sends use, and initialize reads the settings that shape the 1XX responses.
 * The leg's media decides whether a body is our answer or our offer. The stack signals errors by
 * throwing exception handles; the sending methods log them and return false, so that the state
 * machine can choose what follows.
 */
#include "InSipLeg.h"

#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CPDResult>
#include <quorvel/OverloadConnectionFailureType>
#include <quorvel/SipConnectionFailureType>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSipAllowHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipDialog.h"
#include "KvSipFromHeader.h"
#include "KvSipRequireHeader.h"
#include "KvSipRetryAfterHeader.h"
#include "KvSipSupportedHeader.h"
#include "KvSipToHeader.h"
#include "KvSipUnknownHeader.h"
#include "KvSipURL.h"
#include "KvSipViaHeader.h"
#include "SipStack.h"
#include "UnknownRequest.h"
#include "sip/Sip.h"

QUORVEL_FILE_LOGGER(inSipLegClassLogger, "quorvel.voip.InSipLeg")

namespace Quorvel {
namespace {

constexpr const char* kInSipLegSdpType = "application/sdp";
constexpr unsigned kNotAcceptableHere = 488;
// Used when quorvel.sip.in.overloadRetryAfterSec cannot be read.
constexpr int kOverloadRetryAfterSec = 5;

}  // namespace

// A missing call, INVITE or Via is reported and ends the set-up early, before the INVITE is stored
// and the listen point chosen.
InSipLeg::InSipLeg(VoipEndpointFactory& factory, const TSHandle<ROConfiguration>& config,
                   const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite)
    : SipLeg(factory, config), m_hInCall(call) {
  useLogger(inSipLegClassLogger());
  TraceScope scope(getLogger(), "InSipLeg::InSipLeg");
  if (m_hInCall.isNil()) {
    Assertion::report("!m_hInCall.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  const KvHandle<KvSipDialog> dialog = m_hInCall->getDialog();
  // Added before the INVITE is checked, so that a failure reported below already carries the call
  // id.
  if (!dialog.isNil()) getLogger().addLoggingId(("sip_call_id=" + std::string(dialog->getCallID().c_str())).c_str());
  if (invite.isNil() || invite->getViaHeader().isNil()) {
    Assertion::report(invite.isNil() ? "! hInviteMessage.isNil()" : "! hInviteMessage->getViaHeader().isNil()",
                      getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  // Responses are built on this message, so it has to be stored before anything is sent.
  setInitialInviteMsg(invite);
  chooseListenPoint(*invite);
}

InSipLeg::~InSipLeg() { TraceScope scope(getLogger(), "InSipLeg::~InSipLeg"); }

void InSipLeg::chooseListenPoint(const KvSipInviteMessage& invite) {
  const Fallible<Sip::Transport> parsed = Sip::parseTransportString(invite.getViaHeader()->getTransport());
  // A Via transport that cannot be parsed is treated as UDP.
  const Sip::Transport transport = parsed.valid() ? parsed.getValue() : Sip::UDP;
  const std::string local = invite.getLocalAddress().getHostAddress();
  if (SipStack::instance()->getNumListenAddrPort() == 0) {
    Assertion::report("uiNumListenPort > 0", getLogger(), QUORVEL_FILE, __LINE__);
  }
  // The Contact names the address the INVITE reached.
  takeListenPoint(transport, local);
  if (m_hContact.isNil()) Assertion::report("! m_listenPort.m_hContact.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
  // Has to follow takeListenPoint, which fills m_listenPort; the media then uses the address
  // chosen for signalling.
  getMedia().setUserAgentIPAddress(m_listenPort.getAddress());
}

// Returns true whatever the configuration holds. An unreadable setting falls back to false or 0,
// and a negative override becomes 0, which provisionalSdp takes as no override.
bool InSipLeg::initialize() {
  TraceScope scope(getLogger(), "InSipLeg::initialize");
  if (!getConfig().getBoolParameter("quorvel.sip.in.doNotSend180After183", m_bDoNotSend180After183)) {
    m_bDoNotSend180After183 = false;
  }
  if (!getConfig().getIntParameter("quorvel.sip.in.override1XXWithSDP", m_iOverride1XXWithSDP)) {
    m_iOverride1XXWithSDP = 0;
  }
  if (m_iOverride1XXWithSDP < 0) {
    QUORVEL_WARN(getLogger(), "Invalid value for quorvel.sip.in.override1XXWithSDP");
    m_iOverride1XXWithSDP = 0;
  }
  return true;
}

// Keeps the request URI and the To and From addresses of the INVITE, then sends a 100 without SDP.
// The copies are made before the check that the call is this leg's own, so a mismatch returns
// false with the addresses already taken over.
bool InSipLeg::send100Trying(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite) {
  TraceScope scope(getLogger(), "InSipLeg::send100Trying");
  if (call.isNil() || invite.isNil()) {
    Assertion::report("!(in_hCall.isNil() || in_hInvite.isNil())", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    m_strRequestURI = invite->getURI().isNil() ? "" : invite->getURI()->getString().c_str();
    // A nil address changes nothing. An address without a display name replaces the URI but leaves
    // the stored display name as it was.
    const auto keep = [](const KvHandle<KvSipNameAddress>& address, std::string& uri, std::string& displayName) {
      if (address.isNil()) return;
      if (!address->getDisplayName().empty()) displayName = address->getDisplayName().c_str();
      uri = address->getURLString().c_str();
    };
    if (!invite->getToHeader().isNil()) keep(invite->getToHeader()->getNameAddress(), m_strToURI, m_strToDisplayName);
    if (!invite->getFromHeader().isNil()) {
      keep(invite->getFromHeader()->getNameAddress(), m_strFromURI, m_strFromDisplayName);
    }
    if (m_hInCall.get() != call.get()) {
      Assertion::report("m_hInCall == in_hCall", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    return sendProvisionalResponse(100, false);
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

// Body, content type and length go together: an empty sdp gives null, null and 0, a response
// without a body. The Contact tells the caller where to send its later requests in the dialog.
KvHandle<KvSipResponse> InSipLeg::responseWith(unsigned status, const std::string& sdp) const {
  const KvHandle<KvSipResponse> response =
      new KvSipResponse(static_cast<int>(status), KvHandle<KvSipRequest>(getInitialInviteMsg()),
                        sdp.empty() ? nullptr : sdp.data(), sdp.empty() ? nullptr : kInSipLegSdpType,
                        static_cast<unsigned>(sdp.size()));
  response->addSingleHeader(KvHandle<KvSipHeader>(SipStack::instance()->getServerHeader()), false);
  response->addSingleHeader(KvHandle<KvSipHeader>(getContact()), false);
  return response;
}

// Fills sdp with our answer if the caller made an offer, or with our own offer if it did not and
// offerWithout is set. With neither, it returns true and leaves sdp empty, so the response goes
// out without a body at its original status. False means that SDP was needed and could not be
// generated.
bool InSipLeg::provisionalSdp(unsigned code, bool offerWithout, std::string& sdp, unsigned& status) {
  if (!getMedia().remoteHasMadeAnOffer()) {
    if (!offerWithout) {
      QUORVEL_WARN(getLogger(), "No SDP received in INVITE, could not generate provisional response with SDP");
      return true;
    }
    if (!getMedia().generateSdpOffer(getConfig(), sdp)) {
      Assertion::report("m_pMedia->generateSdpOffer(m_voipGwNetIf.getConfig(), oss)", getLogger(), QUORVEL_FILE,
                        __LINE__);
      return false;
    }
  } else if (!getMedia().generateSdpAnswer(sdp)) {
    if (offerWithout) {
      Assertion::report("m_pMedia->generateSdpAnswer(oss)", getLogger(), QUORVEL_FILE, __LINE__);
    } else {
      QUORVEL_ERROR(getLogger(), "Error getting SDP answer");
    }
    return false;
  }
  // The override changes the status sent, while the flag below follows the code asked for. With an
  // override of 180, a requested 183 goes out as 180 and still sets m_b183WithSdpSent.
  if (m_iOverride1XXWithSDP != 0) status = static_cast<unsigned>(m_iOverride1XXWithSDP);
  if (code == 183) m_b183WithSdpSent = true;
  return true;
}

// Plain provisional responses, the 200 and rejections all go through answer(); only a response
// that wants a PRACK takes the reliable call. The failure text is just the prefix of the log line.
bool InSipLeg::send(const KvHandle<KvSipResponse>& response, bool reliably, const std::string& failure) {
  try {
    if (reliably) {
      m_hInCall->sendReliableProvisionalResponse(response);
    } else {
      m_hInCall->answer(response);
    }
    return true;
  } catch (const KvHandle<KvException>& exception) {
    // The stack refused this send; the call goes on.
    QUORVEL_DEBUG(getLogger(), failure << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::sendProvisionalResponse(unsigned code, bool withSdp) {
  TraceScope scope(getLogger(), "InSipLeg::sendProvisionalResponse");
  // Reported as success because the 180 is left out on purpose; false would look like a failed
  // send. With the setting on, a 183 with SDP followed by a 180 sends only the 183, while a 180
  // with no such 183 before it goes out normally.
  if (m_bDoNotSend180After183 && m_b183WithSdpSent && code == 180) {
    QUORVEL_DEBUG(getLogger(), "Not sending 180 Ringing: a 183 with SDP was sent");
    return true;
  }
  // send catches what the stack throws on sending; this try covers generating the SDP and building
  // the response.
  try {
    std::string sdp;
    unsigned status = code;
    if (withSdp && !provisionalSdp(code, false, sdp, status)) return false;
    const KvHandle<KvSipResponse> response = responseWith(status, sdp);
    return send(response, false, "Exception occured in sendProvisionalResponse(" + std::to_string(code) + "): ");
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::sendReliableProvisionalResponse(unsigned code, bool withSdp) {
  TraceScope scope(getLogger(), "InSipLeg::sendReliableProvisionalResponse");
  // Only the form with SDP is supported; the check comes before anything is built.
  if (!withSdp) {
    Assertion::report("Not implemented : sendReliableProvisionalResponse() w/o SDP", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return false;
  }
  try {
    std::string sdp;
    unsigned status = code;
    // Passing true makes the leg offer SDP itself when the INVITE had none. The answer then has to
    // come in the PRACK, where ProgressingWithSDPOffer reads it.
    if (!provisionalSdp(code, true, sdp, status)) return false;
    const KvHandle<KvSipResponse> response = responseWith(status, sdp);
    // Without it the caller cannot know the response wants a PRACK.
    response->addSingleHeader(KvHandle<KvSipHeader>(new KvSipRequireHeader("100rel")), false);
    return send(response, true,
                "Exception occured in sendReliableProvisionalResponse(" + std::to_string(code) + "): ");
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::send200Ok(Fallible<Call::ConnectionType> connectionType) {
  TraceScope scope(getLogger(), "InSipLeg::send200Ok");
  if (!connectionType.valid()) {
    Assertion::report("in_connType.valid()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "InSipLeg::send200Ok : " << static_cast<int>(connectionType.getValue()));
  try {
    std::string sdp;
    // An INVITE without SDP gets our offer in the 200, and Answering then looks for the answer in
    // the ACK. provisionalSdp is not used here, so the 1XX override cannot change the 200.
    if (!getMedia().remoteHasMadeAnOffer()) {
      if (!getMedia().generateSdpOffer(getConfig(), sdp)) {
        QUORVEL_DEBUG(getLogger(), "Error getting SDP offer");
        return false;
      }
    } else if (!getMedia().generateSdpAnswer(sdp)) {
      QUORVEL_DEBUG(getLogger(), "Error getting SDP answer");
      return false;
    }
    const KvHandle<KvSipResponse> response = responseWith(200, sdp);
    // What the caller may send within the call, as OPTIONS would tell it.
    response->addHeader(new KvSipAllowHeader(UnknownRequestNoT::ALLOW), false);
    response->addHeader(new KvSipSupportedHeader("replaces"), false);
    // The result header is left out for NOTENABLED_CONNECT; other types are sent as their result
    // text.
    if (connectionType.getValue() != Call::NOTENABLED_CONNECT) {
      response->addHeader(newCPDResultHeader(Call::getCPDResultString(connectionType.getValue())), false);
    }
    return send(response, false, "Exception occured: ");
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::rejectIncomingCall(unsigned code, const KvHandle<KvSipHeader>& extraHeader,
                                  const KvHandle<KvSipHeader>& secondHeader) {
  TraceScope scope(getLogger(), "InSipLeg::rejectIncomingCall");
  // Integer division keeps only the class of the code: 399 gives 3 and is refused, 486 gives 4 and
  // passes. A lower code would not reject the call.
  if (code / 100 < 4) {
    Assertion::report("(in_uiResponseCode / 100) >= 4", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    // Built directly, not with responseWith, because a rejection carries neither a body nor our
    // Contact.
    const KvHandle<KvSipResponse> response =
        new KvSipResponse(static_cast<int>(code), KvHandle<KvSipRequest>(getInitialInviteMsg()), nullptr, nullptr, 0);
    response->addSingleHeader(KvHandle<KvSipHeader>(SipStack::instance()->getServerHeader()), false);
    if (!extraHeader.isNil()) response->addHeader(extraHeader, false);
    if (!secondHeader.isNil()) response->addHeader(secondHeader, false);
    // A 488 refuses the media, so it also gets a warning about them.
    if (code == kNotAcceptableHere) addMediaWarning(*response);
    return send(response, false, "Exception occured: ");
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::rejectIncomingCall(ConnectionFailureType failure) {
  // A 483 from the next hop says the request's hops ran out (a route that
  // leads back to the gateway): the caller learns it as such, so that the
  // loop ends there.
  const auto* sip = dynamic_cast<const Sip::SipConnectionFailureType*>(failure.getImpl());
  constexpr unsigned kTooManyHops = 483;
  // A SIP failure of 483 stays 483. Another SIP status, or a failure that is not a SIP one and so
  // gives a null cast, takes the code getResponseCode maps it to.
  const unsigned code =
      sip != nullptr && sip->getStatusCode() == kTooManyHops ? kTooManyHops : Sip::getResponseCode(failure);
  // Retry-After is added only for an overload; otherwise the nil handle makes the other overload
  // skip the second header.
  return rejectIncomingCall(code, newCPDResultHeader(Call::getCPDResultString(failure)),
                            isOverload(failure) ? newOverloadRetryAfterHeader(getConfig()) : KvHandle<KvSipHeader>());
}

// Shared by the 200 and the rejections, so the caller finds the result under the same header name
// in both.
KvHandle<KvSipHeader> InSipLeg::newCPDResultHeader(const char* text) {
  return new KvSipUnknownHeader(getCPDResultHeaderName(), text);
}

KvHandle<KvSipHeader> InSipLeg::newOverloadRetryAfterHeader(const ROConfiguration& config) {
  // The catalogue keeps a configured value within 0 to 3600 at start.
  int seconds = kOverloadRetryAfterSec;
  if (!config.getIntParameter("quorvel.sip.in.overloadRetryAfterSec", seconds)) seconds = kOverloadRetryAfterSec;
  // The cast relies on the range kept by the catalogue: a negative value would turn into a huge
  // delay.
  return new KvSipRetryAfterHeader(static_cast<unsigned>(seconds), 0U);
}

// The result steers the states: InConnected, for example, goes to DISCONNECTING after true and to
// IDLE after false.
bool InSipLeg::hangup() {
  TraceScope scope(getLogger(), "InSipLeg::hangup");
  try {
    m_hInCall->hangup();
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Failed to hangup SIP inbound call. Exception occured : " << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::sendInfoMsg(const std::vector<Parameter>& parameters) {
  TraceScope scope(getLogger(), "InSipLeg::sendInfoMsg()");
  try {
    // getDialog is called inside the try as well, so an exception from it also ends as false.
    return SipLeg::sendInfoMsg(m_hInCall->getDialog(), parameters);
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::sendNotify(unsigned statusCode) {
  TraceScope scope(getLogger(), "InSipLeg::sendNotify");
  try {
    // The two overloads fill opposite halves of the base call: this one gives a status code and an
    // empty failure, the other an empty status and the failure.
    return SipLeg::sendNotify(m_hInCall->getDialog(), statusCode, Fallible<ConnectionFailureType>());
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

bool InSipLeg::sendNotify(ConnectionFailureType failure) {
  TraceScope scope(getLogger(), "InSipLeg::sendNotify");
  try {
    return SipLeg::sendNotify(m_hInCall->getDialog(), Fallible<unsigned>(), failure);
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

// Read from the stored INVITE, not the dialog; empty if the INVITE or its Call-ID header is
// missing.
std::string InSipLeg::getCallID() const {
  const KvHandle<KvSipInviteMessage>& invite = getInitialInviteMsg();
  if (invite.isNil() || invite->getCallIdHeader().isNil()) return {};
  return invite->getCallIdHeader()->getCallId();
}

}  // namespace Quorvel
