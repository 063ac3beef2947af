#include "OutSipLeg.h"

#include <strings.h>

#include <charconv>
#include <memory>
#include <sstream>

#include <net/HostInfo.h>
#include <quorvel/Assertion>
#include <quorvel/Exception>
#include <quorvel/ParameterTrie>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSipAckMessage.h"
#include "KvSipAllowHeader.h"
#include "KvSipDialog.h"
#include "KvSipExpiresHeader.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipNameAddress.h"
#include "KvSipSupportedHeader.h"
#include "KvSipTag.h"
#include "KvSipTransactionManager.h"
#include "KvSipUnknownHeader.h"
#include "KvSipViaHeader.h"
#include "KvSocketImpl.h"
#include "KvText.h"
#include "SipCallTask.h"
#include "KvWritten.h"
#include "MySipUtils.h"
#include "SipRedirection.h"
#include "SipStack.h"
#include "UnknownRequest.h"
#include "sip/Sip.h"

QUORVEL_FILE_LOGGER(outSipLegLogger, "quorvel.voip.OutSipLeg")
QUORVEL_FILE_LOGGER(voipCdrLogger, "quorvel.cdr.voip")

namespace Quorvel {
namespace {

// Read before the stack applies its configured timer C, as peers expect a
// fixed value.
const unsigned kOutInviteExpires = KvSipTransactionManager::m_TimerC / 1000 - 1;

constexpr const char* kOutSdpType = "application/sdp";

std::string textOf(const std::string& name, const CallLegInfo& legInfo, bool& present) {
  std::string value;
  present = legInfo.getStringParameter(name.c_str(), value);
  return value;
}

// Outside text may become a header line only as one token name and a
// one-line value.
bool acceptableOutsideHeader(const char* where, const std::string& name, const std::string& value) {
  if (SipLeg::isSipToken(name) && value.find_first_of("\r\n") == std::string::npos) return true;
  QUORVEL_WARN(outSipLegLogger(), where << " : header " << name << " skipped: not a header name or a one-line value");
  return false;
}

// What a 3xx must not set through a Contact's header part: the call's
// identity and the path of its requests.
bool steersCall(const char* name) {
  static constexpr const char* kSkipped[] = {"From", "Call-ID", "CSeq", "Via", "Record-Route", "To", "Route"};
  for (const char* skipped : kSkipped) {
    if (::strcasecmp(name, skipped) == 0) return true;
  }
  return false;
}

// A call through the gateway is one hop of its INVITE: the routed INVITE
// carries the inbound INVITE's Max-Forwards less one, so that a route
// leading back to the gateway ends with 483 instead of looping. An out leg
// of no SIP call keeps the stack's default.
void forwardHops(const CallLegInfo& legInfo, KvSipMessage& invite) {
  bool present = false;
  const std::string text = textOf("sip.in.header.Max-Forwards", legInfo, present);
  unsigned hops = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hops);
  if (!present || error != std::errc() || end != text.data() + text.size()) return;
  invite.removeHeader(KvSipMaxForwardsHeader::sToken);
  invite.addHeader(new KvSipMaxForwardsHeader(hops == 0 ? 0 : hops - 1), false);
}

}  // namespace

template <class Step>
bool OutSipLeg::guardedStep(Step&& step) {
  try {
    return step();
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
  } catch (const Exception& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception);
  }
  return false;
}

OutSipLeg::OutSipLeg(VoipEndpointFactory& factory, const TSHandle<ROConfiguration>& config, SipCallTask* netIf)
    : SipLeg(factory, config), m_pNetIf(netIf), m_cdrLogger(voipCdrLogger()) {
  useLogger(outSipLegLogger());
}

OutSipLeg::~OutSipLeg() {
  // The call goes first: its dialogs may still reach the leg's media.
  m_hOutCall = KvHandle<KvSipOutgoingCall>();
}

