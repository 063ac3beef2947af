/*
 * Starts, modifies and stops the media of an endpoint with asynchronous IPML calls.
 * IPMLEptStreamingState mainly chooses which operation state comes next; an operation state issues
 * its call on entry, then waits for device events or a timeout to settle the outcome. What streams
 * is kept in the machine as one receive and one transmit state, which the operations update before
 * they answer the callback and which decide where the machine goes afterwards. The stored receive
 * and transmit configurations must be in place first, as the media description is built from them.
 */
#include "DialogicIPMLEptMediaStates.h"

#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/CTBusPeerData>
#include <quorvel/DynCastAssert>
#include <quorvel/EptConfigMediaEvent>
#include <quorvel/MediaCallDataEventImpl>

#include "DialogicIPMLEptParameters.h"
#include "DialogicIPMLEptSM.h"

namespace Quorvel::Dialogic {

namespace {

// Event types the states below switch on. kMediaOpError does not say which call it belongs to, so
// a state with several calls in its sequence has to remember how far it has got.
constexpr long kStartMedia = 0x9002;
constexpr long kStopped = 0x9003;
constexpr long kListen = 0x9006;
constexpr long kUnListen = 0x9007;
constexpr long kMediaOpError = 0x901E;
constexpr long kModifyMedia = 0x9021;
constexpr long kModifyMediaFail = 0x9821;
constexpr long kSetParm = 0x9013;
// Seconds come first, so an operation is given 300 s.
const ACE_Time_Value kMediaOpTimeout(300, 0);

// Entry types of a media block, receive (local) side then transmit (remote).
constexpr std::uint32_t kRxCoder = 5, kRxRtp = 1, kRxRtcp = 3;
constexpr std::uint32_t kTxCoder = 4, kTxRtp = 0, kTxRtcp = 2;

// Keys of the endpoint configuration. IPMLEptConfiguringInitial checks a receive request under the
// same spelling of the port and address keys.
constexpr const char* kPayloadType = "Payload type";
constexpr const char* kPayloadSize = "Payload size";
constexpr const char* kUdpPort = "UDP Port";
constexpr const char* kIPv4Address = "IPv4 Address";

// RXTX_DIRECTION satisfies both this test and hasTx, while UNDEF_DIRECTION satisfies neither, so
// code guarded by the pair does nothing for it.
bool hasRx(MediaEndpoint::Direction direction) {
  return direction == MediaEndpoint::RX_DIRECTION || direction == MediaEndpoint::RXTX_DIRECTION;
}
bool hasTx(MediaEndpoint::Direction direction) {
  return direction == MediaEndpoint::TX_DIRECTION || direction == MediaEndpoint::RXTX_DIRECTION;
}

// An undefined direction has no device code. The callers treat the empty result as a failure and
// do not reach the device call.
std::optional<int> toIpmDirection(MediaEndpoint::Direction direction) {
  switch (direction) {
    case MediaEndpoint::RX_DIRECTION: return 0;
    case MediaEndpoint::TX_DIRECTION: return 1;
    case MediaEndpoint::RXTX_DIRECTION: return 2;
    default: return std::nullopt;
  }
}

const char* directionName(MediaEndpoint::Direction direction) { return MediaEndpoint::getDirectionString(direction); }

// A dotted quad of four numbers 0..255.
bool isDottedQuad(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  // The comparison includes the end of the text so that a trailing dot is noticed: for "1.2.3."
  // the loop runs once more at the end, finds no digit and refuses.
  while (i <= text.size()) {
    std::size_t digits = 0;
    int value = 0;
    // Reading stops after four digits, one more than allowed. That is enough to recognise an
    // overlong number, and value cannot exceed 9999 however long the text is.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == text.size()) break;
    // After a number only a dot may follow, and not after the fourth: "1.2.3.4.5" is refused here,
    // whereas "1.2.3" leaves the loop and fails the final count.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

// ipm_UnListen; false, logged, on refusal.
bool unlistenDevice(const IPMLEptSM& machine, const char* operation) {
  const int handle = machine.m_pIPMLDevice->getHandle().getValue();
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_UnListen(" << handle << ", EV_ASYNC)");
  if (ipm_UnListen(handle, EV_ASYNC) != 0) {
    logIPMLCallFailure(operation, "ipm_UnListen", handle, machine.getLogger());
    return false;
  }
  return true;
}

// The directions that stream, as one direction.
MediaEndpoint::Direction streamingDirection(const IPMLEptSM& machine) {
  // Only STREAMING counts. A side that is still starting or stopping is left out, and when neither
  // side streams the result is UNDEF_DIRECTION, which toIpmDirection then refuses.
  const bool rx = machine.m_rxState == IPMLEptSM::STREAMING;
  const bool tx = machine.getTxState() == IPMLEptSM::STREAMING;
  if (rx && tx) return MediaEndpoint::RXTX_DIRECTION;
  if (rx) return MediaEndpoint::RX_DIRECTION;
  return tx ? MediaEndpoint::TX_DIRECTION : MediaEndpoint::UNDEF_DIRECTION;
}

}  // namespace

// Translates the payload type and packet size of the configuration into the device's coder entry.
// A missing parameter or an unknown payload type is refused, but an unsupported packet size is
// replaced by a default and only logged. On refusal the entry may be partly written, so the caller
// must not count it.
bool IPMLEptFillMediaInfoStateImpl::initCoderInfo(const MediaEndpointConfig& config, IPM_CODER_INFO& coderInfo) {
  int payloadType = 0;
  int payloadSize = 0;
  if (!config.getIntParameter(kPayloadType, payloadType)) {
    QUORVEL_ERROR(m_fillLogger, "failed to get " << kPayloadType << " parameter in ept config");
    return false;
  }
  if (!config.getIntParameter(kPayloadSize, payloadSize)) {
    QUORVEL_ERROR(m_fillLogger, "failed to get " << kPayloadSize << " parameter in ept config");
    return false;
  }
  // The packet length is frameMs times framesPerPacket, and the coders reach it in different ways.
  // G.711 varies the frame and sends one per packet, so 30 ms is 30 x 1. G.723 has fixed 30 ms
  // frames, so 90 ms is 30 x 3. G.729 has 10 ms frames, so 40 ms is 10 x 4.
  switch (payloadType) {
    case 0:
    case 8: {
      const bool ulaw = payloadType == 0;
      QUORVEL_DEBUG(m_fillLogger, (ulaw ? "CODER_TYPE_G711ULAW64K" : "CODER_TYPE_G711ALAW64K"));
      coderInfo.coderType = ulaw ? 103 : 101;
      // Any other size falls back to 20 ms: a configured 40 ms is sent as 20.
      if (payloadSize == 10 || payloadSize == 20 || payloadSize == 30) {
        coderInfo.frameMs = static_cast<std::uint32_t>(payloadSize);
      } else {
        QUORVEL_INFO(m_fillLogger, "Payload size of " << payloadSize << " is not supported for "
                                                      << (ulaw ? "PCMU" : "PCMA") << " codec. Using " << 20);
        coderInfo.frameMs = 20;
      }
      coderInfo.framesPerPacket = 1;
      break;
    }
    case 4:
      QUORVEL_DEBUG(m_fillLogger, "CODER_TYPE_G7231_5_3K");
      coderInfo.coderType = 109;
      coderInfo.frameMs = 30;
      // A single 30 ms frame per packet is not among the accepted sizes, so a configured 30
      // becomes 60 ms, two frames.
      if (payloadSize == 60 || payloadSize == 90) {
        coderInfo.framesPerPacket = static_cast<std::uint32_t>(payloadSize / 30);
      } else {
        QUORVEL_INFO(m_fillLogger, "Payload size of " << payloadSize << " is not supported for g723 codec. Using 60ms");
        coderInfo.framesPerPacket = 2;
      }
      break;
    case 18:
      QUORVEL_DEBUG(m_fillLogger, "CODER_TYPE_G729ANNEXA");
      coderInfo.coderType = 118;
      coderInfo.frameMs = 10;
      // Likewise a configured 10 ms becomes two frames, 20 ms.
      if (payloadSize == 20 || payloadSize == 30 || payloadSize == 40) {
        coderInfo.framesPerPacket = static_cast<std::uint32_t>(payloadSize / 10);
      } else {
        QUORVEL_INFO(m_fillLogger, "Payload size of " << payloadSize << " is not supported for g729 codec. Using 20ms");
        coderInfo.framesPerPacket = 2;
      }
      break;
    default: QUORVEL_ERROR(m_fillLogger, payloadType << ". Invalid RTP payload type"); return false;
  }
  QUORVEL_DEBUG(m_fillLogger, "IPML Media Endpoint using a packet size of "
                                  << coderInfo.frameMs * coderInfo.framesPerPacket << "ms");
  coderInfo.payloadType = static_cast<std::uint32_t>(payloadType);
  coderInfo.redundancyPayloadType = 0;
  coderInfo.vad = 0;
  return true;
}

// The address must fit the entry's field and be a dotted quad, the port
// leave room for RTCP above it.
bool IPMLEptFillMediaInfoStateImpl::initRtpInfo(const MediaEndpointConfig& config, IPM_PORT_INFO& portInfo) {
  int port = 0;
  if (!config.getIntParameter(kUdpPort, port)) {
    QUORVEL_ERROR(m_fillLogger, kUdpPort << " is not defined in the ept configuration");
    return false;
  }
  // The upper bound is one below the highest port: 65534 still leaves 65535 for RTCP, and 65535
  // itself is refused.
  if (port < 1 || port > 65534) {
    QUORVEL_ERROR(m_fillLogger, kUdpPort << " " << port << " is out of range 1..65534");
    return false;
  }
  QUORVEL_DEBUG(m_fillLogger, "IPML Media Endpoint using UDP port " << port);
  if (!config.getStringParameter(kIPv4Address, m_strAddress)) {
    QUORVEL_ERROR(m_fillLogger, kIPv4Address << " is not defined in the ept configuration");
    return false;
  }
  // The length test uses >= so that at least one byte of the field is left for the terminating
  // zero.
  if (m_strAddress.size() >= sizeof portInfo.address || !isDottedQuad(m_strAddress)) {
    QUORVEL_ERROR(m_fillLogger, kIPv4Address << " \"" << m_strAddress << "\" is not a dotted-quad IPv4 address");
    return false;
  }
  QUORVEL_DEBUG(m_fillLogger, "IPML Media Endpoint using IP address " << m_strAddress);
  portInfo.port = static_cast<std::uint32_t>(port);
  // The field is cleared first because the copy below brings no terminator of its own; the
  // remaining zeros end the string.
  std::memset(portInfo.address, 0, sizeof portInfo.address);
  std::memcpy(portInfo.address, m_strAddress.data(), m_strAddress.size());
  return true;
}

// RTCP uses the same address and the port above RTP, for example 5005 for 5004. The increment
// cannot leave the port range, because initRtpInfo has already limited the port.
bool IPMLEptFillMediaInfoStateImpl::initRtcpInfo(const MediaEndpointConfig& config, IPM_PORT_INFO& portInfo) {
  if (!initRtpInfo(config, portInfo)) return false;
  ++portInfo.port;
  return true;
}

// Appends the coder, RTP and RTCP entries of one side, in that order. The count grows only after
// an entry has been filled, so a refused entry is not counted. After a failure the earlier entries
// remain, and the callers give up the whole structure.
bool IPMLEptFillMediaInfoStateImpl::configureRxOrTx(const MediaEndpointConfig& config, bool rx,
                                                    IPM_MEDIA_INFO& mediaInfo) {
  // Room for all three entries is checked once in advance. Both sides together need six, the
  // second call starting at a count of 3.
  if (mediaInfo.count + 3 > IPM_MAX_MEDIA_ENTRIES) return false;
  IPM_MEDIA& coder = mediaInfo.entries[mediaInfo.count];
  coder.mediaType = rx ? kRxCoder : kTxCoder;
  if (!initCoderInfo(config, coder.data.coder)) return false;
  ++mediaInfo.count;
  IPM_MEDIA& rtp = mediaInfo.entries[mediaInfo.count];
  rtp.mediaType = rx ? kRxRtp : kTxRtp;
  if (!initRtpInfo(config, rtp.data.port)) return false;
  ++mediaInfo.count;
  IPM_MEDIA& rtcp = mediaInfo.entries[mediaInfo.count];
  rtcp.mediaType = rx ? kRxRtcp : kTxRtcp;
  if (!initRtcpInfo(config, rtcp.data.port)) return false;
  ++mediaInfo.count;
  return true;
}

// Expects an empty mediaInfo, receive entries being written before transmit ones. An undefined
// direction adds nothing and still returns true, so callers also have to check the result of
// toIpmDirection.
bool IPMLEptFillMediaInfoStateImpl::fillMediaInfo(const IPMLEptSM& machine, MediaEndpoint::Direction direction,
                                                  IPM_MEDIA_INFO& mediaInfo) {
  if (hasRx(direction)) {
    // The report is followed by a test of its own, so a missing configuration ends in a refusal
    // and is not dereferenced.
    if (!machine.m_pRxConfig) Assertion::report("! m_SM.m_pRxConfig.isNull()", m_fillLogger, QUORVEL_FILE, __LINE__);
    if (!machine.m_pRxConfig || !configureRxOrTx(*machine.m_pRxConfig, true, mediaInfo)) return false;
  }
  if (hasTx(direction)) {
    if (!machine.m_pTxConfig) Assertion::report("! m_SM.m_pTxConfig.isNull()", m_fillLogger, QUORVEL_FILE, __LINE__);
    if (!machine.m_pTxConfig || !configureRxOrTx(*machine.m_pTxConfig, false, mediaInfo)) return false;
  }
  return true;
}

IPMLEptMediaOpState::IPMLEptMediaOpState(IPMLEptSM& machine)
    : IPMLEptState(machine), TimeoutState<CloneableEvent>(kMediaOpTimeout) {}

// Records what the operation is and marks the sides it touches as STARTING or STOPPING. It has to
// run before onSuccess or onFailure, which take the direction and the kind of operation from here.
// A side found in an unexpected state is reported, but the new state is set nevertheless.
void IPMLEptMediaOpState::initMediaOp(bool start, MediaEndpoint::Direction direction) {
  m_bStart = start;
  m_direction = direction;
  // From now on there is a request to answer, and a timeout is reported as a failure of it.
  m_bOpStarted = true;
  const IPMLEptSM::StreamState from = start ? IPMLEptSM::IDLE : IPMLEptSM::STREAMING;
  const IPMLEptSM::StreamState to = start ? IPMLEptSM::STARTING : IPMLEptSM::STOPPING;
  QUORVEL_DEBUG(logger(), (start ? "Starting" : "Stopping") << " media. Requested dir = " << directionName(direction));
  if (hasRx(direction)) {
    if (m_SM.m_rxState != from) {
      Assertion::report(start ? "m_SM.m_rxState == IPMLEptSM::IDLE" : "m_SM.m_rxState == IPMLEptSM::STREAMING",
                        logger(), QUORVEL_FILE, __LINE__);
    }
    m_SM.m_rxState = to;
  }
  if (hasTx(direction)) {
    if (m_SM.getTxState() != from) {
      Assertion::report(start ? "m_SM.getTxState() == IPMLEptSM::IDLE" : "m_SM.getTxState() == IPMLEptSM::STREAMING",
                        logger(), QUORVEL_FILE, __LINE__);
    }
    m_SM.setTxState(to);
  }
}

// Must be called after the stream states have been updated, as it reads nothing else but the proxy
// flag. If a receive start fails while transmit streams, the result is STREAMING; if nothing else
// streams, it is IDLE. When the proxy has gone meanwhile, the same two cases lead to a final stop
// or straight out of service.
void IPMLEptMediaOpState::getNextStateAfterMediaOp(std::string& nextStateName) const {
  const bool streaming = m_SM.m_rxState == IPMLEptSM::STREAMING || m_SM.getTxState() == IPMLEptSM::STREAMING;
  if (m_bProxyDtorReceived) {
    QUORVEL_WARN(logger(), "received an ePROXY_DTOR event, going to the final state.");
    nextStateName = streaming ? "STOP_MEDIA_AND_GO_TO_FINAL_STATE" : "OUT_OF_SERVICE";
  } else {
    nextStateName = streaming ? "STREAMING" : "IDLE";
  }
}

// Completes the operation begun by initMediaOp. Without a callback it returns false before
// changing anything, so the stream states stay at STARTING or STOPPING.
bool IPMLEptMediaOpState::onSuccess(std::string& nextStateName) {
  if (callbackMissing()) return false;
  const IPMLEptSM::StreamState state = m_bStart ? IPMLEptSM::STREAMING : IPMLEptSM::IDLE;
  QUORVEL_DEBUG(logger(), "successfully " << (m_bStart ? "started" : "stopped") << " IPML ept in direction "
                                          << directionName(m_direction));
  if (hasRx(m_direction)) m_SM.m_rxState = state;
  if (hasTx(m_direction)) m_SM.setTxState(state);
  getNextStateAfterMediaOp(nextStateName);
  // The callback is called last, when the stream states and the next state are already settled.
  // Its result becomes the result of the event handling.
  MediaEngineEndpointCallback& callback = *m_SM.m_pEptCallback;
  return m_bStart ? callback.startStatus(m_direction, MediaEndpointCallback::EPT_OP_OK)
                  : callback.stopStatus(m_direction, MediaEndpointCallback::EPT_OP_OK);
}

// Puts the sides of this operation back to where they came from: IDLE after a failed start,
// STREAMING after a failed stop. The side that was not part of the request keeps its state.
bool IPMLEptMediaOpState::onFailure(std::string& nextStateName) {
  if (callbackMissing()) return false;
  IPMLEptSM::StreamState state = IPMLEptSM::STREAMING;
  if (m_bStart) {
    QUORVEL_ERROR(logger(), "failed to start IPML ept in direction " << directionName(m_direction) << " in state " << getName());
    state = IPMLEptSM::IDLE;
  } else {
    QUORVEL_ERROR(logger(), "failed to stop IPML ept in direction " << directionName(m_direction));
  }
  if (hasRx(m_direction)) m_SM.m_rxState = state;
  if (hasTx(m_direction)) m_SM.setTxState(state);
  getNextStateAfterMediaOp(nextStateName);
  MediaEngineEndpointCallback& callback = *m_SM.m_pEptCallback;
  return m_bStart ? callback.startStatus(m_direction, MediaEndpointCallback::EPT_OP_FAILED)
                  : callback.stopStatus(m_direction, MediaEndpointCallback::EPT_OP_FAILED);
}

// Further requests for the endpoint would disturb the stream states while they are in transition,
// so they are put off until the operation has ended.
bool IPMLEptMediaOpState::processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) {
  switch (event.getType()) {
    case MediaEvent::eCONFIGURE:
    case MediaEvent::eSTART_ENDPOINT:
    case MediaEvent::eSTOP_ENDPOINT: return defer(nextStateName);
    default: return logUnexpectedEvent(event);
  }
}

bool IPMLEptMediaOpState::processBasicEvent_i(const BasicEvent::Evt& event, std::string&) {
  if (event.getType() != BasicEvent::ePROXY_DTOR) return logUnexpectedEvent(event);
  // The operation ends first; its outcome then leads to the final state.
  m_bProxyDtorReceived = true;
  return true;
}

bool IPMLEptMediaOpState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  QUORVEL_ERROR(logger(), "got a timeout in state " << getName());
  // An entry that ended before its operation began has nothing of its own to
  // report: the machine goes back to what its stream states say.
  if (!m_bOpStarted) {
    getNextStateAfterMediaOp(nextStateName);
    return true;
  }
  return onFailure(nextStateName);
}

// A true result means only that the call was accepted. The operation is complete when kListen
// arrives, or has failed when kMediaOpError does.
bool IPMLEptMediaOpState::listen(const char* operation, const std::optional<unsigned long>& slot) {
  if (!slot) {
    QUORVEL_ERROR(logger(), "no peer time slot to listen to");
    return false;
  }
  const int handle = m_SM.m_pIPMLDevice->getHandle().getValue();
  QUORVEL_DEBUG(logger(), "Listening on timeslot " << *slot);
  long timeslot = static_cast<long>(*slot);
  // The structure describes an array of slots, here with a single element.
  SC_TSINFO info{1, &timeslot};
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_Listen(" << handle << ", &tsInfo, EV_ASYNC)");
  if (ipm_Listen(handle, &info, EV_ASYNC) == -1) {
    logIPMLCallFailure(operation, "ipm_Listen", handle, logger());
    return false;
  }
  return true;
}

bool IPMLEptMediaOpState::unlisten(const char* operation) { return unlistenDevice(m_SM, operation); }

// Looks up the slot of this endpoint's started receive peer in the call data that travels with the
// request. An event without call data and a peer that cannot be found give the same empty result,
// which callers turn into a failed operation.
std::optional<unsigned long> IPMLEptMediaOpState::peerTimeslot(const MediaEvent& request) const {
  const auto* withCallData = QUORVEL_DYNCAST_ASSERT(const MediaCallDataEventImpl, &request);
  unsigned long slot = 0;
  if (withCallData != nullptr &&
      CTBusPeerData::getStartedRxPeerTimeslot(m_SM.m_uiEptId, withCallData->getMediaCallData(), slot)) {
    return slot;
  }
  QUORVEL_ERROR(logger(), "Tx ept failed to get Rx peer's timeslot");
  return std::nullopt;
}

IPMLEptStartingMediaState::IPMLEptStartingMediaState(IPMLEptSM& machine)
    : IPMLEptMediaOpState(machine), IPMLEptFillMediaInfoStateImpl(machine.getLogger()) {}

void IPMLEptStartingMediaState::entryAction_i(const CloneableEvent& event, std::string& nextStateName) {
  nextStateName = getName();
  // These members outlive an operation, so they are cleared on each entry. A proxy flag left from
  // an earlier start would send this one to the final state.
  m_bProxyDtorReceived = false;
  m_bOpStarted = false;
  m_bStartMediaPending = false;
  const auto* request = QUORVEL_DYNCAST_ASSERT(const MediaEvent, &event);
  if (request == nullptr) return;
  if (request->getType() != MediaEvent::eSTART_ENDPOINT) {
    logUnexpectedEvent(event);
    return;
  }
  const MediaEndpoint::Direction direction = request->getDirection();
  m_peerTxTimeslot.reset();
  // The slot is fetched now although it is used only after the media has started: the completion
  // event that triggers the listen carries no call data.
  if (hasTx(direction)) m_peerTxTimeslot = peerTimeslot(*request);
  // Comes before the checks so that a failure in any of them is answered for the right direction
  // and returns the sides to IDLE.
  initMediaOp(true, direction);
  // Without the peer's slot the transmit side would listen to nothing.
  if (hasTx(direction) && !m_peerTxTimeslot) {
    onFailure(nextStateName);
    return;
  }
  // The empty initialiser matters, because configureRxOrTx appends at the current count, which has
  // to start at 0.
  IPM_MEDIA_INFO mediaInfo{};
  if (!fillMediaInfo(m_SM, direction, mediaInfo)) {
    onFailure(nextStateName);
    return;
  }
  const std::optional<int> ipmDirection = toIpmDirection(direction);
  if (!ipmDirection || !m_SM.m_pIPMLDevice->startMedia(mediaInfo, *ipmDirection, EV_ASYNC)) {
    onFailure(nextStateName);
    return;
  }
  // Set only once the device has accepted the call. It lets a later kMediaOpError be attributed to
  // the start or to the listen.
  m_bStartMediaPending = true;
}

bool IPMLEptStartingMediaState::processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  switch (event.getType().getValue()) {
    case kStartMedia:
      m_bStartMediaPending = false;
      // A receive-only start is finished here. With a transmit side the device must also listen to
      // the peer's slot, so the sequence is kStartMedia, then ipm_Listen, then kListen, and
      // success is reported only at the end.
      if (!hasTx(m_direction)) return onSuccess(nextStateName);
      if (!listen("IPMLEptStartingMediaState::processStdIPMLEvent_i", m_peerTxTimeslot)) return onFailure(nextStateName);
      return true;
    case kListen: return onSuccess(nextStateName);
    case kMediaOpError:
      QUORVEL_ERROR(logger(), (m_bStartMediaPending ? "Got IPMEV_ERROR for ipm_StartMedia" : "Got IPMEV_ERROR for ipm_Listen"));
      return onFailure(nextStateName);
    default: return logUnexpectedEvent(event);
  }
}

