/*
 * Runs the media side of one SIP call leg: it creates the endpoints, negotiates SDP and drives
 * each endpoint direction through configuring, starting and stopping. Position i stands for the
 * same stream in the endpoint list, the local SDP and the remote SDP. New endpoints are asked for
 * their capacity, and offers or answers can be handled once those have arrived. Starts and stops
 * are requests whose results come back later through relayMediaOpEvent, which updates the recorded
 * states and sends what had to wait. The started and on-hold checks read those states. stopAll is
 * final.
 */
#include "VoipMedia.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/ParameterTrie>
#include <quorvel/TraceScope>

#include "KvSipFromHeader.h"
#include "KvSipUnknownHeader.h"
#include "KvText.h"
#include "KvWritten.h"
#include "LocalSdpInfo.h"
#include "SipBody.h"

QUORVEL_FILE_LOGGER(voipMediaClassLogger, "quorvel.voip.VoipMedia")

namespace Quorvel {

namespace {

constexpr const char* kConfigureScope = "VoipMedia::configure with legInfo";
constexpr const char* kRelayScope = "VoipMedia::relayMediaOpEvent";
constexpr const char* kCheckScope = "VoipMedia::checkAllStarted";
constexpr const char* kRemoteCallIdMark = "qvrl-callid-";

const char* directionText(MediaEndpoint::Direction direction) {
  return direction == MediaEndpoint::RX_DIRECTION ? " in Rx direction." : " in Tx direction.";
}

// Entries that sort like numbers where they end in one: stream2 before stream10.
bool streamNameBefore(const std::string& left, const std::string& right) {
  // Length is compared before content, so the names are expected to share one prefix. The order
  // matters because it decides which endpoint gets which stream index, and with it the order of
  // the media descriptions in an offer.
  return left.size() != right.size() ? left.size() < right.size() : left < right;
}

// A recorder turns the value into a file name: nothing that could leave
// its folder or break a line.
bool isSafeOutputId(const std::string& value) {
  if (value.find('/') != std::string::npos || value.find('\\') != std::string::npos ||
      value.find("..") != std::string::npos) {
    return false;
  }
  // The cast keeps bytes from 0x80 up, such as those of UTF-8 text, from turning negative where
  // char is signed and then counting as control characters. An empty value passes and simply means
  // no identifier.
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// An RTP configuration in a log line.
struct ConfigText {
  // Holds a reference, so it is meant to live no longer than the log statement that creates it.
  const RtpMediaConfigData& config;
};
std::ostream& operator<<(std::ostream& os, const ConfigText& text) { return text.config.write(os); }

// Calls `visit(name, value)` for each header the stack keeps unmodelled.
template <class Visit>
void forEachExtensionHeader(const KvSipMessage& msg, Visit visit) {
  // The walk ends at the first nil handle, and a header that is not a KvSipUnknownHeader is
  // skipped. The texts passed to `visit` should be copied if they are needed after the call.
  for (KvHandle<KvSipHeader> header = msg.getHeaderByID(UNKNOWN_HEADER); !header.isNil(); header = header->getNext()) {
    const auto* unknown = dynamic_cast<const KvSipUnknownHeader*>(header.get());
    if (unknown != nullptr) visit(kvText(unknown->getToken()), kvText(unknown->getValue()));
  }
}

}  // namespace

VoipMedia::VoipMedia(VoipEndpointFactory& factory) : m_logger(voipMediaClassLogger()), m_endpointFactory(factory) {
  TraceScope scope(m_logger, "VoipMedia::VoipMedia");
}

VoipMedia::~VoipMedia() { TraceScope scope(m_logger, "VoipMedia::~VoipMedia"); }

// Must run before configure, since createEndpoint passes the call identifier and the machine
// stored here on to the factory. The identifier must not be null, because it is copied into a
// string.
bool VoipMedia::initialize(const char* callId, const VoipStateMachineNoT* machine) {
  TraceScope scope(m_logger, "VoipMedia::initialize");
  m_logger.clearLoggingIds();
  m_logger.logCallId(callId);
  m_pStateMachine = machine;
  m_strCallId = callId;
  return true;
}

// Creates one endpoint per usable entry under "media.rtp". A bad entry makes the result false but
// does not stop the loop, so streams may exist even after a failure.
bool VoipMedia::configure(const CallLegInfo& legInfo) {
  TraceScope scope(m_logger, kConfigureScope);
  const auto* parameters = dynamic_cast<const ParameterTrie*>(&legInfo.getConfiguration());
  const ParameterTrie::TrieType* pSubTrie = parameters != nullptr ? parameters->fastFind("media.rtp") : nullptr;
  if (pSubTrie == nullptr) {
    Assertion::report("pSubTrie != 0", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto edge = pSubTrie->edge_begin(); edge != pSubTrie->edge_end(); ++edge) {
    // An edge without a value of its own is just a branch of the trie and describes no stream.
    if (!edge.child()->data().defined()) continue;
    entries.emplace_back(edge.key(), static_cast<const char*>(edge.child()->data()));
  }
  // Sorted before any endpoint is created, because createEndpoint numbers the streams in the order
  // of its calls.
  std::sort(entries.begin(), entries.end(),
            [](const auto& left, const auto& right) { return streamNameBefore(left.first, right.first); });
  bool result = true;
  for (const auto& [name, value] : entries) {
    QUORVEL_DEBUG(m_logger, kConfigureScope << " : Stream : " << name << " Value: " << value);
    const Media::StreamMode mode = Media::parseMediaMode(value.c_str());
    if (mode == Media::UNKNOWN_MODE) {
      QUORVEL_ERROR(m_logger, "Unrecognized stream value in callInfo: " << value);
      result = false;
      // The skipped entry uses up no index: if stream1 has an unknown mode, stream0 becomes stream
      // 0 and stream2 becomes stream 1.
      continue;
    }
    bool redirect = false;
    legInfo.getBoolParameter(("media.rtp." + name + ".redirectReceive").c_str(), redirect);
    if (!createEndpoint(redirect, mode)) {
      QUORVEL_ERROR(m_logger, "Error creating media endpoint in voip");
      result = false;
    }
  }
  m_bCpaEnabled = false;
  std::string cpa;
  // CPA is on just for the word "true" in upper or lower case. A missing parameter or another
  // text, such as "1", leaves it off.
  if (legInfo.getStringParameter("sip.out.cpa.enabled", cpa)) m_bCpaEnabled = ::strcasecmp(cpa.c_str(), "true") == 0;
  QUORVEL_DEBUG(m_logger, kConfigureScope << " : CPA " << (m_bCpaEnabled ? "" : "NOT ") << "enabled for this leg");
  configureRecordingFromHeaders(legInfo);
  return result;
}

bool VoipMedia::createEndpoint(bool redirect, Media::StreamMode mode) {
  TraceScope scope(m_logger, "VoipMedia::createEndpoint");
  // The current size becomes the index that the new stream gets from push_back. When the factory
  // gives no endpoint, nothing is appended and the next call uses the same number.
  const auto streamId = static_cast<unsigned>(m_vMediaStreams.size());
  if (redirect) {
    QUORVEL_DEBUG(m_logger, "Getting media endpoint (redirect topology) " << streamId << ", mode "
                                                                          << Media::getMediaModeString(mode));
  } else {
    QUORVEL_DEBUG(m_logger, "Getting  media endpoint " << streamId << ", mode " << Media::getMediaModeString(mode));
  }
  MediaEndpoint* endpoint = m_endpointFactory.getEndpoint(m_strCallId.c_str(), streamId, m_pStateMachine, mode, redirect);
  if (endpoint == nullptr) {
    QUORVEL_WARN(m_logger, "Invalid media endpoint in voip.");
    return false;
  }
  CountedObjPtr<VoipMediaStream, ReferenceCount> stream(new VoipMediaStream(endpoint));
  stream->setMode(mode);
  m_vMediaStreams.push_back(stream);
  // Asked after push_back, so the stream is already in the list when the answer comes in with its
  // index. Only the receive direction is asked, and setCapacity accepts no other.
  endpoint->getCapacity(MediaEndpoint::RX_DIRECTION);
  return true;
}

bool VoipMedia::setCapacity(unsigned streamId, MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity) {
  TraceScope scope(m_logger, "VoipMedia::setCapacity");
  // Takes ownership at once, so that the early returns below free the capacity. It must not be
  // null, because the log line that follows prints it.
  std::unique_ptr<MediaEndpointCapacity> owned(capacity);
  QUORVEL_DEBUG(m_logger, "setCapacity stream id = " << streamId << ", direction = "
                                                     << MediaEndpoint::getDirectionString(direction)
                                                     << ", Capacity = " << *owned);
  if (streamId >= m_vMediaStreams.size()) {
    Assertion::report("in_stream_id < m_vMediaStreams.size()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (direction != MediaEndpoint::RX_DIRECTION) {
    Assertion::report("in_dir == MediaEndpoint::RX_DIRECTION", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (owned->find("Payload type") == owned->end()) {
    Assertion::report("found != pCapacity->end()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // The stream takes over the capacity, which from now on makes allCapacitiesReceived count this
  // stream as ready.
  m_vMediaStreams[streamId]->setCapacity(owned.release());
  return true;
}

// A leg without streams counts as complete, so callers that need at least one stream have to test
// for that themselves, as setSdpAnswer does.
bool VoipMedia::allCapacitiesReceived() const {
  TraceScope scope(m_logger, "VoipMedia::allCapacitiesReceived");
  for (const auto& stream : m_vMediaStreams) {
    if (stream->getCapacity() == nullptr) {
      QUORVEL_TRACE(m_logger, "Missing capacity for stream " << *stream);
      return false;
    }
  }
  QUORVEL_DEBUG(m_logger, "All capacities have been received for the " << m_vMediaStreams.size() << " endpoints");
  return true;
}

// Builds one local description per stream from its capacity and mode, then writes them as one SDP
// text. `text` is assigned on success alone. The descriptions stay in m_sdp, where setSdpAnswer
// later matches the answer against them.
bool VoipMedia::generateSdpOffer(const ROConfiguration& config, std::string& text) {
  TraceScope scope(m_logger, "VoipMedia::generateSdpOffer");
  if (!allCapacitiesReceived()) {
    Assertion::report("allCapacitiesReceived()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  Sdp::LocalSdpInfoVector infos;
  for (const auto& stream : m_vMediaStreams) {
    CountedObjPtr<LocalSdpInfo, ReferenceCount> info(new LocalSdpInfo(m_strUserAgentIPAddress));
    // One stream that cannot be described fails the whole offer. The list is still local at this
    // point, so m_sdp keeps its former local descriptions.
    if (!info->initLocalOffer(*stream->getCapacity(), config, stream->getMode())) {
      QUORVEL_ERROR(m_logger, "Invalid SDP: " << *info);
      return false;
    }
    QUORVEL_DEBUG(m_logger, "SDP = " << *info);
    infos.push_back(info);
  }
  m_sdp.setLocalSdp(std::move(infos));
  std::ostringstream written;
  if (!m_sdp.generateSdpOffer(m_strUserAgentIPAddress.c_str(), written)) {
    QUORVEL_INFO(Sdp::getSummaryLogger(), "Failed to generate local SDP offer");
    return false;
  }
  text = std::move(written).str();
  QUORVEL_DEBUG(Sdp::getSummaryLogger(), "Local SDP offer :\n" << text);
  return true;
}

// Takes the remote's offer in and makes sure that each media description has an endpoint. TAKEN
// does not mean acceptable: isSdpOfferValid decides that, and it can run only after the capacities
// of endpoints created here have arrived.
VoipMedia::OfferIntake VoipMedia::setSdpOffer(const KvHandle<KvSipMessage>& in_hMsg) {
  TraceScope scope(m_logger, "VoipMedia::setSdpOffer");
  if (in_hMsg.isNil()) {
    Assertion::report("!in_hMsg.isNil()", m_logger, QUORVEL_FILE, __LINE__);
    return OfferIntake::FAILED;
  }
  // Done before the body is looked at, so the recording headers count even in a message without
  // SDP.
  configureRecordingFromHeaders(in_hMsg);
  if (!allCapacitiesReceived()) {
    Assertion::report("allCapacitiesReceived()", m_logger, QUORVEL_FILE, __LINE__);
    return OfferIntake::FAILED;
  }
  // A first message without SDP also counts as seen. An offer that comes later then does not set
  // m_bRemoteHasMadeAnOffer, which records that the remote's very first message carried a readable
  // offer.
  const bool firstOffer = !m_bOfferSeen;
  m_bOfferSeen = true;
  if (!isSdpBody(*in_hMsg)) {
    QUORVEL_DEBUG(m_logger, "No SDP present in remote offer.");
    // Clears the remote SDP together with the message it came from, so that fillLegInfo falls back
    // to its default stream and fillSipInfo adds nothing.
    m_sdp.clearRemoteSdp();
    m_hSdpSipMsg = KvHandle<KvSipMessage>();
    return OfferIntake::TAKEN;
  }
  if (!m_sdp.initRemoteSdp(in_hMsg)) {
    QUORVEL_INFO(Sdp::getSummaryLogger(), "Invalid remote SDP offer : \n" << bodyText(*in_hMsg));
    return OfferIntake::UNREADABLE;
  }
  if (firstOffer) m_bRemoteHasMadeAnOffer = true;
  refuseUnsendablePorts();
  // Tops the list up to the size of the offer: with one stream and three descriptions, two
  // endpoints are created. The loop ends because a successful createEndpoint appends exactly one
  // stream and a failed one leaves the method.
  while (m_vMediaStreams.size() < m_sdp.getRemoteSdp().size()) {
    if (!createEndpoint(false, Media::SENDRECV_MODE)) {
      QUORVEL_ERROR(m_logger, "Error creating media endpoint in voip");
      return OfferIntake::FAILED;
    }
  }
  m_hSdpSipMsg = in_hMsg;
  return OfferIntake::TAKEN;
}

void VoipMedia::refuseUnsendablePorts() {
  for (const auto& info : m_sdp.getRemoteSdp()) {
    const Media::StreamMode mode = info->getStreamMode();
    // The mode is seen from the remote side. Only a remote that receives, in sendrecv or recvonly
    // mode, gets packets from us, so the port of a sendonly or inactive description does not
    // matter.
    const bool sentTo = mode == Media::SENDRECV_MODE || mode == Media::RECVONLY_MODE;
    if (!info->isValid() || !sentTo || m_endpointFactory.acceptsRemoteRtpPort(info->getPort())) continue;
    QUORVEL_DEBUG(m_logger, "The media engine cannot send to media port " << info->getPort());
    info->refuse("307", "Media port " + std::to_string(info->getPort()) + " not supported");
  }
}

// The four fields belong together: the SDP, the message it came from and the two offer flags are
// put back as one set. The stream list is not part of the state, so endpoints created since then
// remain.
void VoipMedia::restoreOfferState(const OfferState& state) {
  m_sdp = state.sdp;
  m_hSdpSipMsg = state.message;
  m_bOfferSeen = state.offerSeen;
  m_bRemoteHasMadeAnOffer = state.remoteHasMadeAnOffer;
}

bool VoipMedia::offerNeedsNewStreams(const KvHandle<KvSipMessage>& message) const {
  if (message.isNil() || !isSdpBody(*message)) return false;
  // The offer is parsed into a copy, because this is only a question and the session must go on
  // with its current SDP. With one stream, an offer of two descriptions gives true; one
  // description or an unreadable body gives false.
  Sdp probe(m_sdp);
  return probe.initRemoteSdp(message) && probe.getRemoteSdp().size() > m_vMediaStreams.size();
}

// Answers the stored remote offer stream by stream and keeps the result as the local SDP, from
// which generateSdpAnswer writes its text. It needs as many streams as descriptions, and the
// capacity of each.
bool VoipMedia::isSdpOfferValid(const ROConfiguration& config) {
  TraceScope scope(m_logger, "VoipMedia::isSdpOfferValid()");
  const SdpInfoVector& remote = m_sdp.getRemoteSdp();
  if (m_vMediaStreams.size() != remote.size()) {
    Assertion::report("m_vMediaStreams.size() == listRemoteSdpInfo.size()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!allCapacitiesReceived()) {
    Assertion::report("allCapacitiesReceived()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  std::ostringstream diagnostic;
  Sdp::LocalSdpInfoVector infos;
  bool anyValid = false;
  for (unsigned i = 0; i < m_vMediaStreams.size(); ++i) {
    diagnostic << "SDPMediaDesc" << i << "(";
    CountedObjPtr<LocalSdpInfo, ReferenceCount> info(new LocalSdpInfo(m_strUserAgentIPAddress));
    // A false result here ends the check for the whole offer. A description that is merely
    // unsupported comes back as an info that is not valid, and the loop goes on.
    if (!info->initLocalAnswer(*m_vMediaStreams[i]->getCapacity(), config, *remote[i], diagnostic)) {
      QUORVEL_ERROR(m_logger, diagnostic.str());
      return false;
    }
    diagnostic << ")";
    // One supported description is enough: an offer with a valid first and an invalid second
    // description is accepted. An offer with no descriptions leaves this false and is refused.
    anyValid = anyValid || info->isValid();
    QUORVEL_DEBUG(m_logger, "SDP = " << *info);
    infos.push_back(info);
  }
  // Stored before the verdict, so the local SDP is replaced even when no description turned out
  // valid.
  m_sdp.setLocalSdp(std::move(infos));
  if (anyValid) return true;
  const KvHandle<KvSdpMsg> remoteMsg = m_sdp.getRemoteSdpMsg();
  QUORVEL_INFO(Sdp::getSummaryLogger(),
               diagnostic.str() << "Remote SDP offer is invalid because not a single media description is supported. "
                                   "SDP offer :\n"
                                << (remoteMsg.isNil() ? std::string() : kvWritten(*remoteMsg)));
  return false;
}

// Gives the first recorded reason, but only when no description is valid; one usable description
// means that the offer as a whole is not refused. Null can also mean that no reason was recorded.
// The result points into m_sdp, so it must not be kept once the remote SDP changes.
const SdpInfo* VoipMedia::offerRefusal() const {
  const SdpInfo* refused = nullptr;
  for (const auto& info : m_sdp.getRemoteSdp()) {
    if (info->isValid()) return nullptr;
    if (refused == nullptr && !info->getRefusal().empty()) refused = info.get();
  }
  return refused;
}

// Relies on the local descriptions that isSdpOfferValid stored. `text` keeps its former content on
// failure.
bool VoipMedia::generateSdpAnswer(std::string& text) {
  TraceScope scope(m_logger, "VoipMedia::generateSdpAnswer");
  std::ostringstream written;
  if (m_sdp.generateSdpAnswer(m_strUserAgentIPAddress.c_str(), written)) {
    text = std::move(written).str();
    QUORVEL_DEBUG(Sdp::getSummaryLogger(), "Local SDP answer OK :\n" << text);
    return true;
  }
  const KvHandle<KvSdpMsg> remoteMsg = m_sdp.getRemoteSdpMsg();
  if (remoteMsg.isNil()) {
    Assertion::report("! m_sdp.getRemoteSdpMsg().isNil()", m_logger, QUORVEL_FILE, __LINE__);
  } else {
    QUORVEL_INFO(Sdp::getSummaryLogger(),
                 "Failed to create local SDP answer for remote offer :\n" << kvWritten(*remoteMsg));
  }
  return false;
}

bool VoipMedia::setSdpAnswer(const KvHandle<KvSipMessage>& in_hMsg) {
  TraceScope scope(m_logger, "VoipMedia::setSdpAnswer");
  if (in_hMsg.isNil()) {
    Assertion::report("! in_hMsg.isNil()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // Read before the answer is judged, so the recording headers take effect even if the SDP is then
  // rejected.
  configureRecordingFromHeaders(in_hMsg);
  if (m_vMediaStreams.empty()) {
    Assertion::report("! m_vMediaStreams.empty()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  if (!allCapacitiesReceived()) {
    Assertion::report("allCapacitiesReceived()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  const Sdp::LocalSdpInfoVector& local = m_sdp.getLocalSdp();
  // Local descriptions exist only after an offer was generated or checked, so this also catches an
  // answer that arrives with no offer behind it. Equal sizes make the shared index below valid.
  if (m_vMediaStreams.size() != local.size()) {
    Assertion::report("m_vMediaStreams.size() == m_sdp.getLocalSdp().size()", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  std::ostringstream diagnostic;
  bool accepted = false;
  if (!m_sdp.initRemoteSdp(in_hMsg)) {
    // The parse failure is on the malformed-message logger already.
    diagnostic << "Error parsing SDP answer. ";
  } else if (m_sdp.getRemoteSdp().size() != local.size()) {
    QUORVEL_INFO(Sdp::getSummaryLogger(), "Remote SDP answer is invalid because it does not have the same number of "
                                          "media descriptions ("
                                              << m_sdp.getRemoteSdp().size() << ") as the local SDP ("
                                              << local.size() << ")");
  } else {
    // A stream the answer rejects with port 0 leaves the session (RFC 3264
    // 6); the answer holds while one stream remains.
    bool refused = false;
    // For two offered streams, a valid first answer and a second with port 0 are accepted as a
    // one-stream session. If the second has port 4000 but does not fit, the whole answer is
    // refused and the loop stops.
    for (unsigned i = 0; i < local.size() && !refused; ++i) {
      // Emptied for each stream, so a refusal logs the text of the stream that caused it and not
      // that of earlier ones.
      diagnostic.str("");
      const SdpInfo& answered = *m_sdp.getRemoteSdp()[i];
      const bool taken = local[i]->setRemoteAnswer(answered, diagnostic);
      if (taken && local[i]->isValid()) {
        accepted = true;
      } else if (!taken || answered.getPort() != 0) {
        refused = true;
      }
    }
    // A good stream does not rescue an answer that also holds a refused one. When port 0 rejects
    // them all, nothing was refused but `accepted` is still false, so that answer fails too.
    accepted = accepted && !refused;
  }
  if (accepted) {
    QUORVEL_DEBUG(Sdp::getSummaryLogger(), "Remote SDP answer OK :\n" << kvWritten(*m_sdp.getRemoteSdpMsg()));
    // Kept for fillSipInfo, which passes parts of this message to the endpoints, and for
    // fillLegInfo, which takes it as the sign that a remote SDP exists.
    m_hSdpSipMsg = in_hMsg;
    return true;
  }
  QUORVEL_INFO(Sdp::getSummaryLogger(), diagnostic.str() << "Invalid remote SDP answer : " << bodyText(*in_hMsg));
  return false;
}

// Null past the end is an expected result: streams can outnumber the descriptions, for instance
// before negotiation. startAll and checkStream treat such a stream as one that must be stopped.
const LocalSdpInfo* VoipMedia::localInfo(unsigned index) const {
  const Sdp::LocalSdpInfoVector& local = m_sdp.getLocalSdp();
  return index < local.size() ? local[index].get() : nullptr;
}

const SdpInfo* VoipMedia::remoteInfo(unsigned index) const {
  const SdpInfoVector& remote = m_sdp.getRemoteSdp();
  return index < remote.size() ? remote[index].get() : nullptr;
}

// Brings each direction in line with the negotiated modes, and can be called again after a
// renegotiation. True means that the requests went out; isAllStarted tells when the endpoints have
// caught up.
bool VoipMedia::startAll(bool cpaRequested) {
  TraceScope scope(m_logger, "VoipMedia::startAll");
  if (m_bStopped) {
    Assertion::report("!m_bStopped", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // Only a warning: the call goes on, and sendConfiguration leaves the parameter out while the
  // feature is off.
  if (cpaRequested && !m_bCpaEnabled) QUORVEL_WARN(m_logger, "Requesting CPA but feature not enabled.");
  for (unsigned i = 0; i < m_vMediaStreams.size(); ++i) {
    VoipMediaStream& stream = *m_vMediaStreams[i];
    QUORVEL_DEBUG(m_logger, "Starting voip stream: " << stream);
    const LocalSdpInfo* local = localInfo(i);
    const SdpInfo* remote = remoteInfo(i);
    bool startRx = false;
    bool startTx = false;
    if (local != nullptr && remote != nullptr && remote->isValid()) {
      const Media::StreamMode remoteMode = remote->getStreamMode();
      const bool remoteSends = remoteMode == Media::SENDRECV_MODE || remoteMode == Media::SENDONLY_MODE;
      const bool remoteReceives = remoteMode == Media::SENDRECV_MODE || remoteMode == Media::RECVONLY_MODE;
      // A direction runs if both sides agree to it, each mode being seen from its own side. Local
      // sendrecv with remote sendonly gives startRx true and startTx false, since the remote sends
      // but does not listen.
      switch (local->getStreamMode()) {
        case Media::SENDONLY_MODE: startTx = remoteReceives; break;
        case Media::RECVONLY_MODE: startRx = remoteSends; break;
        case Media::SENDRECV_MODE:
          startRx = remoteSends;
          startTx = remoteReceives;
          break;
        case Media::INACTIVE_MODE: break;
        default: QUORVEL_ERROR(m_logger, "Invalid sdp mode: " << Media::getMediaModeString(local->getStreamMode()));
      }
      if (startRx) {
        QUORVEL_DEBUG(m_logger, "Starting Rx.");
        startEndpoint(stream, *local, MediaEndpoint::RX_DIRECTION, cpaRequested);
      } else {
        QUORVEL_DEBUG(m_logger, "Stopping Rx.");
        // Stopping an unwanted direction matters on a repeated call: when the remote moves from
        // sendrecv to recvonly, its sending ends and our running receiver has to be stopped.
        stopEndpoint(stream, MediaEndpoint::RX_DIRECTION, false);
      }
      if (startTx) {
        QUORVEL_DEBUG(m_logger, "Starting Tx.");
        // CPA listens to what the remote sends, so the request is not passed on for the transmit
        // direction.
        startEndpoint(stream, *local, MediaEndpoint::TX_DIRECTION, false);
      } else {
        QUORVEL_DEBUG(m_logger, "Stopping Tx.");
        stopEndpoint(stream, MediaEndpoint::TX_DIRECTION, false);
      }
    } else {
      stopEndpoint(stream, MediaEndpoint::RX_DIRECTION, false);
      stopEndpoint(stream, MediaEndpoint::TX_DIRECTION, false);
    }
  }
  return true;
}

// Stops both directions without force, which leaves the endpoints and their configuration in
// place, so that a later startAll can resume them. isAllOnHold tells when the stops are complete.
bool VoipMedia::hold() {
  TraceScope scope(m_logger, "VoipMedia::hold");
  if (m_bStopped) {
    Assertion::report("!m_bStopped", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  for (const auto& stream : m_vMediaStreams) {
    QUORVEL_DEBUG(m_logger, "Stoping voip stream: " << *stream);
    stopEndpoint(*stream, MediaEndpoint::RX_DIRECTION, false);
    stopEndpoint(*stream, MediaEndpoint::TX_DIRECTION, false);
  }
  return true;
}

bool VoipMedia::stopAll() {
  TraceScope scope(m_logger, "VoipMedia::stopAll");
  if (m_bStopped) {
    Assertion::report("!m_bStopped", m_logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // Set before the stops and not reset here, so that a later startAll, hold or second stopAll is
  // reported and returns false instead of reaching a released endpoint.
  m_bStopped = true;
  for (const auto& stream : m_vMediaStreams) {
    QUORVEL_DEBUG(m_logger, "Stoping voip stream: " << *stream);
    stopEndpoint(*stream, MediaEndpoint::RX_DIRECTION, true);
    stopEndpoint(*stream, MediaEndpoint::TX_DIRECTION, true);
    // Must come after both stops, which still call the endpoint.
    stream->releaseEndpoint();
  }
  return true;
}

// Handles two independent states in turn: first the configuration, then the run state. The start
// request does not wait for the configuration result, so both may be outstanding at once.
void VoipMedia::startEndpoint(VoipMediaStream& stream, const LocalSdpInfo& local, MediaEndpoint::Direction direction,
                              bool cpaRequested) {
  const bool rx = direction == MediaEndpoint::RX_DIRECTION;
  QUORVEL_DEBUG(m_logger, (rx ? "Start endpoint in Rx direction" : "Start endpoint in Tx direction"));
  // We receive with the configuration of our own SDP and send with the one taken from the
  // remote's.
  const RtpMediaConfigData& sdpConfig = rx ? local.getConfigData() : local.getRemoteConfigData().getConstRef();
  EndpointState& state = stream.getState(direction);
  switch (state.m_configState) {
    case EndpointState::eNOT_CONFIGURED: sendConfiguration(stream, sdpConfig, direction, cpaRequested); break;
    case EndpointState::eCONFIGURING:
      QUORVEL_DEBUG(m_logger, "Endpoint already configuring " << directionText(direction));
      // No second configuration is sent while one is outstanding; a difference is only reported.
      if (!sdpConfig.isEqualTo(stream.getConfig(direction))) {
        Assertion::report("*pSdpConfig == *pStreamConfig", m_logger, QUORVEL_FILE, __LINE__);
      }
      break;
    case EndpointState::eCONFIGURED:
      if (sdpConfig.isEqualTo(stream.getConfig(direction))) {
        QUORVEL_DEBUG(m_logger, "Endpoint already configured " << directionText(direction));
      } else {
        QUORVEL_DEBUG(m_logger, "Endpoint must be reconfigured");
        // Sent without a stop, so a running direction stays eSTARTED. The state goes back to
        // eCONFIGURING, which makes checkStream report the stream as not started until the new
        // configuration is confirmed.
        sendConfiguration(stream, sdpConfig, direction, cpaRequested);
      }
      break;
  }
  switch (state.m_runState) {
    case EndpointState::eSTOPPED:
      QUORVEL_DEBUG(m_logger, "Sending start endpoint " << directionText(direction));
      stream.getEndpoint()->start(direction);
      stream.setRunState(state, EndpointState::eSTARTING);
      break;
    case EndpointState::eSTARTING:
      QUORVEL_DEBUG(m_logger, "Nothing to do, endpoint already starting " << directionText(direction));
      // Drops a stop that was queued while the start was under way: after start, hold and resume
      // in quick succession, the last wish is to run.
      state.m_pending = EndpointState::eNO_REQUEST;
      break;
    case EndpointState::eSTARTED:
      QUORVEL_DEBUG(m_logger, "Endpoint already started " << directionText(direction));
      break;
    case EndpointState::eSTOPPING:
      // Sent when the stop completes, so a quick resume after a hold is not lost.
      QUORVEL_ERROR(m_logger, "Trying to start a point that has not been stopped yet " << directionText(direction));
      state.m_pending = EndpointState::eSTART_REQUEST;
      state.m_bPendingCpa = cpaRequested;
      break;
    case EndpointState::eFORCING_STOP:
      // A forced stop is final, so nothing is sent or queued.
      QUORVEL_ERROR(m_logger, "Trying to start a point that was forced to stop" << directionText(direction));
      break;
  }
}

void VoipMedia::sendConfiguration(VoipMediaStream& stream, const RtpMediaConfigData& sdpConfig,
                                  MediaEndpoint::Direction direction, bool cpaRequested) {
  QUORVEL_DEBUG(m_logger, "Configuring endpoint" << directionText(direction));
  RtpMediaConfigData& streamConfig = stream.getConfig(direction);
  // The copy is stored in the stream because startEndpoint and checkStream compare later SDP
  // against it to see whether the endpoint is up to date.
  streamConfig = sdpConfig;
  QUORVEL_DEBUG(m_logger, "*pStreamConfig=" << ConfigText{streamConfig});
  auto* config = new MediaEndpointConfig;
  // The recording values are read at this moment. Headers that arrive later reach the endpoint
  // only with its next configuration.
  addRecordingParameters(*config);
  if (stream.getCapacity() != nullptr) fillSipInfo(*stream.getCapacity(), *config);
  QUORVEL_DEBUG(m_logger, "Translating RTP config into API config.");
  RtpMediaConfig(streamConfig).copyInto(*config);
  // Needs all three: the receive direction, the feature enabled for the leg, and a request for
  // this start.
  if (direction == MediaEndpoint::RX_DIRECTION && m_bCpaEnabled && cpaRequested) {
    config->setBoolParameter("sip.out.cpa.enabled", true);
  }
  QUORVEL_DEBUG(m_logger, "Sending endpoint configuration " << directionText(direction) << ":"
                                                            << ConfigText{streamConfig});
  stream.getEndpoint()->configure(direction, config);
  stream.setConfigState(stream.getState(direction), EndpointState::eCONFIGURING);
}

// Without force, the stop follows the run state and may be queued. With force, the direction ends
// in eFORCING_STOP whatever its state was, and results that come later are ignored.
void VoipMedia::stopEndpoint(VoipMediaStream& stream, MediaEndpoint::Direction direction, bool forced) {
  QUORVEL_DEBUG(m_logger, (direction == MediaEndpoint::RX_DIRECTION ? "Stop endpoint in Rx direction"
                                                                     : "Stop endpoint in Tx direction"));
  EndpointState& state = stream.getState(direction);
  switch (state.m_runState) {
    case EndpointState::eSTARTING:
      if (forced) {
        QUORVEL_TRACE(m_logger, "Forcing a stop on endpoint which is starting" << directionText(direction));
        stream.getEndpoint()->stop(direction);
      } else {
        // Sent when the start completes, so a hold right after a start is not lost.
        QUORVEL_ERROR(m_logger, "Trying to stop an endpoint which is starting" << directionText(direction));
        state.m_pending = EndpointState::eSTOP_REQUEST;
      }
      break;
    case EndpointState::eSTOPPED:
      // No request is sent to an endpoint that is already stopped; a forced call still marks it
      // below.
      QUORVEL_TRACE(m_logger, "Nothing to do, endpoint already stopped" << directionText(direction));
      break;
    case EndpointState::eSTARTED:
      QUORVEL_TRACE(m_logger, "Endpoint started, sending a stop" << directionText(direction));
      stream.getEndpoint()->stop(direction);
      stream.setRunState(state, EndpointState::eSTOPPING);
      break;
    case EndpointState::eSTOPPING:
      QUORVEL_TRACE(m_logger, "Nothing to do, endpoint already stopping" << directionText(direction));
      // Drops a queued start: after hold, resume and hold again before the first stop is
      // confirmed, the endpoint has to stay stopped.
      state.m_pending = EndpointState::eNO_REQUEST;
      break;
    case EndpointState::eFORCING_STOP:
      QUORVEL_TRACE(m_logger, "Nothing to do, endpoint already forced to stop" << directionText(direction));
      break;
  }
  if (forced) {
    // Placed after the switch so that it overrides what the cases set, such as eSTOPPING, and so
    // that no queued request survives a forced stop.
    state.m_pending = EndpointState::eNO_REQUEST;
    stream.setRunState(state, EndpointState::eFORCING_STOP);
  }
}

// Applies an endpoint's result to the recorded state. False means a failed operation or an
// unusable event; the inbound states answer it in mediaOpRule by hanging up the call.
bool VoipMedia::relayMediaOpEvent(const VoipOpStatusMediaEvent* event) {
  TraceScope scope(m_logger, kRelayScope);
  const unsigned streamId = event->getStreamId();
  if (streamId >= m_vMediaStreams.size()) {
    QUORVEL_ERROR(m_logger, kRelayScope << " : Invalid stream id in media event: " << *event
                                        << ", stream size = " << m_vMediaStreams.size());
    return false;
  }
  if (event->getOpStatus() != MediaEndpointCallback::EPT_OP_OK) {
    QUORVEL_ERROR(m_logger, "Event failure received: " << *event);
    return false;
  }
  const MediaEndpoint::Direction direction = event->getDirection();
  if (direction != MediaEndpoint::RX_DIRECTION && direction != MediaEndpoint::TX_DIRECTION) {
    QUORVEL_ERROR(m_logger, "Invalid direction for media: " << *event);
    return false;
  }
  VoipMediaStream& stream = *m_vMediaStreams[streamId];
  // The receive state can speak for both directions, because stopAll, which forces the stops, does
  // so for both in the same pass.
  if (stream.getRxState().m_runState == EndpointState::eFORCING_STOP) {
    QUORVEL_DEBUG(m_logger, kRelayScope << " : Endpoint in FORCING_STOP, don't care about event: " << *event);
    return true;
  }
  const char* dir = direction == MediaEndpoint::RX_DIRECTION ? "rx" : "tx";
  EndpointState& state = stream.getState(direction);
  switch (event->getOpType()) {
    case VoipOpStatusMediaEvent::eCONFIG:
      QUORVEL_DEBUG(m_logger, kRelayScope << " : Configure success in " << dir << " direction for stream id "
                                          << streamId);
      stream.setConfigState(state, EndpointState::eCONFIGURED);
      break;
    case VoipOpStatusMediaEvent::eSTART:
      QUORVEL_DEBUG(m_logger, kRelayScope << " : Start success in " << dir << " direction for stream id " << streamId);
      stream.setRunState(state, EndpointState::eSTARTED);
      // The run state has to be updated first, since sendPendingRequest sends a queued stop only
      // if it finds eSTARTED.
      sendPendingRequest(streamId, direction);
      break;
    case VoipOpStatusMediaEvent::eSTOP:
      QUORVEL_DEBUG(m_logger, kRelayScope << " : Stop success in " << dir << " direction for stream id " << streamId);
      stream.setRunState(state, EndpointState::eSTOPPED);
      sendPendingRequest(streamId, direction);
      break;
    default: QUORVEL_ERROR(m_logger, "Unexpected event operation:" << *event); return false;
  }
  return true;
}

// Sends what was asked while an operation was under way. If hold comes during eSTARTING,
// stopEndpoint queues eSTOP_REQUEST; the start result sets eSTARTED, and this method then sends
// the stop and moves on to eSTOPPING.
void VoipMedia::sendPendingRequest(unsigned streamId, MediaEndpoint::Direction direction) {
  VoipMediaStream& stream = *m_vMediaStreams[streamId];
  EndpointState& state = stream.getState(direction);
  const EndpointState::Pending pending = state.m_pending;
  // Cleared before acting, so that the request is used once and a later result does not repeat it.
  state.m_pending = EndpointState::eNO_REQUEST;
  if (pending == EndpointState::eSTOP_REQUEST && state.m_runState == EndpointState::eSTARTED) {
    stopEndpoint(stream, direction, false);
  } else if (pending == EndpointState::eSTART_REQUEST && state.m_runState == EndpointState::eSTOPPED) {
    // Uses the local SDP of now, not that of the time of the request, so a delayed start picks up
    // a renegotiation that happened in between.
    const LocalSdpInfo* local = localInfo(streamId);
    if (local != nullptr) startEndpoint(stream, *local, direction, state.m_bPendingCpa);
  }
}

bool VoipMedia::isAllStarted() const {
  TraceScope scope(m_logger, "VoipMedia::isAllStarted");
  if (checkAllStarted()) {
    QUORVEL_DEBUG(m_logger, "All the streams(" << m_vMediaStreams.size() << ") are started");
    return true;
  }
  QUORVEL_DEBUG(m_logger, "Some streams not started");
  return false;
}

bool VoipMedia::checkAllStarted() const {
  // Stops at the first stream that is not ready. A leg without streams counts as started.
  for (unsigned i = 0; i < m_vMediaStreams.size(); ++i) {
    if (!checkStream(*m_vMediaStreams[i], localInfo(i), remoteInfo(i))) return false;
  }
  return true;
}

// Checks whether a stream has reached what the remote's mode asks for. The modes are the remote's
// view: SENDONLY needs our receiver running and our transmitter stopped, and RECVONLY the reverse.
bool VoipMedia::checkStream(const VoipMediaStream& stream, const LocalSdpInfo* local, const SdpInfo* remote) const {
  const EndpointState& rx = stream.getRxState();
  const EndpointState& tx = stream.getTxState();
  const auto running = [](const EndpointState& state) {
    return state.m_configState == EndpointState::eCONFIGURED && state.m_runState == EndpointState::eSTARTED;
  };
  // Only a confirmed stop counts; eSTOPPING still makes the check fail, as does eFORCING_STOP.
  const auto stopped = [](const EndpointState& state) { return state.m_runState == EndpointState::eSTOPPED; };
  const auto fail = [this](const char* text) {
    QUORVEL_DEBUG(m_logger, kCheckScope << text);
    return false;
  };
  QUORVEL_DEBUG(m_logger, kCheckScope << " : Checking if the following stream is started:" << stream);
  if (local == nullptr || remote == nullptr || !remote->isValid()) {
    QUORVEL_DEBUG(m_logger, kCheckScope << (local == nullptr || remote == nullptr
                                                ? " : Local/remote SDP missing: endpoint must be stopped."
                                                : " : Remote SDP is not valid, checking that endpoint has been stopped"));
    // A stream without a usable description is in order once both directions are stopped, so it
    // does not hold up the rest of the leg.
    return stopped(rx) && stopped(tx) ? true : fail(" : Endpoint not fully stopped.");
  }
  const RtpMediaConfigData& localConfig = local->getConfigData();
  switch (remote->getStreamMode()) {
    case Media::SENDONLY_MODE:
      if (!running(rx)) return fail(" : Endpoint rx direction not started or configured.");
      if (!stopped(tx)) return fail(" : Endpoint tx direction not stopped yet.");
      if (!localConfig.isEqualTo(stream.getRxConfig())) {
        QUORVEL_DEBUG(m_logger, kCheckScope << " : Rx configuration is different than local SDP. RxConfig =\n"
                                            << ConfigText{localConfig}
                                            << "\npStream->m_rxConfig =\n"
                                            << ConfigText{stream.getRxConfig()});
        return false;
      }
      return true;
    case Media::RECVONLY_MODE:
      QUORVEL_DEBUG(m_logger, kCheckScope << " : Remote is able to receive only.");
      if (!running(tx)) return fail(" : Endpoint tx direction not started or configured.");
      if (!stopped(rx)) return fail(" : Endpoint rx direction not stopped yet.");
      // A running endpoint may still use the configuration of an earlier SDP, so the state alone
      // is not enough; the stored copy must match the current description as well.
      if (!local->getRemoteConfigData().getConstRef().isEqualTo(stream.getTxConfig())) {
        return fail(" : Tx configuration is different than our SDP.");
      }
      return true;
    case Media::SENDRECV_MODE:
      QUORVEL_DEBUG(m_logger, kCheckScope << " : Remote is able to send and receive.");
      if (!running(tx)) return fail(" : Endpoint tx direction not started or configured yet.");
      if (!running(rx)) return fail(" : Endpoint rx direction not started or configured yet.");
      if (!localConfig.isEqualTo(stream.getRxConfig())) return fail(" : Rx configuration is different than our SDP.");
      if (!local->getRemoteConfigData().getConstRef().isEqualTo(stream.getTxConfig())) {
        QUORVEL_DEBUG(m_logger, kCheckScope << " : Tx configuration is different than remote SDP."
                                            << " Remote_sdp=" << *remote << "\ntxConfig="
                                            << ConfigText{stream.getTxConfig()});
        return false;
      }
      return true;
    case Media::INACTIVE_MODE:
      QUORVEL_DEBUG(m_logger, kCheckScope << " : Remote is not able to send nor receive.");
      if (!stopped(tx)) return fail(" : Endpoint tx direction not stopped yet.");
      if (!stopped(rx)) return fail(" : Endpoint rx direction not stopped yet.");
      return true;
    default:
      QUORVEL_ERROR(m_logger, "Invalid sdp mode: " << Media::getMediaModeString(remote->getStreamMode()));
      return false;
  }
}

bool VoipMedia::isAllOnHold() const {
  TraceScope scope(m_logger, "VoipMedia::isAllOnHold");
  for (const auto& stream : m_vMediaStreams) {
    // eSTOPPING does not count as on hold, so the result is false until the stops of both
    // directions have been confirmed.
    if (stream->getTxState().m_runState != EndpointState::eSTOPPED) {
      QUORVEL_DEBUG(m_logger, "One endpoint is not in stopped in tx dir:" << *stream);
      return false;
    }
    if (stream->getRxState().m_runState != EndpointState::eSTOPPED) {
      QUORVEL_DEBUG(m_logger, "One endpoint is not in stopped in rx dir:" << *stream);
      return false;
    }
  }
  QUORVEL_DEBUG(m_logger, "All media endpoint are on hold.");
  return true;
}

bool VoipMedia::fillLegInfo(CallLegInfo& legInfo) {
  TraceScope scope(m_logger, "VoipMedia::fillLegInfo");
  configureRecordingFromHeaders(legInfo);
  if (m_hSdpSipMsg.isNil()) {
    // Without a remote SDP there are no streams to pass on, so a single two-way stream is
    // requested.
    legInfo.setStringParameter("media.rtp.stream0", "sendrecv");
  } else {
    // Only the streams this leg can carry go on: the other leg is offered
    // no stream that this one's answer rejects (RFC 3264 6).
    const SdpInfoVector& remote = m_sdp.getRemoteSdp();
    unsigned usable = 0;
    for (unsigned n = 0; n < remote.size(); ++n) {
      // Skipped before the counter moves, which keeps the numbering of the written names free of
      // gaps.
      if (!remote[n]->isValid()) continue;
      const char* value = nullptr;
      switch (remote[n]->getStreamMode()) {
        case Media::SENDRECV_MODE:
        // A sendonly remote is passed on as sendrecv, while recvonly and inactive keep their
        // names.
        case Media::SENDONLY_MODE: value = "sendrecv"; break;
        case Media::RECVONLY_MODE: value = "recvonly"; break;
        case Media::INACTIVE_MODE: value = "inactive"; break;
        default: QUORVEL_WARN(m_logger, "Undefined stream mode");
      }
      // Numbered by `usable` and not by `n`: with descriptions 0 and 2 valid and 1 invalid,
      // stream0 and stream1 are written, the latter from description 2.
      if (value != nullptr) legInfo.setStringParameter(("media.rtp.stream" + std::to_string(usable++)).c_str(), value);
    }
  }
  QUORVEL_TRACE(m_logger, "Resulting legInfo " << legInfo);
  return true;
}

void VoipMedia::setRecordCall(const char* value, const char* scope) {
  ParameterValue parsed;
  parsed.initFromText(value, ParameterValue::UNDEF_TYPE, false);
  // The flag is overwritten and not combined, so a later Record-Call value can also turn recording
  // off again.
  m_bRecordCallHeader = parsed.isPerlTrue();
  QUORVEL_DEBUG(m_logger, scope << " : m_bRecordCallHeader=" << (m_bRecordCallHeader ? 1 : 0));
}

void VoipMedia::setRecorderOutputId(const std::string& value, const char* scope) {
  QUORVEL_DEBUG(m_logger, scope << " : m_strRecorderOutputIdHeader=" << value);
  if (isSafeOutputId(value)) {
    m_strRecorderOutputIdHeader = value;
    return;
  }
  // A refused value also removes an identifier accepted earlier, so the recorder does not go on
  // with an outdated one. The flag below limits the warning to one per object.
  m_strRecorderOutputIdHeader.clear();
  if (!m_bOutputIdRefused) {
    QUORVEL_WARN(m_logger, "Recorder-Output-Id refused: a path separator, \"..\" or a control character");
    m_bOutputIdRefused = true;
  }
}

void VoipMedia::configureRecordingFromHeaders(const CallLegInfo& legInfo) {
  constexpr const char* scope = "VoipMedia::configureRecordingFromHeaders(CallLegInfo)";
  const auto* parameters = dynamic_cast<const ParameterTrie*>(&legInfo.getConfiguration());
  // Without a "sip.in.header" branch the leg carries no incoming headers, and the values set
  // earlier stay as they are.
  if (parameters == nullptr || parameters->fastFind("sip.in.header") == nullptr) return;
  std::string value;
  if (legInfo.getStringParameter("sip.in.header.Record-Call", value)) setRecordCall(value.c_str(), scope);
  if (legInfo.getStringParameter("sip.in.header.Recorder-Output-Id", value)) setRecorderOutputId(value, scope);
}

void VoipMedia::configureRecordingFromHeaders(const KvHandle<KvSipMessage>& in_hMsg) {
  constexpr const char* scope = "VoipMedia::configureRecordingFromHeaders(HKvSipMessage)";
  if (in_hMsg.isNil()) return;
  // If a header occurs more than once, the setters run for each occurrence and the last one
  // decides.
  forEachExtensionHeader(*in_hMsg, [&](const char* name, const char* value) {
    if (std::strcmp(name, "Record-Call") == 0) setRecordCall(value, scope);
    if (std::strcmp(name, "Recorder-Output-Id") == 0) setRecorderOutputId(value, scope);
  });
}

void VoipMedia::addRecordingParameters(MediaEndpointConfig& config) const {
  if (m_bRecordCallHeader) config.enableRecording(true);
  // An empty identifier is left out, so the configuration keeps its own default.
  if (!m_strRecorderOutputIdHeader.empty()) config.setRecordingOutputId(m_strRecorderOutputIdHeader.c_str());
}

// Passes on parts of the SIP message that brought the last accepted SDP, but only those whose key
// the endpoint lists in its capacity. Without such a message there is nothing to add, which is not
// a failure.
bool VoipMedia::fillSipInfo(const MediaEndpointCapacity& capacity, MediaEndpointConfig& config) const {
  if (m_hSdpSipMsg.isNil()) return true;
  const KvSipMessage& msg = *m_hSdpSipMsg;
  if (capacity.find("get.sip.invite") != capacity.end()) {
    config.setStringParameter("get.sip.invite", kvWritten(msg).c_str());
  }
  if (capacity.find("get.sip.quorvel.remote.callID") != capacity.end()) {
    const KvHandle<KvSipFromHeader> from = msg.getFromHeader();
    const std::string tag = from.isNil() ? std::string() : kvText(from->getTag().c_str());
    const std::size_t mark = tag.find(kRemoteCallIdMark);
    const std::size_t end = tag.find("kv");
    const std::size_t begin = mark + std::strlen(kRemoteCallIdMark);
    // For the tag "qvrl-callid-42kv7" the mark is at 0, `begin` is 12 and `end` is 14, which gives
    // "42". A "kv" that stands before the mark makes `end` smaller than `begin`, and nothing is
    // set, since the length would wrap around.
    if (mark != std::string::npos && end != std::string::npos && end >= begin) {
      const std::string remoteCallId = tag.substr(begin, end - begin);
      QUORVEL_DEBUG(m_logger, "Remote callID = " << remoteCallId);
      config.setStringParameter("get.sip.quorvel.remote.callID", remoteCallId.c_str());
    }
  }
  if (capacity.find("sip.custom.header") != capacity.end()) {
    std::string headers;
    forEachExtensionHeader(msg, [&](const char* name, const char* value) {
      // The separator goes in front of the second and later headers, so two of them read "A: 1, B:
      // 2".
      if (!headers.empty()) headers += ", ";
      headers += std::string(name) + ": " + value;
    });
    if (!headers.empty()) {
      QUORVEL_DEBUG(m_logger, "Custom headers =  " << headers);
      config.setStringParameter("sip.custom.header", headers.c_str());
    }
  }
  return true;
}

}  // namespace Quorvel
