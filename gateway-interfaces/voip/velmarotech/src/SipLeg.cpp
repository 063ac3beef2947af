/*
 * Does the SIP work that inbound and outbound call legs share: choosing the local contact, copying
 * received headers into leg information, checking REFER and re-INVITE requests, and building
 * responses, ACKs, INFOs and NOTIFYs. The contact chosen by takeListenPoint is kept in m_hContact
 * and goes into later messages, so it has to be chosen before they are sent. Session descriptions
 * come from m_media, which answers the peer's offer or, when the peer sent none, makes one.
 * Checking and answering are separate steps: validateRefer only yields a status code and a target,
 * and respondToReferRequest sends a code. Methods that send catch the stack's KvException handles
 * and turn them into false.
 */
#include "SipLeg.h"

#include <array>
#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvByteArrayOutputStream.h"
#include "KvException.h"
#include "KvSipAckMessage.h"
#include "KvSipByeMessage.h"
#include "KvSipCall.h"
#include "KvSipContactHeader.h"
#include "KvSipContentTypeHeader.h"
#include "KvSipDialog.h"
#include "KvSipEventHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipIncomingCall.h"
#include "KvSipInfoMessage.h"
#include "KvSipMessageLoggers.h"
#include "KvSipNotifyMessage.h"
#include "KvSipOutgoingCall.h"
#include "KvSipReferToHeader.h"
#include "KvSipReferredByHeader.h"
#include "KvSipServerTransaction.h"
#include "KvSipToHeader.h"
#include "KvSipUnknownHeader.h"
#include "KvSipURL.h"
#include "KvSipUserAgentHeader.h"
#include "KvSipWarningHeader.h"
#include "MySipUtils.h"
#include "SipBody.h"
#include "SipStack.h"
#include "sip/Sip.h"

// The second logger covers the reading of received INFO content, so that its output can be set
// apart from that of the legs.
QUORVEL_FILE_LOGGER(sipLegLogger, "quorvel.voip.SipLeg")
QUORVEL_FILE_LOGGER(sipInfoMsgContentLogger, "quorvel.voip.SipInfoMsgContent")