IPMLEptModifyingMediaState::IPMLEptModifyingMediaState(IPMLEptSM& machine)
    : IPMLEptMediaOpState(machine), IPMLEptFillMediaInfoStateImpl(machine.getLogger()) {}

// Adds a direction to running media or takes one away without stopping the other. Two directions
// are kept apart: m_direction is the one the request changes and the one that is answered,
// m_hmpDirection is what the device shall carry afterwards.
void IPMLEptModifyingMediaState::entryAction_i(const CloneableEvent& event, std::string& nextStateName) {
  nextStateName = getName();
  m_bProxyDtorReceived = false;
  m_bOpStarted = false;
  m_peerTxTimeslot.reset();
  const auto* request = QUORVEL_DYNCAST_ASSERT(const MediaEvent, &event);
  if (request == nullptr) return;
  const MediaEndpoint::Direction direction = request->getDirection();
  const bool rxStreams = m_SM.m_rxState == IPMLEptSM::STREAMING;
  const bool txStreams = m_SM.getTxState() == IPMLEptSM::STREAMING;
  switch (request->getType()) {
    case MediaEvent::eSTART_ENDPOINT:
      if (!rxStreams && !txStreams) {
        Assertion::report("(m_SM.m_rxState == IPMLEptSM::STREAMING) || (m_SM.getTxState() == IPMLEptSM::STREAMING)",
                          logger(), QUORVEL_FILE, __LINE__);
        return;
      }
      // One side already streams and the other is being added, so the device is to carry both.
      m_hmpDirection = MediaEndpoint::RXTX_DIRECTION;
      initMediaOp(true, direction);
      if (hasTx(direction)) {
        m_peerTxTimeslot = peerTimeslot(*request);
        // Without the peer's slot the transmit side would listen to nothing.
        if (!m_peerTxTimeslot) {
          onFailure(nextStateName);
          return;
        }
      }
      break;
    case MediaEvent::eSTOP_ENDPOINT:
      // Taking one direction away presupposes that both stream. IPMLEptStreamingState sends the
      // stop of the last one to STOPPING_MEDIA instead.
      if (!rxStreams || !txStreams) {
        Assertion::report("(m_SM.m_rxState == IPMLEptSM::STREAMING) && (m_SM.getTxState() == IPMLEptSM::STREAMING)",
                          logger(), QUORVEL_FILE, __LINE__);
        return;
      }
      initMediaOp(false, direction);
      // What remains is the opposite of what is stopped: stopping receive leaves transmit, and
      // stopping transmit leaves receive.
      m_hmpDirection = hasRx(direction) ? MediaEndpoint::TX_DIRECTION : MediaEndpoint::RX_DIRECTION;
      break;
    default: logUnexpectedEvent(event); return;
  }
  QUORVEL_DEBUG(logger(), "Modifying media. HMP direction = " << directionName(m_hmpDirection));
  IPM_MEDIA_INFO mediaInfo{};
  const std::optional<int> ipmDirection = toIpmDirection(m_hmpDirection);
  // The device is given the complete media it should have from now on, not just the change, hence
  // m_hmpDirection and not the requested direction.
  if (!fillMediaInfo(m_SM, m_hmpDirection, mediaInfo) || !ipmDirection ||
      !m_SM.m_pIPMLDevice->modifyMedia(mediaInfo, *ipmDirection, EV_ASYNC)) {
    onFailure(nextStateName);
  }
}

