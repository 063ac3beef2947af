/*
 * Runs one media endpoint as a state machine that begins in STOPPED and ends in IDLE, and manages
 * the RTP port and CT-bus receive slot it holds. The configure that reads the settings comes
 * first, because it resets the endpoint; initialize then attaches engine, callback and media
 * object, takes port and slot, and enters STOPPED. The other configure stores a configuration for
 * one direction. releaseResources returns port and slot and resets the fields, after which the
 * endpoint needs both steps again.
 */
#include "KTEndpoint.h"

#include <memory>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/DynCastAssert>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/RedirectRxEndpointSpec>
#include <quorvel/SndRecvEndpointSpec>
#include <quorvel/TraceScope>

#include "KTEndpointStates.h"
#include "KTMediaEngineImpl.h"
#include "KTUtil.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktEndpointApiLogger, "quorvel.media.kt.api")

namespace {

constexpr const char* s_szEndpointPort = "quorvel.media.kt.port";

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// The states refer back to this endpoint, and all are registered before enterStopped makes the
// first transition.
KTEndpoint::KTEndpoint() : StateMachine(LoggingIdLogger("quorvel.media.kt.KTEndpoint")) {
  setInitialStateName("STOPPED");
  setInitialState(StatePtr(new StoppedState(*this)));
  addState("RECEIVING", StatePtr(new ReceivingState(*this)));
  addState("TRANSMITTING", StatePtr(new TransmittingState(*this)));
  addState("RECEIVING-TRANSMITTING", StatePtr(new ReceivingTransmittingState(*this)));
  addState("ERROR", StatePtr(new ErrorState(*this)));
  addFinalState("IDLE", StatePtr(new IdleState(*this)));
  enterStopped();
}

KTEndpoint::~KTEndpoint() {
  const TraceScope trace(getLogger(), "KTEndpoint::dtor");
  // STOPPED is accepted beside the final state, because an endpoint that was built but never
  // started is still there. One destroyed in RECEIVING, for instance, trips the assertion.
  Assertion(isInFinalState() || std::string(getCurrentStateName()) == "STOPPED", "isInFinalState()", getLogger(),
            QUORVEL_FILE, __LINE__);
  // An endpoint dropped without kill (a failed initialization, a media call
  // emptied at a stop) still holds its port and slot: they go back here.
  giveBackResources();
  // The endpoint owns both configurations; after a reset the pointers are null and these deletes
  // do nothing.
  delete m_pRxConfig;
  delete m_pTxConfig;
}

// Shared by the constructor and initialize, so that an endpoint that ended in IDLE can begin
// again. The event is a placeholder without a direction.
void KTEndpoint::enterStopped() {
  if (!goToInitialState(KTMediaEvent(KTEventType::eUNDEF, MediaEndpoint::UNDEF_DIRECTION)))
    QUORVEL_ERROR(getLogger(), "Failed to go to initial state");
}

bool KTEndpoint::configure(const ROConfiguration& config) {
  const TraceScope trace(getLogger(), "KTEndpoint::configure");
  // Has to precede the reads below, since it writes the defaults they override: with only
  // maxDelayMs set to 200, the delays end up as 40 and 200 ms. It also drops the engine and
  // callback, which is why initialize comes afterwards.
  reset();
  m_DefaultCTBusMediaFormat = KTUtil::readCtBusAudioFormat(config, getLogger());
  if (!m_DefaultCTBusMediaFormat.valid()) return false;

  // The optional keys, in the order they are read: each one that is present
  // (or has a catalogue default) takes effect and says so.
  int value = 0;
  if (config.getIntParameter("quorvel.media.kt.initialDelayMs", value)) {
    m_iInitialDelayMs = value;
    QUORVEL_DEBUG(getLogger(), "Overriding jitter buffer initial play-back delay to " << value << " msec");
  }
  if (config.getIntParameter("quorvel.media.kt.maxDelayMs", value)) {
    m_iMaxDelayMs = value;
    QUORVEL_DEBUG(getLogger(), "Overriding jitter buffer max delay to " << value << " msec");
  }
  if (config.getBoolParameter("quorvel.media.VAD", m_bVAD))
    QUORVEL_DEBUG(getLogger(), "VAD set to " << boolText(m_bVAD));
  if (config.getBoolParameter("quorvel.media.toneClamping", m_bToneClamping)) {
    QUORVEL_DEBUG(getLogger(), "Tone clamping set to " << boolText(m_bToneClamping));
    if (m_bToneClamping) QUORVEL_WARN(getLogger(), "Tone clamping cannot be enabled with this version.");
  }
  // Without this key the transmit slot is still invalid when configure returns.
  if (config.getIntParameter("quorvel.media.kt.txTimeSlot", value)) {
    m_uiTxSlot = static_cast<unsigned int>(value);
    QUORVEL_WARN(getLogger(), "Forcing Tx timeslot to " << value << " should only"
                                                        << " be used in testing");
  }
  if (config.getBoolParameter("quorvel.media.kt.disableKtApiCall", m_bDisableKtApiCall) && m_bDisableKtApiCall)
    QUORVEL_WARN(getLogger(), "Doduredov api call disabled. Normally used for testing.");
  if (config.getBoolParameter("quorvel.media.kt.forkBeforeMedia", m_bForkBeforeMedia) && m_bForkBeforeMedia)
    QUORVEL_DEBUG(getLogger(), "Fork before media enabled. Normally used for testing only.");
  if (config.getIntParameter("quorvel.media.ip.tos", m_iIpTos))
    QUORVEL_DEBUG(getLogger(), "Setting ip TOS to " << std::hex << m_iIpTos);
  // reset left both priorities invalid, so a key that is absent can be told from a priority of 0.
  if (config.getIntParameter("quorvel.media.ethernet.8021pq.VoiceUserPriority", value)) {
    m_iVoiceUserPriority = value;
    QUORVEL_DEBUG(getLogger(), "Setting ethernet 802.1pq voice priority to " << value);
  }
  if (config.getIntParameter("quorvel.media.ethernet.8021pq.DataUserPriority", value)) {
    m_iDataUserPriority = value;
    QUORVEL_DEBUG(getLogger(), "Setting ethernet 802.1pq data priority to " << value);
  }
  if (config.getIntParameter("quorvel.media.rtp.rfc2833DefaultPayloadType", m_i2833DefaultPayloadType))
    QUORVEL_DEBUG(getLogger(), "Setting 2833 default payload type to " << m_i2833DefaultPayloadType);
  std::string port;
  config.getStringParameter(s_szEndpointPort, port);
  // A port text that cannot be parsed fails the whole configure, although the settings read above
  // are already stored.
  if (!KTUtil::parseKTPort(port, m_bPortA)) return false;

  // The level of the separate API logger is read here, so a change of level takes effect at the
  // next configure.
  if (ktEndpointApiLogger().getChainedLogLevel() == LogLevel::TRACE) {
    QUORVEL_DEBUG(getLogger(), "Enabling kt api traces in KTEndpoint");
    m_uiKTApiOptions = 0x80000000u;
  }
  return true;
}

// Takes ownership of config in every case, even for an invalid direction, where it is deleted. A
// new configuration replaces and deletes the earlier one for that direction, so the caller must
// not pass the pointer already held.
bool KTEndpoint::configure(MediaEndpoint::Direction direction, MediaEndpointConfig* config) {
  const TraceScope trace(getLogger(), "KTMediaEnginEndpoint::configure");
  if (direction == MediaEndpoint::RX_DIRECTION) {
    QUORVEL_DEBUG(getLogger(), "Received Rx config");
    delete m_pRxConfig;
    m_pRxConfig = config;
  } else if (direction == MediaEndpoint::TX_DIRECTION) {
    QUORVEL_DEBUG(getLogger(), "Received Tx config");
    delete m_pTxConfig;
    m_pTxConfig = config;
  } else {
    QUORVEL_ERROR(getLogger(), "Invalid configuration direction:" << MediaEndpoint::getDirectionString(direction));
    delete config;
    return false;
  }
  return true;
}

// The pointer is only lent: it dies with the next configure for that direction or the next reset.
// It is null when nothing was configured or the direction is neither Rx nor Tx.
const MediaEndpointConfig* KTEndpoint::getConfig(MediaEndpoint::Direction direction) const {
  if (direction == MediaEndpoint::RX_DIRECTION) return m_pRxConfig;
  if (direction == MediaEndpoint::TX_DIRECTION) return m_pTxConfig;
  return nullptr;
}

bool KTEndpoint::initialize(const char* callId, KTMediaEngineImpl& engine,
                            const CountedObjPtr<MediaEngineEndpointCallback, ReferenceCount>& callback,
                            unsigned int endpointId, MediaEndpointSpec* spec,
                            CountedObjPtr<KTMediaObject, ReferenceCount> media, unsigned int mediaCallId,
                            const char* ipAddress) {
  const TraceScope trace(getLogger(), "KTEndpoint::initialize");
  // Owned from here on, so the spec is deleted on every return path and the caller must not use it
  // afterwards.
  const std::unique_ptr<MediaEndpointSpec> ownedSpec(spec);
  m_pCallback = callback;
  m_uiEptId = endpointId;
  m_pEngine = &engine;
  m_pMedia = media;
  m_uiMediaCallId = mediaCallId;
  m_strIpAddress = ipAddress;
  m_pKTBoardInstance = engine.getBoardInstance();

  // Cleared first so that the ids of an earlier call do not stay on this call's log lines.
  getLogger().clearLoggingIds();
  getLogger().logCallId(callId);
  getLogger().addLoggingId(("ept-id=" + std::to_string(endpointId)).c_str());

  // Send-receive is the topology unless the spec proves to be a redirect or a fork; a null spec is
  // logged and keeps this value.
  m_eTopology = SEND_RECV;
  if (spec == nullptr) {
    QUORVEL_ERROR(getLogger(), "Endpoint spec is null.");
  } else if (dynamic_cast<RedirectRxEndpointSpec*>(spec) != nullptr) {
    QUORVEL_DEBUG(getLogger(), "Redirect endpoint");
    m_eTopology = REDIRECT_RX;
  } else if (dynamic_cast<ForkTxEndpointSpec*>(spec) != nullptr) {
    QUORVEL_DEBUG(getLogger(), "Fork endpoint");
    m_eTopology = FORK_TX;
  } else if (dynamic_cast<SndRecvEndpointSpec*>(spec) != nullptr) {
    QUORVEL_DEBUG(getLogger(), "SndRecv endpoint");
  } else {
    QUORVEL_ERROR(getLogger(), "Unexpected endpoint spec");
    QUORVEL_DYNCAST_ASSERT(SndRecvEndpointSpec, &*spec);
  }
  // Needs m_pEngine, set above. On failure neither port nor slot is held and the state machine is
  // not moved.
  if (!acquireResources()) return false;
  enterStopped();
  return true;
}

// Goes through the state machine, so the current state decides how the endpoint ends.
bool KTEndpoint::kill() { return processEvent(KTMediaEvent(KTEventType::eKILL, MediaEndpoint::UNDEF_DIRECTION)); }

// Only forgets the port, slots and handles; it returns nothing to the engine. An endpoint that
// still holds a port or slot must pass through giveBackResources first, or the engine's pools lose
// them.
bool KTEndpoint::reset() {
  const TraceScope trace(getLogger(), "KTEndpoint::reset");
  m_pCallback = nullptr;
  m_pEngine = nullptr;
  delete m_pRxConfig;
  m_pRxConfig = nullptr;
  delete m_pTxConfig;
  m_pTxConfig = nullptr;
  m_pMedia = nullptr;
  m_uiTxSlot.invalidate();
  m_uiRxSlot.invalidate();
  m_iInitialDelayMs = 40;
  m_iMaxDelayMs = 120;
  m_pKTBoardInstance = 0;
  m_pKTRtpHandle = 0;
  m_hTxTsst = 0;
  m_hRxTsst = 0;
  m_uiRtpPort = 0;
  m_bRtpPortHeld = false;
  m_strIpAddress.clear();
  m_bVAD = false;
  m_bToneClamping = false;
  m_2833Payload.invalidate();
  m_eTopology = NO_TOPOLOGY;
  m_bForkBeforeMedia = false;
  m_uiMediaCallId = 0;
  m_bTxStartPending = false;
  m_b2833EventActive = false;
  m_uiKTApiOptions = 0;
  m_bDisableKtApiCall = false;
  m_iIpTos = 0;
  m_iVoiceUserPriority.invalidate();
  m_iDataUserPriority.invalidate();
  m_bPortA = true;
  return true;
}

// All or nothing: on true both port and slot are held, on false neither is.
bool KTEndpoint::acquireResources() {
  const TraceScope trace(getLogger(), "KTEndpoint::acquireResources");
  unsigned int port = 0;
  if (!m_pEngine->acquireRTPPort(port)) {
    QUORVEL_ERROR(getLogger(), "Doduredov endpoint failled to get an UDP port for RTP");
    return false;
  }
  m_uiRtpPort = port;
  // The flag, not the number, tells whether the port is held, because m_uiRtpPort keeps its value
  // after the port is released.
  m_bRtpPortHeld = true;
  unsigned int slot = 0;
  if (!m_pEngine->acquireCTBusTimeSlot(slot)) {
    // The port goes back at once: nothing else would return it.
    QUORVEL_ERROR(getLogger(), "Doduredov endpoint failled to get a CT Bus timeslot");
    m_pEngine->releaseRTPPort(m_uiRtpPort);
    m_bRtpPortHeld = false;
    return false;
  }
  m_uiRxSlot = slot;
  QUORVEL_DEBUG(getLogger(), "Doduredov endpoint acquired RTP port " << port << " and CT Bus Rx timeslot " << slot);
  return true;
}

// May run more than once: the flag and the invalidated slot keep a second call from releasing
// anything twice, as when the destructor follows releaseResources. Only the receive slot goes
// back, since acquireResources takes no transmit slot.
void KTEndpoint::giveBackResources() {
  // There is no engine before initialize or after a reset, and then nothing is held.
  if (m_pEngine == nullptr) return;
  if (m_bRtpPortHeld) m_pEngine->releaseRTPPort(m_uiRtpPort);
  m_bRtpPortHeld = false;
  if (m_uiRxSlot.valid()) {
    QUORVEL_DEBUG(getLogger(), "Releasing CT Bus Rx timeslot " << m_uiRxSlot.getValue());
    m_pEngine->releaseCTBusTimeSlot(m_uiRxSlot.getValue());
  }
  m_uiRxSlot.invalidate();
}

bool KTEndpoint::releaseResources() {
  const TraceScope trace(getLogger(), "KTEndpoint::releaseResource");
  // The RTP handle must be closed before this point, because reset sets it to 0 and the value
  // would be lost.
  Assertion(m_pKTRtpHandle == 0, "m_pKTRtpHandle == (0)", getLogger(), QUORVEL_FILE, __LINE__);
  // Must come before reset, which clears the engine pointer and the record of what is held.
  giveBackResources();
  reset();
  return true;
}

bool KTEndpoint::fillCapacity(MediaEndpoint::Direction direction, MediaEndpointCapacity& capacity) {
  const TraceScope trace(getLogger(), "KTEndpoint::getCapacity");
  // Having nothing to announce is not a failure: other directions return true and leave capacity
  // untouched.
  if (direction != MediaEndpoint::RX_DIRECTION) {
    QUORVEL_DEBUG(getLogger(),
                  "No capacity for this direction (" << MediaEndpoint::getDirectionString(direction) << ")");
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Filling capacity for Rx direction");
  // Values are appended, so the caller should pass an empty capacity; filling the same one twice
  // would list each value twice.
  capacity["IPv4 Address"].push_back(ParameterValue(m_strIpAddress));
  capacity["UDP Port"].push_back(ParameterValue(static_cast<int>(m_uiRtpPort)));
  // In the RTP audio profile, payload types 0 and 8 are PCMU and PCMA.
  capacity["Payload type"].push_back(ParameterValue(0));
  capacity["Payload type"].push_back(ParameterValue(8));
  capacity["Payload size"].clear();
  capacity["Rfc 2833 support"].push_back(ParameterValue(true));
  capacity["Rfc 2833 payload type"].push_back(ParameterValue(m_i2833DefaultPayloadType));
  return true;
}

// False leaves slot untouched; that is the answer before initialize has taken a slot and after it
// was given back.
bool KTEndpoint::getRxTimeslot(unsigned int& slot) const {
  if (!m_uiRxSlot.valid()) return false;
  slot = m_uiRxSlot.getValue();
  return true;
}

// The slot can come from the txTimeSlot key, in which case it is valid as soon as configure has
// run, before the endpoint is initialized.
bool KTEndpoint::getTxTimeslot(unsigned int& slot) const {
  if (!m_uiTxSlot.valid()) return false;
  slot = m_uiTxSlot.getValue();
  return true;
}

}  // namespace Quorvel
