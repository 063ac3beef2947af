// The library's one initialiser: registers its header, message and URI
// classes while it loads. The registries are made on first use, so the
// order in which libraries and source files initialise does not matter.
#include "KvSipAcceptEncodingHeader.h"
#include "KvSipAcceptHeader.h"
#include "KvSipAcceptLanguageHeader.h"
#include "KvSipAckMessage.h"
#include "KvSipAlertInfoHeader.h"
#include "KvSipAllowEventsHeader.h"
#include "KvSipAllowHeader.h"
#include "KvSipAuthenticationInfoHeader.h"
#include "KvSipAuthorizationHeader.h"
#include "KvSipByeMessage.h"
#include "KvSipCCDiversionHeader.h"
#include "KvSipCSeqHeader.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCancelMessage.h"
#include "KvSipContactHeader.h"
#include "KvSipContentDispositionHeader.h"
#include "KvSipContentEncodingHeader.h"
#include "KvSipContentLengthHeader.h"
#include "KvSipContentTypeHeader.h"
#include "KvSipDateHeader.h"
#include "KvSipErrorInfoHeader.h"
#include "KvSipEventHeader.h"
#include "KvSipExpiresHeader.h"
#include "KvSipFromHeader.h"
#include "KvSipInReplyToHeader.h"
#include "KvSipInfoMessage.h"
#include "KvSipInviteMessage.h"
#include "KvSipMIMEVersionHeader.h"
#include "KvSipMaxForwardsHeader.h"
#include "KvSipMessageMessage.h"
#include "KvSipMinExpiresHeader.h"
#include "KvSipMinSEHeader.h"
#include "KvSipNotifyMessage.h"
#include "KvSipOptionsMessage.h"
#include "KvSipOrganizationHeader.h"
#include "KvSipPrackMessage.h"
#include "KvSipPriorityHeader.h"
#include "KvSipProxyAuthenticateHeader.h"
#include "KvSipProxyAuthorizationHeader.h"
#include "KvSipProxyRequireHeader.h"
#include "KvSipRAckHeader.h"
#include "KvSipRSeqHeader.h"
#include "KvSipRecordRouteHeader.h"
#include "KvSipReferMessage.h"
#include "KvSipReferToHeader.h"
#include "KvSipReferredByHeader.h"
#include "KvSipRegisterMessage.h"
#include "KvSipReplacesHeader.h"
#include "KvSipRequireHeader.h"
#include "KvSipResponse.h"
#include "KvSipResponseKeyHeader.h"
#include "KvSipRetryAfterHeader.h"
#include "KvSipRouteHeader.h"
#include "KvSipServerHeader.h"
#include "KvSipSessionExpiresHeader.h"
#include "KvSipSessionHeader.h"
#include "KvSipSubjectHeader.h"
#include "KvSipSubscribeMessage.h"
#include "KvSipSupportedHeader.h"
#include "KvSipTimestampHeader.h"
#include "KvSipToHeader.h"
#include "KvSipURL.h"
#include "KvSipUnsupportedHeader.h"
#include "KvSipUserAgentHeader.h"
#include "KvSipViaHeader.h"
#include "KvSipWWWAuthenticateHeader.h"
#include "KvSipWarningHeader.h"
#include "KvTelURL.h"