bool IPMLEptModifyingMediaState::processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  constexpr const char* kOperation = "IPMLEptModifyingMediaState::processStdIPMLEvent_i";
  switch (event.getType().getValue()) {
    case kModifyMedia:
      // The time slot concerns only the transmit side, so a change of the receive side is done
      // once the device has modified its media. A transmit change goes one step further: a start
      // listens to the peer's slot, a stop releases it, and the matching event then reports
      // success.
      if (m_direction != MediaEndpoint::TX_DIRECTION) return onSuccess(nextStateName);
      if (!(m_bStart ? listen(kOperation, m_peerTxTimeslot) : unlisten(kOperation))) return onFailure(nextStateName);
      return true;
    case kListen:
    case kUnListen: return onSuccess(nextStateName);
    case kMediaOpError: QUORVEL_ERROR(logger(), "Got IPMEV_ERROR"); return onFailure(nextStateName);
    case kModifyMediaFail: QUORVEL_ERROR(logger(), "Got IPMEV_MODIFYMEDIA_FAIL"); return onFailure(nextStateName);
    default: return logUnexpectedEvent(event);
  }
}

IPMLEptStoppingMediaState::IPMLEptStoppingMediaState(IPMLEptSM& machine) : IPMLEptMediaOpState(machine) {}