bool OutSipLeg::invite(const char* machineId, const CallInfo& callInfo, const char* callId, CallLogger* callLogger) {
  TraceScope scope(getLogger(), "OutSipLeg::invite");
  std::unique_ptr<CallLogger> logger(callLogger);
  if (callInfo.getNumLeg() == 0) {
    Assertion::report("in_callInfo.getNumLeg() > 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const CallLegInfo& legInfo = callInfo.getCurrentLegInfo();
  QUORVEL_DEBUG(getLogger(), "OutSipLeg::invite : legInfo = " << legInfo);
  setInitialInviteMsg(KvHandle<KvSipInviteMessage>());
  bool present = false;
  const std::string requestUri = textOf("sip.out.requestUri", legInfo, present);
  bool built = false;
  if (present) {
    built = createInviteMsgFromRequestUri(requestUri, legInfo, callId);
  } else if (textOf("sip.out.redirect.Contact", legInfo, present), present) {
    built = createInviteMsgFromRedirection(legInfo);
  } else {
    QUORVEL_ERROR(getLogger(), "Either sip.out.requestUri or sip.out.redirect.Contactmust be set by rules that route "
                               "to the sip interface");
  }
  if (!built) return false;
  const KvHandle<KvSipInviteMessage> invite = getInitialInviteMsg();
  if (invite.isNil()) {
    Assertion::report("! getInitialInviteMsg().isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return guardedStep([&] {
    const KvHandle<KvSipFromHeader> from = invite->getFromHeader();
    if (from.isNil()) {
      QUORVEL_ERROR(getLogger(), "invalid INVITE message, no From header");
      return false;
    }
    const KvHandle<KvSipToHeader> to = invite->getToHeader();
    if (to.isNil()) {
      QUORVEL_ERROR(getLogger(), "invalid INVITE message, no To header");
      return false;
    }
    if (const auto* parameters = dynamic_cast<const ParameterTrie*>(&legInfo.getConfiguration())) {
      addCustomHeaders(*parameters, *invite);
    }
    forwardHops(legInfo, *invite);
    const KvHandle<KvSipDateHeader> date = createDateHeader();
    if (!date.isNil()) {
      invite->removeHeader(KvSipDateHeader::sToken);
      invite->addHeader(KvHandle<KvSipHeader>(date), false);
    }
    KvSipOutgoingCallinterface* user = m_pNetIf != nullptr ? m_pNetIf->newSipOutgoingCallinterface(machineId) : nullptr;
    if (user == nullptr) {
      QUORVEL_ERROR(getLogger(), "Exception occured: NIL handle to Outgoing Call Interface");
      return false;
    }
    m_hOutCall = KvSipOutgoingCall::sCall(invite, user, std::move(logger));
    return true;
  });
}

template <class Header>
KvHandle<Header> OutSipLeg::addressHeaderOf(const CallLegInfo& legInfo, const std::string& prefix, const char* kind,
                                            bool (*valid)(const char*), const std::string& fallback,
                                            std::string& uri) const {
  bool present = false;
  uri = textOf(prefix + ".uri", legInfo, present);
  if (!present) {
    uri = fallback;
  } else if (!valid(uri.c_str())) {
    QUORVEL_ERROR(getLogger(), "The value for " << prefix << ".uri --> " << uri << " <-- is not valid for a sip "
                                                << kind << " header.");
    return {};
  }
  return new Header(new KvSipNameAddress(textOf(prefix + ".displayName", legInfo, present).c_str(),
                                         KvHandle<KvURI>(new KvSipURL(uri.c_str()))),
                    KvHandle<KvParameters>());
}

bool OutSipLeg::createInviteMsgFromRequestUri(const std::string& requestUri, const CallLegInfo& legInfo,
                                              const char* callId) {
  TraceScope scope(getLogger(), "OutSipLeg::createInviteMsgFromRequestUri");
  return guardedStep([&] {
    if (!MySipUtils::sIsValidRequestURI(requestUri.c_str())) {
      QUORVEL_ERROR(getLogger(), "The value for sip.out.requestUri --> "
                                     << requestUri << " <-- is invalid. You MUST provide a valid sip URI"
                                     << " (including the sip: prefix).");
      return false;
    }
    const KvHandle<KvSipURL> url = new KvSipURL(requestUri.c_str());
    bool present = false;
    const std::string transportText = textOf("sip.out.transport", legInfo, present);
    Sip::Transport transport = Sip::UDP;
    if (present) {
      const Fallible<Sip::Transport> parsed = Sip::parseTransportString(transportText.c_str());
      if (!parsed.valid()) {
        QUORVEL_WARN(getLogger(),
                     transportText << " : invalid sip transport. Valid values are udp or tcp. Using the default (udp)");
      } else if (parsed.getValue() != Sip::UDP) {
        transport = Sip::TCP;
      }
    }
    url->setTransportParam(transport == Sip::TCP ? KvSocketImpl::KV_TCP : KvSocketImpl::UDP);
    if (!selectListenAddressPortFromRequestURL(url)) return false;

    std::string toUri;
    const KvHandle<KvSipToHeader> to =
        addressHeaderOf<KvSipToHeader>(legInfo, "sip.out.to", "To", &MySipUtils::sIsValidToHeader, requestUri, toUri);
    if (to.isNil()) return false;
    // No calling number: the anonymous From of RFC 3323, which nothing
    // later takes for a host to reach.
    std::string fromUri;
    const KvHandle<KvSipFromHeader> from =
        addressHeaderOf<KvSipFromHeader>(legInfo, "sip.out.from", "From", &MySipUtils::sIsValidFromHeader,
                                         "sip:anonymous@anonymous.invalid", fromUri);
    if (from.isNil()) return false;
    const KvSipTag tag(("qvrl-callid-" + std::string(callId != nullptr ? callId : "") + "kv").c_str());
    from->setTag(tag);

    m_cdrLogger.callStart(callId != nullptr ? callId : "");
    QUORVEL_INFO(m_cdrLogger, "OUT From Header= " << fromUri);
    QUORVEL_INFO(m_cdrLogger, "OUT To Header= " << toUri);

    setInitialInviteMsg(createInviteMsg(url, to, from));
    if (getInitialInviteMsg().isNil()) {
      QUORVEL_ERROR(getLogger(), "Could not create the invite message.");
      return false;
    }
    return true;
  });
}

KvHandle<KvSipInviteMessage> OutSipLeg::createInviteMsg(const KvHandle<KvSipURL>& requestUri,
                                                        const KvHandle<KvSipToHeader>& to,
                                                        const KvHandle<KvSipFromHeader>& from) {
  TraceScope scope(getLogger(), "OutSipLeg::createInviteMsg");
  try {
    const KvHandle<KvSipInviteMessage> invite = new KvSipInviteMessage(
        KvHandle<KvURI>(requestUri), from, to, m_hContact, nullptr, 0, nullptr, nullptr, 0);
    invite->setUseLocalOutboundProxy(true);
    invite->addHeader(new KvSipExpiresHeader(kOutInviteExpires), false);
    invite->addHeader(new KvSipAllowHeader(UnknownRequestNoT::ALLOW), false);
    invite->addHeader(new KvSipSupportedHeader("replaces"), false);
    invite->addHeader(newUserAgentHeader(), false);
    QUORVEL_DEBUG(getLogger(), "OutSipLeg::createInviteMsg : headers added");
    if (!setMessageSdpOffer(*invite)) return {};
    return invite;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
  }
  return {};
}

bool OutSipLeg::setMessageSdpOffer(KvSipMessage& message) {
  if (m_hContact.isNil()) {
    Assertion::report("! m_listenPort.m_hContact.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  getMedia().setUserAgentIPAddress(m_listenPort.getAddress());
  std::string text;
  if (!getMedia().generateSdpOffer(getConfig(), text)) {
    QUORVEL_ERROR(getLogger(), "Error getting the SDP offer");
    return false;
  }
  message.setBody(text.data(), kOutSdpType, static_cast<unsigned>(text.size()));
  return true;
}

bool OutSipLeg::selectListenAddressPortFromRequestURL(const KvHandle<KvSipURL>& requestUri) {
  TraceScope scope(getLogger(), "OutSipLeg::selectListenAddressPortFromRequestURL");
  SipStack* stack = SipStack::instance();
  KvInetAddress nextHop;
  if (stack->localOutboundProxySet()) {
    const KvSipURL proxy(stack->getLocalOutboundProxy());
    if (!resolveIPAddress(proxy.getHost().c_str(), getNameResolutionTimeoutMs(), nextHop)) {
      QUORVEL_WARN(getLogger(), "Could not resolve outbound proxy  host \""
                                    << stack->getLocalOutboundProxy()
                                    << "\" to an IP Address. The quorvel.sip.getHostByNameTimeoutMs parameter value "
                                       "can be increased if the host name is valid and the timeout is due to network "
                                       "delay.");
      return false;
    }
  } else {
    const char* host = kvText(requestUri->getHost().c_str());
    if (!resolveIPAddress(host, getNameResolutionTimeoutMs(), nextHop)) {
      QUORVEL_WARN(getLogger(), "Could not resolve request URI host \""
                                    << host
                                    << "\" to an IP Address. The quorvel.sip.getHostByNameTimeoutMs parameter value "
                                       "can be increased if the host name is valid and the timeout is due to network "
                                       "delay.");
      return false;
    }
  }
  const Fallible<Sip::Transport> converted = KvSocketImpl::convertTransport(requestUri->getTransportParam());
  const Sip::Transport transport = converted.valid() ? converted.getValue() : Sip::UDP;
  const std::string destination = kvText(nextHop.getHostAddress());
  Net::Interface found;
  if (!Net::Interface::getForDestination(destination, found)) {
    QUORVEL_ERROR(getLogger(), "Can not find an interface to reach " << destination);
    return false;
  }
  const std::string& local = found.getIPAdress();
  QUORVEL_DEBUG(outSipLegLogger(), "OutSipLeg::selectListenAddressPortFromRequestURL : Looking for SIP listen port to "
                                   "use to reach "
                                       << local << " via " << Sip::getTransportString(transport));
  if (!takeListenPoint(transport, local)) {
    QUORVEL_ERROR(getLogger(), "failed to find a listen port with transport "
                                   << Sip::getTransportString(transport)
                                   << " to send an INVITE. The sip.out.transport routing rule parameter can be used to "
                                      "configure the transport to use (udp/tcp");
    return false;
  }
  return true;
}

void OutSipLeg::addCustomHeaders(const ParameterTrie& parameters, KvSipInviteMessage& invite) {
  QUORVEL_DEBUG(outSipLegLogger(), "OutSipLeg::addCustomHeaders : input trie : " << parameters);
  const ParameterTrie::TrieType* headers = parameters.fastFind("sip.out.header");
  if (headers == nullptr) return;
  for (auto edge = headers->edge_begin(); edge != headers->edge_end(); ++edge) {
    if (!edge.child()->data().defined()) continue;
    const std::string name = edge.key();
    const char* text = edge.child()->data();
    const std::string value = text != nullptr ? text : "";
    QUORVEL_DEBUG(outSipLegLogger(), "Custom Header: " << name << " Value: " << value);
    if (!acceptableOutsideHeader("OutSipLeg::addCustomHeaders", name, value)) continue;
    invite.addHeader(new KvSipUnknownHeader(name.c_str(), value.c_str()), false);
  }
}

bool OutSipLeg::createInviteMsgFromRedirection(const CallLegInfo& legInfo) {
  TraceScope scope(getLogger(), "OutSipLeg::createInviteMsgFromRedirection");
  const auto* redirection = dynamic_cast<const SipRedirectionLegInfo*>(&legInfo);
  if (redirection == nullptr) {
    Assertion::report("dynamic_cast<const SipRedirectionLegInfo*>(&in_legInfo) != 0", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return false;
  }
  const SipRedirectionTargetDataPtr& targetData = redirection->getTargetData();
  if (targetData.isNull()) {
    Assertion::report("! pTargetData.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const KvHandle<KvSipInviteMessage> original = targetData->m_hInviteMsg;
  if (original.isNil()) {
    Assertion::report("! hOrigInvite.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    const KvHandle<KvSipInviteMessage> invite(static_cast<KvSipInviteMessage*>(original->clone()));
    setInitialInviteMsg(invite);
    const KvHandle<KvSipContactHeader> contact = redirection->getContact();
    if (contact.isNil()) {
      Assertion::report("! hContactHdr.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    const KvHandle<KvSipURL> url = contact->getURL();
    if (url.isNil()) {
      Assertion::report("! hContactUrl.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    if (!formRequestFromURI(url, KvHandle<KvSipRequest>(invite))) return false;
    invite->setConnectionAddress(KvInetAddress());
    const KvHandle<KvSipViaHeader> via = invite->getViaHeader();
    if (via.isNil()) {
      Assertion::report("! hViaHeader.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
      return false;
    }
    via->setBranchRFC3261();
    if (!selectListenAddressPortFromRequestURL(invite->getURL())) return false;
    if (!setMessageSdpOffer(*invite)) return false;
    QUORVEL_DEBUG(getLogger(), "Original SIP INVITE msg :\n" << kvWritten(*original));
    QUORVEL_DEBUG(getLogger(), "Redirected SIP INVITE msg :\n" << kvWritten(*invite));
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
  }
  return false;
}

bool OutSipLeg::formRequestFromURI(KvHandle<KvSipURL> url, const KvHandle<KvSipRequest>& request) const {
  if (url.isNil() || request.isNil()) return false;
  const KvHandle<KvSipURL> target(static_cast<KvSipURL*>(url->clone()));
  target->clearHeaders();
  if (target->getParameters()->isPresent("method")) {
    const KvString method = target->getMethodParam();
    const std::string value = kvText(method.c_str());
    target->removeParameter("method");
    if (value != "INVITE") {
      QUORVEL_WARN(getLogger(), "Received a redirection request with a Contact header that has an unsupported method : "
                                    << value << ". Only INVITE is supported");
      return false;
    }
  }
  const KvHandle<KvParameters> headers = url->getHeaders();
  std::vector<std::pair<std::string, std::string>> entries;
  for (ParIterator entry(headers.get()); entry; entry.next()) entries.emplace_back(entry.key(), entry.value());
  for (const auto& [name, value] : entries) {
    if (::strcasecmp(name.c_str(), "To") != 0) continue;
    try {
      const KvHandle<KvSipHeader> to = new KvSipToHeader(value.c_str());
      while (request->removeHeader(KvSipToHeader::sToken)) {
      }
      request->addHeader(to, false);
    } catch (const KvHandle<KvException>&) {
      QUORVEL_ERROR(getLogger(), "failed to create To header from " << value);
      return false;
    }
    break;
  }
  request->setURI(KvHandle<KvURI>(target));
  for (const auto& [name, value] : entries) {
    if (steersCall(name.c_str())) continue;
    if (!acceptableOutsideHeader("OutSipLeg::formRequestFromURI", name, value)) continue;
    if (::strcasecmp(name.c_str(), "Contact") == 0) {
      try {
        request->addHeader(new KvSipContactHeader(value.c_str()), false);
      } catch (const KvHandle<KvException>&) {
        QUORVEL_ERROR(getLogger(), "failed to create Contact header from " << value);
        return false;
      }
    } else {
      request->addHeader(new KvSipUnknownHeader(name.c_str(), value.c_str()), false);
    }
  }
  return true;
}

bool OutSipLeg::validateSdpInResponse(const KvHandle<KvSipResponse>& response) {
  TraceScope scope(getLogger(), "OutSipLeg::validateSdpInResponse");
  if (response.isNil() || !response->hasBody()) return false;
  const KvString type = response->getBodyType();
  if (type.c_str() == nullptr || ::strcasecmp(type.c_str(), kOutSdpType) != 0) return false;
  return getMedia().setSdpAnswer(KvHandle<KvSipMessage>(response));
}

bool OutSipLeg::send2XXAck(const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipResponse>& response) {
  TraceScope scope(getLogger(), "OutSipLeg::send2XXAck");
  if (dialog.isNil()) {
    Assertion::report("!hDialog.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (response.isNil()) {
    Assertion::report("!hResponse.isNil()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  if (response->getStatusCode() / 100 != 2) {
    Assertion::report("Sip::isSuccessResponse(hResponse->getStatusCode())", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    dialog->ack(KvHandle<KvSipAckMessage>());
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "OutSipLeg::sendAck Exception occured: " << exception->getMessageText());
  }
  return false;
}

bool OutSipLeg::hangup() {
  TraceScope scope(getLogger(), "OutSipLeg::hangup");
  if (m_hOutCall.isNil()) {
    QUORVEL_DEBUG(getLogger(), "OutSipLeg::hangup : no outgoing call");
    return false;
  }
  try {
    m_hOutCall->hangup();
    m_cdrLogger.callEnd();
    return true;
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(),
                  "Failed to hangup SIP outbound call. Exception occured : " << exception->getMessageText());
  }
  return false;
}

template <class Send>
bool OutSipLeg::onFirstDialog(const char* operation, Send&& send) {
  TraceScope scope(getLogger(), operation);
  if (m_hOutCall.isNil()) {
    QUORVEL_DEBUG(getLogger(), operation << " : no outgoing call");
    return false;
  }
  m_hOutCall->lockDialogList();
  bool sent = false;
  try {
    const KvSipOutgoingCall::DialogList dialogs = m_hOutCall->getDialog();
    if (dialogs.empty()) {
      QUORVEL_DEBUG(getLogger(), operation << " : the call holds no dialog");
    } else {
      sent = send(dialogs.front());
    }
  } catch (const KvHandle<KvException>& exception) {
    QUORVEL_ERROR(getLogger(), "Exception occured: " << exception->getMessageText());
    sent = false;
  }
  m_hOutCall->unlockDialogList();
  return sent;
}

bool OutSipLeg::sendNotify(ConnectionFailureType failure) {
  return onFirstDialog("OutSipLeg::sendNotify", [&](const KvHandle<KvSipDialog>& dialog) {
    return SipLeg::sendNotify(dialog, Fallible<unsigned>(), Fallible<ConnectionFailureType>(failure));
  });
}

bool OutSipLeg::sendNotify(unsigned statusCode) {
  return onFirstDialog("OutSipLeg::sendNotify", [&](const KvHandle<KvSipDialog>& dialog) {
    return SipLeg::sendNotify(dialog, Fallible<unsigned>(statusCode), Fallible<ConnectionFailureType>());
  });
}

bool OutSipLeg::sendInfoMsg(const std::vector<Parameter>& parameters) {
  return onFirstDialog("OutSipLeg::sendInfoMsg", [&](const KvHandle<KvSipDialog>& dialog) {
    return SipLeg::sendInfoMsg(dialog, parameters);
  });
}

}  // namespace Quorvel