namespace {

// Returns the new object as a KvURI*, so that this function and makeTelURL have the one type that
// KvURI::sAddConstructor is given. The object comes from a plain new, so whoever calls the
// function takes it over.
KvURI* makeSipURL() { return new KvSipURL(); }
KvURI* makeTelURL() { return new KvTelURL(); }

// Under the full name and, where the class has one, the compact name.
template <class Header>
void registerHeader() {
  // Passes the address of the factory and makes no header here. For KvSipMinExpiresHeader this
  // ties "Min-Expires" to a function that returns a header with the value 0.
  KvSipHeader::sAddConstructor(Header::sToken, &Header::sCreate);
  // Decided at compile time for each class: without a sCompactToken the branch is dropped, so such
  // a class needs no dummy member. A private or misspelt sCompactToken also makes the test false
  // without a compile error, and the compact name would then simply not be registered.
  if constexpr (requires { Header::sCompactToken; }) {
    // The same factory serves both names, so a header made under the compact name is of the same
    // class as one made under the full name.
    KvSipHeader::sAddConstructor(Header::sCompactToken, &Header::sCreate);
  }
}

// Under the start-line token: the method, or "SIP" for responses.
template <class... Message>
void registerMessages() {
  (KvSipMessage::sAddConstructor(Message::sMethodName, &Message::sCreate), ...);
}

// Runs once, from the initialiser of fs_bRegistered below. A new class needs both its include and
// an entry here, or this function registers no factory for it. Token arrays set from string
// literals, as "Min-Expires" is, are constant-initialised, so they can be read here even if the
// dynamic initialisers of their own source file have not run yet.
bool registerKvSipObjectClasses() {
  // Each class named in these calls must have an accessible static sToken and sCreate; if one is
  // lacking, the build fails at registerHeader and not at run time.
  registerHeader<KvSipFromHeader>();
  registerHeader<KvSipToHeader>();
  registerHeader<KvSipCCDiversionHeader>();
  registerHeader<KvSipContactHeader>();
  registerHeader<KvSipRecordRouteHeader>();
  registerHeader<KvSipReferToHeader>();
  registerHeader<KvSipReferredByHeader>();
  registerHeader<KvSipReplacesHeader>();
  registerHeader<KvSipRouteHeader>();
  registerHeader<KvSipAlertInfoHeader>();
  registerHeader<KvSipAuthenticationInfoHeader>();
  registerHeader<KvSipAuthorizationHeader>();
  registerHeader<KvSipErrorInfoHeader>();
  registerHeader<KvSipInReplyToHeader>();
  registerHeader<KvSipOrganizationHeader>();
  registerHeader<KvSipProxyAuthenticateHeader>();
  registerHeader<KvSipProxyAuthorizationHeader>();
  registerHeader<KvSipResponseKeyHeader>();
  registerHeader<KvSipServerHeader>();
  registerHeader<KvSipSubjectHeader>();
  registerHeader<KvSipTimestampHeader>();
  registerHeader<KvSipUserAgentHeader>();
  registerHeader<KvSipWWWAuthenticateHeader>();
  registerHeader<KvSipWarningHeader>();
  registerHeader<KvSipViaHeader>();
  registerHeader<KvSipCallIdHeader>();
  registerHeader<KvSipCSeqHeader>();
  registerHeader<KvSipMaxForwardsHeader>();
  registerHeader<KvSipRSeqHeader>();
  registerHeader<KvSipRAckHeader>();
  registerHeader<KvSipAllowHeader>();
  registerHeader<KvSipAllowEventsHeader>();
  registerHeader<KvSipRequireHeader>();
  registerHeader<KvSipProxyRequireHeader>();
  registerHeader<KvSipSupportedHeader>();
  registerHeader<KvSipUnsupportedHeader>();
  registerHeader<KvSipContentEncodingHeader>();
  registerHeader<KvSipAcceptEncodingHeader>();
  registerHeader<KvSipAcceptLanguageHeader>();
  registerHeader<KvSipAcceptHeader>();
  registerHeader<KvSipContentTypeHeader>();
  registerHeader<KvSipContentDispositionHeader>();
  registerHeader<KvSipEventHeader>();
  registerHeader<KvSipContentLengthHeader>();
  registerHeader<KvSipMIMEVersionHeader>();
  registerHeader<KvSipExpiresHeader>();
  registerHeader<KvSipMinExpiresHeader>();
  registerHeader<KvSipMinSEHeader>();
  registerHeader<KvSipSessionExpiresHeader>();
  registerHeader<KvSipRetryAfterHeader>();
  registerHeader<KvSipDateHeader>();
  registerHeader<KvSipPriorityHeader>();
  registerHeader<KvSipSessionHeader>();
  // The URI classes use the two functions above instead of registerHeader, because they go into
  // KvURI's registry and not into the one for headers.
  KvURI::sAddConstructor(KvSipURL::sToken, &makeSipURL);
  KvURI::sAddConstructor(KvTelURL::sToken, &makeTelURL);
  // The fold expands to one sAddConstructor call per class, from left to right: KvSipAckMessage
  // first, KvSipSubscribeMessage last. Each class needs sMethodName and sCreate, KvSipResponse
  // included, although it is no request.
  registerMessages<KvSipAckMessage, KvSipByeMessage, KvSipCancelMessage, KvSipInfoMessage, KvSipInviteMessage,
                   KvSipMessageMessage, KvSipNotifyMessage, KvSipOptionsMessage, KvSipPrackMessage, KvSipReferMessage,
                   KvSipRegisterMessage, KvSipResponse, KvSipSubscribeMessage>();
  // The result carries no information; it exists so that the call can initialise a constant.
  return true;
}

// Initialising this constant is what runs the registration during loading. Nothing reads it, hence
// maybe_unused, but without it none of the calls above would happen. All names in this source file
// have internal linkage, so a linker that takes objects from a static library on demand finds no
// symbol here to ask for; such a build has to include the object explicitly.
[[maybe_unused]] const bool fs_bRegistered = registerKvSipObjectClasses();

}  // namespace