void IPMLEptStoppingMediaState::entryAction_i(const CloneableEvent& event, std::string& nextStateName) {
  nextStateName = getName();
  m_bProxyDtorReceived = false;
  m_bOpStarted = false;
  const auto* request = QUORVEL_DYNCAST_ASSERT(const MediaEvent, &event);
  if (request == nullptr) return;
  if (request->getType() != MediaEvent::eSTOP_ENDPOINT) {
    logUnexpectedEvent(event);
    return;
  }
  initMediaOp(false, request->getDirection());
  // stopMedia takes no direction and ends the media of the device as a whole, which is why this
  // state is chosen only when no other direction is to go on streaming. A refused call is answered
  // at once.
  if (!m_SM.m_pIPMLDevice->stopMedia(EV_ASYNC)) onFailure(nextStateName);
}

bool IPMLEptStoppingMediaState::processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  switch (event.getType().getValue()) {
    case kStopped:
      // With a transmit side the device still listens to the peer's slot after the stop, and that
      // has to be released before success is reported.
      if (!hasTx(m_direction)) return onSuccess(nextStateName);
      if (!unlisten("IPMLEptStoppingMediaState::processStdIPMLEvent_i")) return onFailure(nextStateName);
      return true;
    case kUnListen: return onSuccess(nextStateName);
    case kMediaOpError: return onFailure(nextStateName);
    default: return logUnexpectedEvent(event);
  }
}

