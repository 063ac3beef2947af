/*
 * Keeps the SDP state of one call leg and turns it into offers and answers. A received body is
 * parsed into a remote message and a list of remote stream descriptions; the local streams are set
 * from outside, and either generator writes them out as text. An answer needs the remote offer
 * stored first and one local entry for each remote one. Both generators draw their origin from the
 * same session id and version, so successive bodies of a leg carry a rising version. Stack
 * exceptions are caught here and become a false return.
 */
#include "Sdp.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <string>
#include <string_view>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KvSipMessageLoggers.h"
#include "KvSipStreamOutput.h"
#include "KvText.h"
#include "SdpLogger.h"
#include "SipBody.h"

namespace Quorvel {

namespace {

KvHandle<KvSdpConnectionField> connectionTo(const char* address) {
  return new KvSdpConnectionField("IN", "IP4", address);
}

}  // namespace

std::uint32_t Sdp::systemClock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

Sdp::Sdp(Clock clock) : m_clock(clock) { TraceScope scope(getSdpClassLogger(), "Sdp ctor"); }

Sdp::~Sdp() { TraceScope scope(getSdpClassLogger(), "Sdp dtor"); }

const LoggingIdLogger& Sdp::getSummaryLogger() {
  // Made on first use, since the logging id has to be added after construction. It is not deleted,
  // so it stays usable while other static objects are being destroyed.
  static const SdpLogger* const logger = [] {
    auto* made = new SdpLogger("quorvel.voip.Sdp.summary");
    made->addLoggingId("SDP :");
    return made;
  }();
  return *logger;
}

// True means either that the body was taken or that there was none to take; a caller that needs a
// remote SDP has to look at the stored one.
bool Sdp::initRemoteSdp(const KvHandle<KvSipMessage>& in_hMsg) {
  const Logger& logger = getSdpClassLogger();
  TraceScope scope(logger, "Sdp::parseSdp");
  if (in_hMsg.isNil()) {
    Assertion::report("!in_hMsg.isNil()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!isSdpBody(*in_hMsg)) {
    QUORVEL_DEBUG(logger, "No SDP present in message");
    return true;
  }
  // Read in place in the message's body, which the message keeps.
  const auto* body = static_cast<const char*>(in_hMsg->getBody());
  // The length is passed along, so the body needs no terminating zero, and a null body becomes an
  // empty text.
  const std::string_view text(body, body == nullptr ? 0 : in_hMsg->getBodyLength());
  QUORVEL_DEBUG(logger, "Parsing the following sdp:" << text);
  // Parsed into a fresh message, so an exception halfway leaves the previously stored remote SDP
  // untouched.
  KvHandle<KvSdpMsg> parsed(new KvSdpMsg);
  try {
    KvSdpText::Cursor read(text);
    parsed->parse(read);
  } catch (KvHandle<KvException>& exception) {
    // The peer's fault: what it sends never raises the alarm state.
    QUORVEL_WARN(KvSipMessageLoggers::malformed(), "Invalid SDP : " << text);
    QUORVEL_DEBUG(logger, "Exception occured: " << exception);
    return false;
  }
  // From here on the old message is replaced; the result is then that of reading its stream
  // descriptions.
  m_hRemoteSdpMsg = parsed;
  return m_vRemoteSdpInfo.initFrom(m_hRemoteSdpMsg);
}

bool Sdp::clearRemoteSdp() {
  TraceScope scope(getSdpClassLogger(), "Sdp::clearRemoteSdp");
  m_vRemoteSdpInfo.clear();
  m_hRemoteSdpMsg = nullptr;
  return true;
}

bool Sdp::isMediaKnown(const KvHandle<KvSdpMediaField>& media, RFC1890::PayloadTypeVector& payloadTypes) {
  payloadTypes.clear();
  // The comparison ignores case, so "Audio" passes, while "video" or "RTP/SAVP" returns false with
  // an empty list.
  if (::strcasecmp(kvText(media->getMediaType()), "audio") != 0 ||
      ::strcasecmp(kvText(media->getTransport()), "RTP/AVP") != 0) {
    return false;
  }
  const KvString formats = media->getMediaFormats();
  const char* next = kvText(formats.c_str());
  const char* const end = next + formats.length();
  for (;;) {
    while (next != end && std::isspace(static_cast<unsigned char>(*next)) != 0) ++next;
    // Tested after the blanks are skipped, so trailing blanks end the list instead of counting as
    // a parse error.
    if (next == end) break;
    unsigned payloadType = 0;
    const auto [stop, error] = std::from_chars(next, end, payloadType);
    // A number must end at a blank or at the end of the text. A bad or overflowing entry ends the
    // reading but keeps the types found so far: "0 8x 3" gives just 0 and still returns true,
    // while "0 8 101" gives 0 and 8.
    if (error != std::errc() || (stop != end && std::isspace(static_cast<unsigned char>(*stop)) == 0)) {
      QUORVEL_WARN(getSdpClassLogger(), "Some parse error in " << *media);
      break;
    }
    // Dynamic types (96 and up, telephone-event's among them) are not used.
    if (payloadType < 96) payloadTypes.push_back(payloadType);
    next = stop;
  }
  return !payloadTypes.empty();
}

KvHandle<KvSdpOriginField> Sdp::getOriginField(const char* userAgentIPAddress) {
  TraceScope scope(getSdpClassLogger(), "Sdp::getOriginField");
  // Both at zero means that no origin has been made yet. With a clock of 1000 the first body
  // carries id 1000 and version 1000, the second id 1000 and version 1001.
  if (m_uiSessionId == 0 && m_uiSessionVersion == 0) m_uiSessionId = m_uiSessionVersion = m_clock();
  KvHandle<KvSdpOriginField> origin(new KvSdpOriginField());
  origin->setUsername("Quorvel-Tech");
  origin->setSessionId(std::to_string(m_uiSessionId).c_str());
  origin->setSessionVersion(std::to_string(m_uiSessionVersion).c_str());
  origin->setNetworkType("IN");
  origin->setAddressType("IP4");
  origin->setAddress(userAgentIPAddress);
  QUORVEL_DEBUG(getSdpClassLogger(), "Quorvel-Tech " << m_uiSessionId << ' ' << m_uiSessionVersion << " IN IP4 "
                                                     << userAgentIPAddress);
  // Raised after the field is filled, so the member holds the version of the next body. A body
  // that is later given up has used its version all the same.
  ++m_uiSessionVersion;
  return origin;
}

KvHandle<KvSdpSessionNameField> Sdp::getSessionName() {
  TraceScope scope(getSdpClassLogger(), "Sdp::getSessionName");
  return new KvSdpSessionNameField("SIP Call");
}

KvHandle<KvSdpTimeDescription> Sdp::getTimeDesc() {
  TraceScope scope(getSdpClassLogger(), "Sdp::getTimeDesc");
  // A start and stop of 0 describe a session without time limits.
  return new KvSdpTimeDescription(new KvSdpTimeField("0", "0"), {});
}

// Connection and media are left empty for the caller to add. Each call uses up one origin version.
KvHandle<KvSdpMsg> Sdp::newDefaultSdp(const char* userAgentIPAddress) {
  return new KvSdpMsg(getOriginField(userAgentIPAddress), getSessionName(), KvHandle<KvSdpEmailField>(),
                      KvHandle<KvSdpConnectionField>(), getTimeDesc(), KvHandle<KvSdpMediaDescription>());
}

bool Sdp::generateSdpOffer(const char* userAgentIPAddress, std::ostream& out) {
  const Logger& logger = getSdpClassLogger();
  TraceScope scope(logger, "SdpInfoVector::generateSdpOffer");
  // Also what makes the front() below defined.
  if (m_vLocalSdpInfo.empty()) {
    Assertion::report("! m_vLocalSdpInfo.empty()", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    const KvHandle<KvSdpMsg> body = newDefaultSdp(userAgentIPAddress);
    // The session's connection address is that of the first stream alone.
    body->addField(connectionTo(m_vLocalSdpInfo.front()->getIPAddress()));
    for (const CountedObjPtr<LocalSdpInfo, ReferenceCount>& local : m_vLocalSdpInfo) {
      // Only streams that initLocalOffer prepared can be offered.
      const KvHandle<KvSdpMediaDescription> hMediaDesc = local->generateSection();
      if (hMediaDesc.isNil()) {
        Assertion::report("! hMediaDesc.isNil()", logger, QUORVEL_FILE, __LINE__);
        return false;
      }
      body->addDescription(hMediaDesc);
    }
    // Written only after each section has been made, so a missing section returns false with
    // nothing in the stream.
    out << *body;
    return true;
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_INFO(getSummaryLogger(), "Failed to create local SDP offer because an exception occurred : " << exception);
    return false;
  }
}

// Walks the remote offer and the local streams in step, giving one section for each offered one in
// the same order, as offer/answer requires. An unusable stream keeps its place too.
bool Sdp::generateSdpAnswer(const char* userAgentIPAddress, std::ostream& out) {
  const Logger& logger = getSdpClassLogger();
  TraceScope scope(logger, "Sdp::generateSdpAnswer");
  try {
    const KvHandle<KvSdpMsg> body = newDefaultSdp(userAgentIPAddress);
    if (m_hRemoteSdpMsg.isNil()) {
      Assertion::report("! m_hRemoteSdpMsg.isNil()", logger, QUORVEL_FILE, __LINE__);
      return false;
    }
    if (m_vLocalSdpInfo.size() != m_vRemoteSdpInfo.size()) {
      Assertion::report("m_vLocalSdpInfo.size() == m_vRemoteSdpInfo.size()", logger, QUORVEL_FILE, __LINE__);
      return false;
    }
    bool anyAccepted = false;
    auto itLocalSdpInfo = m_vLocalSdpInfo.begin();
    for (KvHandle<KvSdpMediaDescription> remote = m_hRemoteSdpMsg->getMediaDescription(); !remote.isNil();
         remote = remote->getNext(), ++itLocalSdpInfo) {
      // The sizes compared above come from the parsed list, but the loop follows the message's own
      // chain, so the iterator is checked again before it is dereferenced.
      if (itLocalSdpInfo == m_vLocalSdpInfo.end()) {
        Assertion::report("itLocalSdpInfo != m_vLocalSdpInfo.end()", logger, QUORVEL_FILE, __LINE__);
        return false;
      }
      if (remote->getMediaField().isNil()) {
        Assertion::report("! hMedia.isNil()", logger, QUORVEL_FILE, __LINE__);
        return false;
      }
      const LocalSdpInfo& local = **itLocalSdpInfo;
      // Only a usable stream contributes an address and counts as accepted. With one valid and one
      // invalid stream the answer has two sections and the result is true.
      if (local.isValid()) {
        body->addField(connectionTo(local.getIPAddress()));
        anyAccepted = true;
      }
      body->addDescription(local.generateSection());
    }
    out << *body;
    // The text is already in the stream at this point, so the caller has to go by the return value
    // and not by whether something was written.
    if (!anyAccepted) {
      QUORVEL_INFO(getSummaryLogger(), "Remote SDP offer is invalid because not a single media description is "
                                       "supported");
      Assertion::report("Invalid SDP offer in Sdp::generateSdpAnswer. isSdpOfferValid should be called to check "
                        "that before",
                        logger, QUORVEL_FILE, __LINE__);
      return false;
    }
    return true;
  } catch (KvHandle<KvException>& exception) {
    QUORVEL_ERROR(logger, "Exception occured: " << exception);
    return false;
  }
}

}  // namespace Quorvel