namespace Quorvel {
namespace {

// Both header-copying methods below put this in front of the header's token, so a header X-Tag is
// stored as sip.in.header.X-Tag.
constexpr const char* kLegInfoHeaderPrefix = "sip.in.header.";
constexpr const char* kSipLegSdpType = "application/sdp";
// The one status code for which respondToReinvite adds a Warning header.
constexpr unsigned kNotAcceptableHere = 488;

// A header line's name: an RFC 3261 token.
bool isToken(const std::string& text) {
  // Letters and digits are tested separately; these are the other characters a token may hold.
  // X-Call.Id passes, while "X Call" and "X:Call" fail on the space and the colon.
  static constexpr std::string_view kMarks = "-.!%*_+`'~";
  if (text.empty()) return false;
  for (const char c : text) {
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF, which bytes above 127 would give.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && kMarks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The URI of a name-address without its parameters and headers, and its
// display name; outputs untouched where the header has none.
void addressOf(const KvHandle<KvSipHeader>& header, std::string& uri, std::string& displayName) {
  // A nil header gives a null pointer here and takes the same early return as a header of another
  // kind, so callers can pass an optional header unchecked.
  const auto* address = dynamic_cast<const KvSipAddressHeader*>(header.get());
  if (address == nullptr || address->getNameAddress().isNil()) return;
  const KvHandle<KvSipNameAddress> nameAddress = address->getNameAddress();
  // Clearing works on a URL built afresh from the text, so the message's own header keeps its
  // parameters. For instance, sip:100@host;user=phone?subject=x comes out as sip:100@host.
  const KvHandle<KvSipURL> url = new KvSipURL(nameAddress->getURLString().c_str());
  url->clearHeaders();
  url->clearParameters();
  uri = url->getString().c_str();
  // An empty display name does not overwrite the output, so a name the caller supplied beforehand
  // survives.
  if (!nameAddress->getDisplayName().empty()) displayName = nameAddress->getDisplayName().c_str();
}

}  // namespace

SipLeg::SipLeg(VoipEndpointFactory& factory, const TSHandle<ROConfiguration>& config)
    : ObjectWithLogger<CallLogger>(CallLogger(sipLegLogger())), m_config(config), m_media(factory) {
  TraceScope scope(getLogger(), "SipLeg::SipLeg");
  // The 250 ms apply when there is a configuration but the lookup in it fails. With a null
  // configuration the field keeps the value it was declared with.
  if (!m_config.isNull() && !m_config->getIntParameter("quorvel.sip.getHostByNameTimeoutMs", m_iNameResolutionTimeoutMs)) {
    m_iNameResolutionTimeoutMs = 250;
  }
}

SipLeg::~SipLeg() { TraceScope scope(getLogger(), "SipLeg dtor"); }

// Gives code outside this unit the same name check that sendInfoMsg applies to its parameters.
bool SipLeg::isSipToken(const std::string& text) { return isToken(text); }

void SipLeg::addMediaWarning(KvSipResponse& response) const {
  const KvHandle<KvSipURL> contact = m_hContact.isNil() ? KvHandle<KvSipURL>() : m_hContact->getURL();
  // The warning's agent is the host of our contact; a leg that has no contact yet, or one without
  // a URL, uses the stack's user-agent name instead.
  const std::string agent = contact.isNil() ? SipStack::instance()->getUserAgentUser() : contact->getHost().c_str();
  // The offer's own fault when it has one (a port no peer can use), else
  // the formats that matched none of ours.
  const SdpInfo* refusal = m_media.offerRefusal();
  // A refusal recorded by m_media supplies both code and text. Without one, the pair is 305 and
  // "Incompatible media format", so code and text must be chosen by the same test.
  response.addHeader(new KvSipWarningHeader(refusal != nullptr ? refusal->getRefusalCode().c_str() : "305",
                                            agent.c_str(),
                                            refusal != nullptr ? refusal->getRefusal().c_str() : "Incompatible media format"),
                     false);
}

KvHandle<KvSipHeader> SipLeg::newUserAgentHeader() {
  const SipStack* stack = SipStack::instance();
  return new KvSipUserAgentHeader(stack->getUserAgentUser(), stack->getUserAgentVersion());
}

// Chooses the listen point, and with it the Contact, for a transport and local address. An exact
// address match or a usable wildcard point ends the search; otherwise each point of the transport
// replaces the one before, so the last one stays. Returns false when no contact was found.
bool SipLeg::takeListenPoint(Sip::Transport transport, const std::string& local) {
  SipStack* stack = SipStack::instance();
  // Cleared first so that the result reflects this search and not a contact left by an earlier
  // call.
  m_hContact = KvHandle<KvSipContactHeader>();
  for (unsigned i = 0; i < stack->getNumListenAddrPort(); ++i) {
    const SipStack::ListenAddrPort& point = stack->getListenAddrPort(i);
    if (point.getTransport() != transport) continue;
    m_listenPort = point;
    m_hContact = point.getContact();
    KvInetAddress address;
    // A numeric address of 0 is the wildcard, which a peer could not send to. The point is
    // therefore rebuilt with the local address and the same port: a wildcard point on port 5060
    // becomes the local address with port 5060.
    if (address.initFromAddress(point.getAddress().c_str()) && address.getAddress() == 0) {
      const SipStack::ListenAddrPort speaking(Sip::AddressPortTransport(local, point.getPort(), transport));
      const KvHandle<KvSipContactHeader> contact = speaking.createContactHeader(stack->getUserAgentUser());
      // If no contact can be built for the local address, the wildcard point's own contact stays
      // in place and the search goes on.
      if (!contact.isNil()) {
        m_listenPort = speaking;
        m_hContact = contact;
        break;
      }
    }
    // A point bound to exactly the local address is the best match, so later points must not
    // replace it.
    if (m_listenPort.getAddress() == local) break;
  }
  return !m_hContact.isNil();
}

void SipLeg::useLogger(const Logger& logger) { setLogger(CallLogger(logger)); }

void SipLeg::callStart(const char* callId) {
  getLogger().callStart(callId);
}

// KvInetAddress reports an unknown host by throwing, which becomes false here. The output address
// is assigned only when the constructor succeeds.
bool SipLeg::resolveIPAddress(const char* host, int timeoutMs, KvInetAddress& address) const {
  TraceScope scope(getLogger(), "SipLeg::resolveIPAddress");
  QUORVEL_TRACE(getLogger(), "in_szIP: " << host << " in_iTimeoutMs: " << timeoutMs);
  try {
    address = KvInetAddress(host, timeoutMs);
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_DEBUG(getLogger(), "Unknown IP address \"" << host << "\" reason: " << exception->getMessageText());
    return false;
  }
}

bool SipLeg::resolveIPAddress(const char* host, int timeoutMs) const {
  KvInetAddress unused;
  return resolveIPAddress(host, timeoutMs, unused);
}

// Copies six standard headers into the leg information as text. A header missing from the message
// is skipped and sets no parameter. For each kind only the header that getHeaderByID returns is
// read; the headers chained after it are not walked. A nil message is an error here, unlike in the
// method for unknown headers.
bool SipLeg::fillInLegInfoFromKnownHeaders(const KvHandle<KvSipMessage>& message, CallLegInfo& legInfo) const {
  TraceScope scope(getLogger(), "SipLeg::fillInLegInfoFromKnownHeaders");
  if (message.isNil()) {
    Assertion::report("! in_hMessage.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  static constexpr std::array<HeaderID, 6> kKinds = {VIA_HEADER,     CSEQ_HEADER,    CALL_ID_HEADER,
                                                     CONTENT_LENGTH_HEADER, CONTACT_HEADER, MAX_FORWARDS_HEADER};
  // One stream serves all the headers; 256 is the size passed to its constructor.
  const KvHandle<KvByteArrayOutputStream> out = new KvByteArrayOutputStream(256);
  for (const HeaderID kind : kKinds) {
    const KvHandle<KvSipHeader> header = message->getHeaderByID(kind);
    if (header.isNil()) continue;
    // Without the reset, the text of the previous header would still be in front of this one.
    out->reset();
    header->serialize(*out);
    const KvHandle<KvByteArray> bytes = out->toByteArray();
    // Built with an explicit length, since the byte array is not taken to end in a zero byte.
    std::string text(reinterpret_cast<const char*>(bytes->getBytes()), bytes->length());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
    // The serialized form is the whole header line, so the name is cut off at the first colon;
    // later colons, as in a URI or a port, stay in the value. "Max-Forwards: 70" with its line end
    // gives "70".
    std::size_t at = text.find(':');
    if (at == std::string::npos) continue;
    at = text.find_first_not_of(" \t", at + 1);
    // A header with nothing but blanks after its colon is stored with an empty value, not skipped.
    const std::string value = at == std::string::npos ? std::string() : text.substr(at);
    legInfo.setStringParameter((kLegInfoHeaderPrefix + std::string(header->getToken())).c_str(), value.c_str());
  }
  return true;
}

// Headers the stack has no class for form a chain, which is followed to its end. A nil message
// counts as having none, so it returns true.
bool SipLeg::fillInLegInfoFromUnknownHeaders(const KvHandle<KvSipMessage>& message, CallLegInfo& legInfo) {
  if (message.isNil()) return true;
  for (const KvSipHeader* header = message->getHeaderByID(UNKNOWN_HEADER).get(); header != nullptr;
       header = header->getNext()) {
    const auto* unknown = dynamic_cast<const KvSipUnknownHeader*>(header);
    if (unknown == nullptr) continue;
    legInfo.setStringParameter((kLegInfoHeaderPrefix + std::string(unknown->getToken())).c_str(), unknown->getValue());
  }
  return true;
}

// Returns the status code with which to answer the REFER: 202 when it can be followed, 400 for a
// missing Refer-To or an unresolvable host, 484 when Refer-To has no URL, and 500 for a nil
// request or a stack exception. The target is changed only when the result is 202.
unsigned SipLeg::validateRefer(const KvHandle<KvSipRequest>& refer, ReferTarget& target) const {
  TraceScope scope(getLogger(), "SipLeg::validateRefer");
  if (refer.isNil()) {
    QUORVEL_WARN(getLogger(), "REFER request does not exists");
    return 500;
  }
  try {
    const auto* referTo = dynamic_cast<const KvSipReferToHeader*>(refer->getHeader(KvSipReferToHeader::sToken).get());
    if (referTo == nullptr) {
      QUORVEL_WARN(getLogger(), "REFER request does not exists");
      return 400;
    }
    const KvHandle<KvSipURL> url = referTo->getURL();
    if (url.isNil()) {
      // The peer's fault: on the malformed-message logger, which raises no alarm.
      QUORVEL_WARN(KvSipMessageLoggers::malformed(),
                   "REFER-TO URL Address Incomplete.  Possible cause: Missing 'sip:'");
      return 484;
    }
    // This copy keeps the URL's parameters and headers, which addressOf would strip, because they
    // are part of what the transfer has to call.
    const KvHandle<KvSipURL> destination = new KvSipURL(url->getString().c_str());
    if (destination.isNil()) {
      QUORVEL_WARN(getLogger(), "Can't extract the final destination from the Refer-To");
      return 400;
    }
    // Resolved only as a check: the address is discarded and the target keeps the host as written.
    // The lookup runs within this call, so the timeout also limits how long the calling thread is
    // held up.
    if (!resolveIPAddress(destination->getHost().c_str(), m_iNameResolutionTimeoutMs)) {
      QUORVEL_WARN(getLogger(), "Could not resolve Refer-To host \""
                                    << destination->getHost().c_str()
                                    << "\" to an IP Address. The quorvel.sip.getHostByNameTimeoutMs parameter value "
                                       "can be increased if the host name is valid and the timeout is due to network "
                                       "delay.");
      return 400;
    }
    // Filled in a copy so that an exception halfway leaves the caller's target untouched. Starting
    // from the caller's values also keeps those for which the REFER has no header, such as
    // Referred-By.
    ReferTarget found = target;
    found.referToURL = destination->getString().c_str();
    addressOf(refer->getHeader(KvSipReferredByHeader::sToken), found.referredByURI, found.referredByDisplayName);
    addressOf(KvHandle<KvSipHeader>(refer->getFromHeader()), found.fromURI, found.fromDisplayName);
    addressOf(KvHandle<KvSipHeader>(refer->getToHeader()), found.toURI, found.toDisplayName);
    target = found;
    QUORVEL_DEBUG(getLogger(), "Transfering call to " << target.referToURL << " from " << target.fromURI);
    return 202;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Kv Exception occured: " << exception->getMessageText());
    return 500;
  }
}

// The transaction is used without a nil check, so the caller must hold a live one. Our Contact
// goes into refusals as well as the 202.
bool SipLeg::respondToReferRequest(unsigned code, const KvHandle<KvSipServerTransaction>& transaction,
                                   const KvHandle<KvSipRequest>& refer) const {
  TraceScope scope(getLogger(), "SipLeg::respondToReferRequest");
  try {
    const KvHandle<KvSipResponse> response = new KvSipResponse(static_cast<int>(code), refer, nullptr, nullptr, 0);
    response->addSingleHeader(KvHandle<KvSipHeader>(m_hContact), false);
    // Only 202 has its phrase set by hand; other codes keep what the response was constructed
    // with.
    if (code == 202) response->setReasonPhrase("Accepted");
    transaction->sendResponse(response, nullptr, nullptr);
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "Kv Exception occured: " << exception->getMessageText());
    return false;
  }
}

// For an outbound call the 200 goes out through the dialog, which is why the dialog is checked
// here along with the call and the BYE.
bool SipLeg::respondToBye(const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                          const KvHandle<KvSipMessage>& bye) {
  TraceScope scope(sipLegLogger(), "SipLeg::respondToBye");
  if (call.isNil() || bye.isNil() || dialog.isNil()) {
    Assertion::report("!(hCallType.isNil() || hMessage.isNil())", sipLegLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    dialog->respondToBye(new KvSipResponse(200, KvHandle<KvSipRequest>(bye), nullptr, nullptr, 0));
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

// For an inbound call the call object itself answers, so the dialog is ignored and may be nil.
bool SipLeg::respondToBye(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipDialog>& /*dialog*/,
                          const KvHandle<KvSipMessage>& bye) const {
  TraceScope scope(getLogger(), "SipLeg::respondToBye");
  if (call.isNil() || bye.isNil()) {
    Assertion::report("!(hCallType.isNil() || hMessage.isNil())", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    call->respondToBye(new KvSipResponse(200, KvHandle<KvSipRequest>(bye), nullptr, nullptr, 0));
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

// Judges the offer that m_media already holds: the message is consulted only for whether it has
// SDP. The media side must therefore have been given the offer before this is called.
bool SipLeg::validateReInvite(const KvHandle<KvSipInviteMessage>& invite) {
  TraceScope scope(getLogger(), "SipLeg::validateReInvite");
  if (invite.isNil()) {
    Assertion::report("in_hInvMsg.isNil() == false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    // A re-INVITE without SDP has no offer to judge and is valid; our own offer then goes into the
    // 2xx, as sdpFor arranges.
    if (!isSdpBody(*invite)) return true;
    return m_media.isSdpOfferValid(getConfig());
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    return false;
  }
}

// Produces the SDP for a 2xx to an INVITE. If the INVITE carried SDP, that was the offer and this
// is the answer; if not, the 2xx must carry the offer. The message must not be nil.
bool SipLeg::sdpFor(const KvHandle<KvSipMessage>& message, std::string& sdp) {
  if (!isSdpBody(*message)) {
    if (!m_media.generateSdpOffer(getConfig(), sdp)) {
      QUORVEL_ERROR(sipLegLogger(), "Error getting SDP offer");
      return false;
    }
  } else if (!m_media.generateSdpAnswer(sdp)) {
    QUORVEL_ERROR(sipLegLogger(), "Error getting SDP Answer");
    return false;
  }
  return true;
}

// Answers a re-INVITE with the given code, adding SDP and our Contact only to a 2xx. False before
// the response is built means the SDP could not be produced and nothing was sent.
bool SipLeg::respondToReinvite(const KvHandle<KvSipCall>& call, const KvHandle<KvSipDialog>& dialog,
                               const KvHandle<KvSipInviteMessage>& invite, unsigned code) {
  TraceScope scope(getLogger(), "SipLeg::respondToReinvite");
  try {
    // Integer division leaves the class of the code: 200 gives 2 and counts as success, 488 gives
    // 4 and does not.
    const bool success = code / 100 == 2;
    std::string sdp;
    if (success && !sdpFor(invite, sdp)) return false;
    // A refusal leaves sdp empty, so body and type are passed as null with length 0, and the
    // response has neither a body nor a content type.
    const KvHandle<KvSipResponse> response =
        new KvSipResponse(static_cast<int>(code), KvHandle<KvSipRequest>(invite), sdp.empty() ? nullptr : sdp.data(),
                          sdp.empty() ? nullptr : kSipLegSdpType, static_cast<unsigned>(sdp.size()));
    if (success) response->addSingleHeader(KvHandle<KvSipHeader>(m_hContact), false);
    if (code == kNotAcceptableHere) addMediaWarning(*response);
    // An inbound call answers through the call object, any other through its dialog, the same
    // split as in respondToBye.
    if (auto* incoming = dynamic_cast<KvSipIncomingCall*>(call.get())) {
      incoming->respondToReinvite(response);
    } else {
      dialog->respondToReinvite(response);
    }
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "Kv Exception occured: " << exception->getMessageText());
    return false;
  }
}

// Answers an INVITE that asks to replace one dialog of the call with another. True means the
// answer was sent, even when it was a refusal; false means the SDP failed or the stack threw.
bool SipLeg::respondToInviteReplaces(const KvHandle<KvSipCall>& call, const KvHandle<KvSipDialog>& replaced,
                                     const KvHandle<KvSipDialog>& replacing,
                                     const KvHandle<KvSipInviteMessage>& invite, unsigned code) {
  TraceScope scope(getLogger(), "SipLeg::respondToInviteReplaces");
  try {
    std::string sdp;
    if (code / 100 == 2 && !sdpFor(invite, sdp)) {
      // The new dialog still gets its final answer: without SDP it cannot
      // be accepted.
      replacing->sendResponse(new KvSipResponse(500, KvHandle<KvSipRequest>(invite), nullptr, nullptr, 0));
      call->rejectReplaces();
      return false;
    }
    const KvHandle<KvSipResponse> response =
        new KvSipResponse(static_cast<int>(code), KvHandle<KvSipRequest>(invite), sdp.empty() ? nullptr : sdp.data(),
                          sdp.empty() ? nullptr : kSipLegSdpType, static_cast<unsigned>(sdp.size()));
    // A refusal ends the attempt but not the call: the new dialog gets the code and the replaced
    // one is left running.
    if (code / 100 != 2) {
      replacing->sendResponse(response);
      call->rejectReplaces();
      return true;
    }
    // The BYE is built before anything is accepted, so if building it throws, the call has not yet
    // switched. The order after that matters too: accept, answer the new dialog, and only then
    // hang up the old one.
    const KvHandle<KvSipRequest> bye = replaced->createRequest(KvSipByeMessage::sMethodName, nullptr, nullptr, 0,
                                                               KvHandle<KvSipContactHeader>());
    call->acceptReplaces();
    response->addSingleHeader(KvHandle<KvSipHeader>(m_hContact), false);
    replacing->sendResponse(response);
    replaced->hangup(KvHandle<KvSipByeMessage>(bye));
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "KvException occured: " << exception->getMessageText());
    return false;
  }
}

namespace {

// The ACK of a final answer to a re-INVITE of ours, handed to `send`;
// nothing for a provisional one.
template <class Send>
bool ackFinalResponse(bool noCall, const KvHandle<KvSipResponse>& response, Send send) {
  // Takes a flag and a callable because the two call types are unrelated here and acknowledge
  // through different objects. The callable runs only after the call has been checked.
  TraceScope scope(sipLegLogger(), "SipLeg::ackReinviteResponse");
  if (noCall) {
    Assertion::report("in_hCallType.isNil() == false", sipLegLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Only final answers are acknowledged: 180 returns true with nothing sent, while 200 and 488
  // both get an ACK. A nil response also counts as nothing to do.
  if (response.isNil() || response->getStatusCode() < 200) return true;
  try {
    send(new KvSipAckMessage(response, nullptr, nullptr, 0));
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "Kv Exception occured: " << exception->getMessageText());
    return false;
  }
}

}  // namespace

bool SipLeg::ackReinviteResponse(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipDialog>& /*dialog*/,
                                 const KvHandle<KvSipResponse>& response) {
  return ackFinalResponse(call.isNil(), response, [&](KvSipAckMessage* ack) { call->ackReinvite(ack); });
}

bool SipLeg::ackReinviteResponse(const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                                 const KvHandle<KvSipResponse>& response) {
  // Only the call is checked for nil, yet the ACK goes through the dialog, so the caller must pass
  // a valid dialog with a final response.
  return ackFinalResponse(call.isNil(), response, [&](KvSipAckMessage* ack) { dialog->ackReinvite(ack); });
}

// Turns parameters into an INFO request: "body" becomes the body, "Content-Type" its type, and
// other names become headers. A value that is not a string, or an empty name, aborts the whole
// message; an unusable header is merely skipped. Nothing is sent until all parameters have been
// read.
bool SipLeg::sendInfoMsg(const KvHandle<KvSipDialog>& dialog, const std::vector<Parameter>& parameters) {
  TraceScope scope(sipLegLogger(), "SipLeg::sendInfoMsg");
  try {
    const KvHandle<KvSipRequest> info =
        dialog->createRequest(KvSipInfoMessage::sMethodName, nullptr, nullptr, 0, KvHandle<KvSipContactHeader>());
    if (info.isNil()) {
      Assertion::report("hInfo.isNil() == false", sipLegLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    if (m_hContact.isNil()) {
      Assertion::report("m_listenPort.m_hContact.isNil() != true", sipLegLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    // The contact that createRequest may have put in is removed first, so the request carries just
    // the one of our listen point.
    info->removeHeader(KvSipContactHeader::sToken);
    info->addSingleHeader(KvHandle<KvSipHeader>(m_hContact), false);
    info->addSingleHeader(newUserAgentHeader(), false);
    // Optional, so that an empty body parameter still sets a body while an absent one sets none.
    std::optional<std::string> body;
    std::string bodyType = "text/plain";
    for (const Parameter& parameter : parameters) {
      if (parameter.getValue().getType() != ParameterValue::STRING_TYPE) {
        Assertion::report("value.getType() == ParameterValue::STRING_TYPE", sipLegLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      const std::string name = parameter.getName();
      if (name.empty()) {
        Assertion::report("strName.empty() != true", sipLegLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      const char* value = parameter.getValue();
      const std::string text = value != nullptr ? value : "";
      // Tested before the check for line breaks, since a body may span lines while a header value
      // may not: a break would end the header line early. If the name occurs twice, the later
      // value wins.
      if (name == "body") {
        body = text;
      } else if (!isToken(name) || text.find_first_of("\r\n") != std::string::npos) {
        QUORVEL_WARN(sipLegLogger(), "SipLeg::sendInfoMsg : parameter " << name
                                          << " skipped: not a header name or a one-line value");
      } else if (name == "Content-Type") {
        // The type of the relayed body, not a second Content-Type line.
        bodyType = text;
      } else {
        info->addHeader(new KvSipUnknownHeader(name.c_str(), text.c_str()), false);
      }
    }
    // Set after the loop so that Content-Type may come before or after the body in the list.
    // Without a body, the type has no effect.
    if (body) info->setBody(body->data(), bodyType.c_str(), static_cast<unsigned>(body->size()));
    dialog->info(KvHandle<KvSipInfoMessage>(info));
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "SipLeg::sendInfoMsg : Kv Exception occured: " << exception->getMessageText());
    return false;
  }
}

// Reports the progress or outcome of a transfer to the party that sent the REFER. Unlike
// sendInfoMsg, it goes ahead without a contact of ours and then leaves the request's own headers
// as they are.
bool SipLeg::sendNotify(const KvHandle<KvSipDialog>& dialog, Fallible<unsigned> statusCode,
                        Fallible<ConnectionFailureType> failure) {
  TraceScope scope(sipLegLogger(), "SipLeg::sendNotify");
  try {
    const KvHandle<KvSipRequest> notify =
        dialog->createRequest(KvSipNotifyMessage::sMethodName, nullptr, nullptr, 0, KvHandle<KvSipContactHeader>());
    if (notify.isNil()) {
      Assertion::report("hNotify.isNil() == false", sipLegLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    if (!m_hContact.isNil()) {
      notify->removeHeader(KvSipContactHeader::sToken);
      notify->addSingleHeader(KvHandle<KvSipHeader>(m_hContact), false);
    }
    notify->addSingleHeader(newUserAgentHeader(), false);
    Sip::NotifyData data;
    // A valid status code takes precedence and the failure type is then ignored. With neither
    // valid, or with a value getNotifyData does not accept, no NOTIFY is sent.
    if (statusCode.valid()) {
      if (!Sip::getNotifyData(statusCode.getValue(), data)) {
        Assertion::report("Sip::getNotifyData(in_uiResponseCode, notifyData)", sipLegLogger(), QUORVEL_FILE, __LINE__);
        return false;
      }
    } else if (!failure.valid() || !Sip::getNotifyData(failure.getConstRef(), data)) {
      Assertion::report("Sip::getNotifyData(in_failType, notifyData)", sipLegLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    // Body and Subscription-State come from the same lookup, so the status told to the peer and
    // the state of its subscription agree.
    notify->setBody(data.sipfrag.data(), "message/sipfrag;version=2.0", static_cast<unsigned>(data.sipfrag.size()));
    // A REFER creates a subscription to the "refer" event, and the peer matches the NOTIFY to it
    // by this header.
    notify->addHeader(new KvSipEventHeader("refer"), false);
    notify->addHeader(new KvSipUnknownHeader("Subscription-State", data.subscriptionState.c_str()), false);
    dialog->notify(KvHandle<KvSipNotifyMessage>(notify));
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipLegLogger(), "SipLeg::sendNotify : Kv Exception occured: " << exception->getMessageText());
    return false;
  }
}

// Returns an empty handle on failure, which callers must check before adding the header. The time
// is in UTC because a SIP date must be given in GMT.
KvHandle<KvSipDateHeader> SipLeg::createDateHeader() {
  TraceScope scope(sipLegLogger(), "SipLeg::createDateHeader");
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // The variant that fills the caller's structure, since gmtime's shared result could be
  // overwritten by another thread.
  gmtime_r(&now, &utc);
  std::array<char, 1024> text{};
  // strftime returns 0 when the text does not fit, and the buffer contents are then unspecified,
  // so they must not be used.
  if (std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc) == 0) {
    QUORVEL_WARN(sipLegLogger(), "Failed to create SIP Date header because strftime failed");
    return {};
  }
  try {
    return new KvSipDateHeader(text.data());
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_WARN(sipLegLogger(), "Failed to create SIP Date header because " << exception->getMessageText());
    return {};
  }
}

// The reverse of sendInfoMsg: the same names come out that it takes in. Only headers unknown to
// the stack are listed, besides the body and its type. The caller owns the returned vector, which
// is empty for a request with neither; null means a nil request or a stack exception.
std::vector<Parameter>* SipInfoMsgContent::getNewInfoMsgContent(const KvHandle<KvSipRequest>& request) {
  TraceScope scope(sipInfoMsgContentLogger(), "getNewInfoMsgContent()");
  if (request.isNil()) {
    Assertion::report("in_hRequest.isNil() != true", sipInfoMsgContentLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  // Held by a unique_ptr until the end, so a vector filled halfway is freed if the stack throws.
  auto content = std::make_unique<std::vector<Parameter>>();
  const auto add = [&](const char* name, const std::string& value) {
    Parameter parameter;
    parameter.setName(name);
    parameter.setValue(ParameterValue(value));
    content->push_back(parameter);
  };
  try {
    for (const KvSipHeader* header = request->getHeaderByID(UNKNOWN_HEADER).get(); header != nullptr;
         header = header->getNext()) {
      if (const auto* unknown = dynamic_cast<const KvSipUnknownHeader*>(header)) {
        add(unknown->getToken(), unknown->getValue());
      }
    }
    if (request->hasBody()) {
      const KvHandle<KvSipContentTypeHeader> type = request->getContentTypeHeader();
      // Reported only along with a body, and left out when the request names no type; sendInfoMsg
      // would then fall back to text/plain.
      if (!type.isNil()) add("Content-Type", type->getMediaType().c_str());
      std::ostringstream body;
      MySipUtils::serializeSipMsgBody(body, request->getBody(), request->getBodyLength());
      add("body", body.str());
    }
    return content.release();
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(sipInfoMsgContentLogger(), "Exception occured: " << exception->getMessageText());
    return nullptr;
  }
}

}  // namespace Quorvel