// A device that never answers a stop has stopped as far as anyone can tell.
bool IPMLEptStoppingMediaState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  QUORVEL_WARN(logger(), "got a timeout in state " << getName() << "Assuming that the ipml device is properly stopped.");
  if (!m_bOpStarted) {
    getNextStateAfterMediaOp(nextStateName);
    return true;
  }
  // The stop is answered as done and the sides go to IDLE; the base class would have answered a
  // failure and put them back to STREAMING.
  return onSuccess(nextStateName);
}

IPMLEptStopMediaAndGoToFinalState::IPMLEptStopMediaAndGoToFinalState(IPMLEptSM& machine)
    : IPMLEptMediaOpState(machine) {}

// Whether the transmit listen is to be released is decided by what streamed
// when the proxy went away.
void IPMLEptStopMediaAndGoToFinalState::entryAction_i(const CloneableEvent&, std::string& nextStateName) {
  m_bTxWasStreaming = m_SM.getTxState() == IPMLEptSM::STREAMING;
  // The paths through this state all lead to OUT_OF_SERVICE; errors only shorten the way. It does
  // not use the callback, since the proxy has already gone.
  if (!m_SM.m_pIPMLDevice->stopMedia(EV_ASYNC)) {
    QUORVEL_ERROR(logger(), "The Stop request on the ipml devicewhile receiving ePROXY_DTOR in streaming state "
                            "failssynchonously. Going to the final state.");
    nextStateName = "OUT_OF_SERVICE";
    return;
  }
  nextStateName = getName();
}

bool IPMLEptStopMediaAndGoToFinalState::processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  switch (event.getType().getValue()) {
    case kStopped:
      // If the release is accepted, the state waits for kUnListen. A refused release, or no
      // transmit side to release, leads straight to the final state.
      if (m_bTxWasStreaming && unlisten("IPMLEptStopMediaAndGoToFinalState::processStdIPMLEvent_i")) return true;
      nextStateName = "OUT_OF_SERVICE";
      return true;
    case kUnListen: nextStateName = "OUT_OF_SERVICE"; return true;
    case kMediaOpError:
      QUORVEL_ERROR(logger(), "Got an IPMEV_ERROR stop request on the ipml devicewhile receiving ePROXY_DTOR in "
                              "streaming state. Going to the final state.");
      nextStateName = "OUT_OF_SERVICE";
      return true;
    default: return logUnexpectedEvent(event);
  }
}

// Replaces the base handler, which would note an ePROXY_DTOR for later. Here the shutdown is
// already under way, so another one is merely logged.
bool IPMLEptStopMediaAndGoToFinalState::processBasicEvent_i(const BasicEvent::Evt& event, std::string&) {
  return logUnexpectedEvent(event);
}

bool IPMLEptStopMediaAndGoToFinalState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  QUORVEL_WARN(logger(), "got a timeout in state " << getName()
                                                   << "Assuming that the ipml device is properly stopped. Going to "
                                                      "final state.");
  nextStateName = "OUT_OF_SERVICE";
  return true;
}

IPMLEptModifyingStreamingMedia::IPMLEptModifyingStreamingMedia(IPMLEptSM& machine)
    : IPMLEptState(machine),
      TimeoutState<CloneableEvent>(kMediaOpTimeout),
      IPMLEptFillMediaInfoStateImpl(machine.getLogger()) {}

// Returns a reference to the owning pointer itself, so that the entry can take the old
// configuration out and put a new one in, and onFailure can move the old one back. Anything but
// TX_DIRECTION selects the receive side.
std::unique_ptr<MediaEndpointConfig>& IPMLEptModifyingStreamingMedia::directionConfig() {
  return m_direction == MediaEndpoint::TX_DIRECTION ? m_SM.m_pTxConfig : m_SM.m_pRxConfig;
}

void IPMLEptModifyingStreamingMedia::entryAction_i(const CloneableEvent& event, std::string& nextStateName) {
  nextStateName = getName();
  m_new2833PayloadType.reset();
  m_new2833Support.reset();
  m_pPreviousConfig.reset();
  // Progress of the sequence. onFailure depends on these flags to tell whether the media still
  // runs, is being restarted or is already given up, so none may survive from an earlier request.
  m_bSupportSent = m_bPayloadSent = m_bStopped = m_bRestoring = m_bUnlistening = m_bModifying = false;
  const auto* request = QUORVEL_DYNCAST_ASSERT(const EptConfigMediaEvent, &event);
  // A separate cast, because the direction is needed for the answer even if the event turns out
  // not to be a configuration request.
  const auto* media = dynamic_cast<const MediaEvent*>(&event);
  m_direction = media != nullptr ? media->getDirection() : MediaEndpoint::UNDEF_DIRECTION;
  // A request with nothing to apply is answered, not left waiting.
  if (request == nullptr || request->getConfig() == nullptr) {
    answer(MediaEndpointCallback::EPT_OP_FAILED, nextStateName);
    return;
  }
  const MediaEndpointConfig& config = *request->getConfig();
  QUORVEL_DEBUG(logger(), "IPMLEptModifyingStreamingMedia::entryAction : dir = " << directionName(m_direction)
                                                                                 << ", config = " << config);
  QUORVEL_DEBUG(logger(), "Modifying media. HMP direction = DATA_IP_DIR_NONE");
  if (m_direction == MediaEndpoint::RXTX_DIRECTION) {
    Assertion::report("configOpDirection != MediaEndpoint::RXTX_DIRECTION", logger(), QUORVEL_FILE, __LINE__);
  }
  if (m_direction == MediaEndpoint::TX_DIRECTION) {
    if (m_SM.getTxState() != IPMLEptSM::STREAMING)
      Assertion::report("m_SM.getTxState() == IPMLEptSM::STREAMING", logger(), QUORVEL_FILE, __LINE__);
  } else if (m_SM.m_rxState != IPMLEptSM::STREAMING) {
    Assertion::report("m_SM.m_rxState == IPMLEptSM::STREAMING", logger(), QUORVEL_FILE, __LINE__);
  }
  const bool support = rfc2833Support(&config);
  const int payloadType = rfc2833PayloadType(&config);
  // Refused before the device is touched: the running media is left alone.
  if (support && payloadType >= 0 && !isRfc2833PayloadType(payloadType)) {
    QUORVEL_ERROR(logger(), payloadType << kInvalidRfc2833PayloadType);
    answer(MediaEndpointCallback::EPT_OP_FAILED, nextStateName);
    return;
  }
  std::unique_ptr<MediaEndpointConfig>& stored = directionConfig();
  // The old settings must be read before the move below, which leaves the stored pointer empty.
  m_bOld2833Support = rfc2833Support(stored.get());
  m_old2833PayloadType = rfc2833PayloadType(stored.get());
  m_pPreviousConfig = std::move(stored);
  // The new configuration has to be stored before the device is called, because applyMedia builds
  // the media description from the stored ones.
  stored = std::make_unique<MediaEndpointConfig>(config);
  if (support != m_bOld2833Support) {
    m_new2833Support = support;
    QUORVEL_DEBUG(logger(), "Support for 2833 changed: DMTF mode will need to be reconfigured");
  }
  // The optionals hold what has to be sent to the device. Going from payload type 101 to 96 with
  // RFC 2833 on in both fills only this one; switching RFC 2833 off fills only the other; a mere
  // change of address fills neither.
  if (support && payloadType >= 0 && payloadType != m_old2833PayloadType) m_new2833PayloadType = payloadType;
  // The same RFC 2833 settings: the running media is re-pointed, without a
  // gap; otherwise they can only be set while the media is stopped.
  m_bModifying = !m_new2833Support && !m_new2833PayloadType;
  const bool asked = m_bModifying ? modifyMedia() : m_SM.m_pIPMLDevice->stopMedia(EV_ASYNC);
  if (!asked) onFailure(nextStateName);
}

bool IPMLEptModifyingStreamingMedia::processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) {
  if (callbackMissing()) return false;
  switch (event.getType()) {
    case MediaEvent::eCONFIGURE:
    case MediaEvent::eSTART_ENDPOINT:
    case MediaEvent::eSTOP_ENDPOINT: return defer(nextStateName);
    default: return logUnexpectedEvent(event);
  }
}

// The end of the endpoint and a kill are handled by the state the
// modification ends in, after its answer.
bool IPMLEptModifyingStreamingMedia::processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) {
  if (event.getType() != BasicEvent::ePROXY_DTOR && event.getType() != BasicEvent::eKILL) {
    return logUnexpectedEvent(event);
  }
  QUORVEL_DEBUG(logger(), "unexpected end of call in state " << getName() << ". Will be processed later");
  return defer(nextStateName);
}

bool IPMLEptModifyingStreamingMedia::processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  switch (event.getType().getValue()) {
    case kStopped:
      // A second stop event is not acted on: the settings that follow the first one are already on
      // their way.
      if (m_bStopped) return logUnexpectedEvent(event);
      m_bStopped = true;
      // True from nextStep means that another call is in progress and the state goes on waiting.
      // Otherwise onFailure decides where to go.
      return nextStep(false) || onFailure(nextStateName);
    case kSetParm: return nextStep(true) || onFailure(nextStateName);
    // Both the normal run and the restart after a failure end here. After the latter the media
    // streams again, but not with what was asked for, so the answer is a failure.
    case kStartMedia:
      return answer(m_bRestoring ? MediaEndpointCallback::EPT_OP_FAILED : MediaEndpointCallback::EPT_OP_OK,
                    nextStateName);
    case kModifyMedia:
      if (!m_bModifying) return logUnexpectedEvent(event);
      return answer(MediaEndpointCallback::EPT_OP_OK, nextStateName);
    case kUnListen:
      // The failure was already answered when the release of the slot was requested, so only the
      // change of state is left.
      if (!m_bUnlistening) return logUnexpectedEvent(event);
      nextStateName = "IDLE";
      return true;
    case kMediaOpError:
      QUORVEL_ERROR(logger(), "Got IPMEV_ERROR in state " << getName());
      return onFailure(nextStateName);
    case kModifyMediaFail:
      QUORVEL_ERROR(logger(), "Got IPMEV_MODIFYMEDIA_FAIL in state " << getName());
      return onFailure(nextStateName);
    default: return logUnexpectedEvent(event);
  }
}

bool IPMLEptModifyingStreamingMedia::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  QUORVEL_ERROR(logger(), "got a timeout in state " << getName());
  // Preset because onFailure leaves the name alone when it has begun a restart. The comparison
  // below relies on it to see that the state goes on and needs a new timer.
  nextStateName = getName();
  // A stop that was never answered may have been done: the media is
  // started again rather than taken to run.
  if (!m_bModifying) m_bStopped = true;
  const bool result = onFailure(nextStateName);
  // Putting things back gets a time of its own.
  if (nextStateName == getName()) scheduleTimer();
  return result;
}

// Works through what is pending, one call per event: first the RFC 2833 mode, then its payload
// type, then the start of the media. If both are pending, the order is kStopped, mode, kSetParm,
// payload type, kSetParm, start. Each setter clears its own optional, which moves the sequence
// forward. The argument only alters the trace text.
bool IPMLEptModifyingStreamingMedia::nextStep(bool afterSetParm) {
  if (m_new2833Support) {
    QUORVEL_DEBUG(logger(), "Must reconfigure RFC2833 support before restarting the media");
    return set2833Support();
  }
  if (m_new2833PayloadType) {
    QUORVEL_DEBUG(logger(), "Must reconfigure RFC2833 payload type before restarting the media"
                                << (afterSetParm ? " (2)" : ""));
    return set2833Payload();
  }
  return reStartMedia();
}

bool IPMLEptModifyingStreamingMedia::setParm(const char* operation, std::uint32_t parmId, std::uint32_t value) {
  // Value and structure are members, so the pointer handed to the asynchronous call stays valid
  // after this method has returned.
  m_parmValue = value;
  m_parmInfo = IPM_PARM_INFO{parmId, &m_parmValue};
  const int handle = m_SM.m_pIPMLDevice->getHandle().getValue();
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_SetParm(" << handle << ", &getParmInfo(), EV_ASYNC)");
  if (ipm_SetParm(handle, &m_parmInfo, EV_ASYNC) == -1) {
    logIPMLCallFailure(operation, "ipm_SetParm", handle, logger());
    return false;
  }
  return true;
}

bool IPMLEptModifyingStreamingMedia::set2833Support() {
  const std::uint32_t mode = *m_new2833Support ? kDtmfRfc2833 : kDtmfInBand;
  // Cleared after the mode has been taken from it and before the call, so that nextStep does not
  // choose this setting again.
  m_new2833Support.reset();
  m_bSupportSent = setParm("IPMLEptModifyingStreamingMedia::::set2833Support", kParmDtmfMode, mode);
  return m_bSupportSent;
}

bool IPMLEptModifyingStreamingMedia::set2833Payload() {
  // Each side has its own payload parameter on the device, so the direction being configured
  // selects it.
  const std::uint32_t parmId = hasTx(m_direction) ? kParmTx2833Payload : kParmRx2833Payload;
  const auto payloadType = static_cast<std::uint32_t>(*m_new2833PayloadType);
  QUORVEL_DEBUG(logger(), "IPMLEptModifyingStreamingMedia::::set2833Payload : Setting RFC28833 event payload to \""
                              << payloadType << "\"");
  m_new2833PayloadType.reset();
  m_bPayloadSent = setParm("IPMLEptModifyingStreamingMedia::::set2833Payload", parmId, payloadType);
  return m_bPayloadSent;
}

// The media of the directions that stream, from their stored configurations.
bool IPMLEptModifyingStreamingMedia::reStartMedia() { return applyMedia(true); }
bool IPMLEptModifyingStreamingMedia::modifyMedia() { return applyMedia(false); }

// Covers the directions that stream and not only the one being configured, since stopMedia has
// silenced both. The stream states still say STREAMING at this point, because this state changes
// them only when it gives up. If neither streams, there is no device direction and the result is
// false.
bool IPMLEptModifyingStreamingMedia::applyMedia(bool start) {
  const MediaEndpoint::Direction direction = streamingDirection(m_SM);
  IPM_MEDIA_INFO mediaInfo{};
  const std::optional<int> ipmDirection = toIpmDirection(direction);
  if (!ipmDirection || !fillMediaInfo(m_SM, direction, mediaInfo)) return false;
  IPMLDevice& device = *m_SM.m_pIPMLDevice.get();
  return start ? device.startMedia(mediaInfo, *ipmDirection, EV_ASYNC)
               : device.modifyMedia(mediaInfo, *ipmDirection, EV_ASYNC);
}

// Returns to STREAMING for either status, so it may be used only while the media runs. Without a
// callback there is nobody to tell, which counts as handled.
bool IPMLEptModifyingStreamingMedia::answer(MediaEndpointCallback::EptOpStatus status, std::string& nextStateName) {
  nextStateName = "STREAMING";
  if (!m_SM.m_pEptCallback) return true;
  return m_SM.m_pEptCallback->configureStatus(m_direction, status);
}

// Handles a failure according to how far the sequence has come: with running media it just
// answers, with stopped media it tries one restart, and if that fails too it gives up streaming.
// It can be entered several times for one request.
bool IPMLEptModifyingStreamingMedia::onFailure(std::string& nextStateName) {
  QUORVEL_ERROR(logger(), "failed to modify IPML ept in direction " << directionName(m_direction));
  // The answer has been sent and only the slot was still to be released, so a further error or
  // timeout must not answer again.
  if (m_bUnlistening) {
    nextStateName = "IDLE";
    return true;
  }
  // The move empties m_pPreviousConfig, so the configuration is put back once, and a second
  // failure leaves it as it is.
  if (m_pPreviousConfig) directionConfig() = std::move(m_pPreviousConfig);
  // Not stopped: the media still runs as it was.
  if (!m_bStopped) return answer(MediaEndpointCallback::EPT_OP_FAILED, nextStateName);
  if (!m_bRestoring) {
    // Set before the attempt, so that a later failure of the restart does not begin another one
    // but goes on to the end of this method.
    m_bRestoring = true;
    QUORVEL_WARN(logger(), "restarting the media with the previous configuration");
    if (m_bSupportSent) m_new2833Support = m_bOld2833Support;
    if (m_bPayloadSent && m_old2833PayloadType >= 0) m_new2833PayloadType = m_old2833PayloadType;
    if (nextStep(false)) return true;
  }
  // Nothing streams any more.
  QUORVEL_ERROR(logger(), "the media could not be restarted; the endpoint no longer streams");
  // Remembered before both sides are set to IDLE; afterwards it could no longer be seen that a
  // time slot has to be released.
  const bool txStreamed = m_SM.getTxState() == IPMLEptSM::STREAMING;
  m_SM.m_rxState = IPMLEptSM::IDLE;
  m_SM.setTxState(IPMLEptSM::IDLE);
  const bool answered = !m_SM.m_pEptCallback ||
                        m_SM.m_pEptCallback->configureStatus(m_direction, MediaEndpointCallback::EPT_OP_FAILED);
  // The state stays current only while an accepted release is outstanding, until kUnListen, an
  // error or a timeout takes it to IDLE. A receive-only endpoint, or a refused release, goes there
  // directly.
  m_bUnlistening = txStreamed && unlistenDevice(m_SM, "IPMLEptModifyingStreamingMedia::onFailure");
  nextStateName = m_bUnlistening ? getName() : "IDLE";
  return answered;
}

void IPMLEptStreamingState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  nextStateName = getName();
  if (m_SM.m_rxState != IPMLEptSM::STREAMING && m_SM.getTxState() != IPMLEptSM::STREAMING) {
    Assertion::report("(m_SM.m_rxState == IPMLEptSM::STREAMING) || (m_SM.getTxState() == IPMLEptSM::STREAMING)",
                      logger(), QUORVEL_FILE, __LINE__);
  }
}

// Chooses the state that carries out a request and leaves the device alone. That state is then
// entered with the name given here and checks the stream states once more.
bool IPMLEptStreamingState::processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) {
  const MediaEndpoint::Direction direction = event.getDirection();
  switch (event.getType()) {
    case MediaEvent::eSTOP_ENDPOINT: {
      if (direction == MediaEndpoint::UNDEF_DIRECTION) {
        Assertion::report("0", logger(), QUORVEL_FILE, __LINE__);
        return false;
      }
      const bool rxStreams = m_SM.m_rxState == IPMLEptSM::STREAMING;
      const bool txStreams = m_SM.getTxState() == IPMLEptSM::STREAMING;
      // A direction that does not stream is stopped already, as in IDLE;
      // the other streams on.
      if ((direction == MediaEndpoint::RX_DIRECTION && !rxStreams) ||
          (direction == MediaEndpoint::TX_DIRECTION && !txStreams)) {
        if (callbackMissing()) return false;
        return m_SM.m_pEptCallback->stopStatus(direction, MediaEndpointCallback::EPT_OP_OK);
      }
      // With both sides streaming, a stop of transmit goes to MODIFYING_MEDIA and receive carries
      // on. A stop of the only streaming side, or of both together, goes to STOPPING_MEDIA.
      const bool otherStreams =
          (direction == MediaEndpoint::RX_DIRECTION && txStreams) || (direction == MediaEndpoint::TX_DIRECTION && rxStreams);
      nextStateName = otherStreams ? "MODIFYING_MEDIA" : "STOPPING_MEDIA";
      return true;
    }
    // Something streams already, so a start means adding a direction to the running media, not
    // starting the device afresh.
    case MediaEvent::eSTART_ENDPOINT: nextStateName = "MODIFYING_MEDIA"; return true;
    case MediaEvent::eCONFIGURE: {
      // One direction at a time; a request for both is answered as failed
      // rather than left waiting.
      if (direction == MediaEndpoint::RXTX_DIRECTION) {
        Assertion::report("in_event.getDirection() != MediaEndpoint::RXTX_DIRECTION", logger(), QUORVEL_FILE,
                          __LINE__);
        if (callbackMissing()) return false;
        m_SM.m_pEptCallback->configureStatus(direction, MediaEndpointCallback::EPT_OP_FAILED);
        return false;
      }
      // A side that streams has media to re-point or restart, and that is the business of
      // MODIFYING_STREAMING_MEDIA. A side that does not stream is configured by
      // CONFIGURING_STREAMING.
      const IPMLEptSM::StreamState state =
          direction == MediaEndpoint::RX_DIRECTION ? m_SM.m_rxState : m_SM.getTxState();
      nextStateName = state == IPMLEptSM::STREAMING ? "MODIFYING_STREAMING_MEDIA" : "CONFIGURING_STREAMING";
      return true;
    }
    default: return logUnexpectedEvent(event);
  }
}

bool IPMLEptStreamingState::processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) {
  if (event.getType() != BasicEvent::ePROXY_DTOR) return logUnexpectedEvent(event);
  QUORVEL_WARN(logger(), "received an ePROXY_DTOR event in STREAMING state, going to stop the ipml device and then "
                         "going to the final state.");
  // The media is still running, so the device has to be stopped before the endpoint can go out of
  // service.
  nextStateName = "STOP_MEDIA_AND_GO_TO_FINAL_STATE";
  return true;
}

}  // namespace Quorvel::Dialogic
