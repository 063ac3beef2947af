// The endpoint's two directions on the board: one RTP connection that the
// first direction opens and the second joins, with the media object (or,
// for a transmit direction that needs no processing, a direct TDM bind)
// between the connection and the CT-bus time slots.
#include <arpa/inet.h>

#include <ios>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KTEndpoint.h"
#include "KTMediaEngineImpl.h"
#include "KTUtil.h"
#include "RFC1890.h"
#include "RtpMediaConfig.h"

namespace Quorvel {

// A logger for the class as a whole, beside the endpoint's own getLogger(); readTxConfig reports
// an odd remote port on it.
QUORVEL_FILE_LOGGER(ktEndpointClassLogger, "quorvel.media.kt.KTEndpoint")

namespace {

// Samples a packet of that many milliseconds holds at 8 kHz.
std::uint32_t samplesPerPacket(unsigned sizeMs) { return sizeMs * 8000u / 1000u; }

}  // namespace

// Renders a configuration through its own write() for the log lines.
std::string KTEndpoint::written(const RtpMediaConfig& config) {
  std::ostringstream text;
  config.write(text);
  return text.str();
}

// Hands the condition to Assertion and then returns it, so callers can leave with false. The file
// and line passed on are those of this function, so it is the expression text that tells one
// failed check from another.
bool KTEndpoint::check(bool condition, const char* expression) const {
  Assertion(condition, expression, getLogger(), QUORVEL_FILE, __LINE__);
  return condition;
}

// Only stores the number. A running direction keeps its time slot, because the slot is turned into
// a board handle in bindTx.
void KTEndpoint::setTxTimeslot(unsigned int slot) {
  QUORVEL_DEBUG(getLogger(), "Setting CT Bus Tx timeslot = " << slot);
  m_uiTxSlot = slot;
}

// Splits the slot number into the board's stream and time slot and adds the codec of the CT-bus
// format. It reads that format without testing it, so a caller must have checked that it is valid,
// as bindRx and bindTx do.
KTAPI_HANDLE KTEndpoint::tsstOf(unsigned int slot) const {
  return KTApiTdmTsstHandleGet(KTUtil::getKTStream(slot), KTUtil::getKTTimeSlot(slot),
                               KTUtil::getKTCodec(m_DefaultCTBusMediaFormat.getValue()));
}

bool KTEndpoint::readConfig(const MediaEndpointConfig* from, RtpMediaConfig& config, const char* direction) const {
  // The null test comes first, so a direction that was never configured ends in the same error
  // line as an unreadable configuration.
  if (from == nullptr || !config.initFrom(*from)) {
    QUORVEL_ERROR(getLogger(), "invalid rtp configuration for " << direction << " direction.");
    return false;
  }
  return true;
}

// Gathers what can be refused before the board is touched; setupTx and setupTxAfterRx both start
// with it. The Tx slot must have been set beforehand, since it is not acquired here as the Rx slot
// is in acquireRxSlot.
bool KTEndpoint::readTxConfig(RtpMediaConfig& config, const char* noSlotText) const {
  if (!m_uiTxSlot.valid()) {
    QUORVEL_ERROR(getLogger(), noSlotText);
    return false;
  }
  if (!readConfig(m_pTxConfig, config, "Tx")) return false;
  // RTP by convention uses an even port and leaves the next odd one to RTCP, so 5004 is accepted
  // and 5005 refused.
  if (!KTMediaEngineImpl::sendsToRtpPort(config.getUdpPort())) {
    QUORVEL_ERROR(ktEndpointClassLogger(),
                  "Remote RTP port must be an even number. Remote RTP parameters are invalid: " << written(config));
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Tx config: " << written(config));
  return true;
}

bool KTEndpoint::remoteAddress(const RtpMediaConfig& config, _KDEF_IP_ADDR_& address) const {
  // Only a numeric address: a name would make the engine's only thread wait
  // for the resolver, and let DNS choose where the call's audio goes.
  in_addr numeric{};
  if (inet_pton(AF_INET, config.getIPv4(), &numeric) != 1 || !KTUtil::stringToKT_API_ADDR(config.getIPv4(), address)) {
    QUORVEL_ERROR(getLogger(), "Invalid remote IP address: " << config.getIPv4());
    return false;
  }
  return true;
}

// A slot already held is used again, so calling this for every start costs nothing. If a later
// setup step fails, the slot stays with the endpoint and serves the next attempt.
bool KTEndpoint::acquireRxSlot() {
  if (m_uiRxSlot.valid()) return true;
  QUORVEL_DEBUG(getLogger(), "Getting a CT Bus Rx timeslot.");
  unsigned int slot = 0;
  if (m_pEngine == nullptr || !m_pEngine->acquireCTBusTimeSlot(slot)) {
    QUORVEL_ERROR(getLogger(), "Error getting a CT Bus Rx slot");
    return false;
  }
  m_uiRxSlot = slot;
  QUORVEL_DEBUG(getLogger(), "Got CT Bus Rx timeslot " << slot);
  return true;
}

// Builds the record for whichever direction opens the connection. A receive-only open carries no
// remote address or port; setupTxAfterRx supplies them when transmit joins. An address that cannot
// be converted gives false before any board call.
bool KTEndpoint::fillOpenRecord(KTAPI_RTP_CNCT_OPEN_PARAMS& open, const RtpMediaConfig& config, bool transmit,
                                const char* addressHint) {
  KTApiRtpCnctOpenDef(&open);
  // The board writes the new handle straight into the member, which the bind and close calls then
  // read. The record must therefore not be used beyond the endpoint's life.
  open.pRtpHandle = &m_pKTRtpHandle;
  open.callId = m_uiMediaCallId;
  // Just the opening direction is named; the second one is added later with a remote modify call.
  open.options = m_uiKTApiOptions | (transmit ? KTAPI_RTP_TRANSMIT : KTAPI_RTP_RECEIVE);
  open.fixed12 = 0;
  open.fixed16 = transmit ? 1 : 0;
  open.networkPort = m_bPortA ? KTAPI_NET_PORT_A : KTAPI_NET_PORT_B;
  open.localRtpPort = m_uiRtpPort;
  open.localRtpPort2 = m_uiRtpPort;
  open.jitterMaxDelay = static_cast<std::uint32_t>(m_iMaxDelayMs);
  open.jitterInitialDelay = static_cast<std::uint32_t>(m_iInitialDelayMs);
  open.codec = KTUtil::getKTCodec(config.getPayloadType());
  // The count is at 8 kHz: 20 ms give 20 * 8000 / 1000 = 160 samples and 30 ms give 240.
  open.samplesPerPacket = samplesPerPacket(config.getPayloadSizeMs());
  open.fixed176 = 240;
  open.payloadType = config.getPayloadType();
  open.vad = m_bVAD ? 1 : 0;
  // The two priorities are optional. When one is not configured, its field keeps what
  // KTApiRtpCnctOpenDef left there.
  if (m_iVoiceUserPriority.valid()) open.voicePriority = static_cast<std::uint32_t>(m_iVoiceUserPriority.getValue());
  if (m_iDataUserPriority.valid()) open.dataPriority = static_cast<std::uint32_t>(m_iDataUserPriority.getValue());
  open.fixed212 = 0;
  open.toneRelay = 0;
  if (!KTUtil::stringToKT_API_ADDR(m_strIpAddress, open.localAddress)) {
    QUORVEL_ERROR(getLogger(), "Invalid local IP address: " << m_strIpAddress << addressHint);
    return false;
  }
  if (transmit) {
    open.fixed80 = 128;
    open.ipTos = static_cast<std::uint32_t>(m_iIpTos);
    open.fixed88 = 1;
    open.fixed92 = 0;
    open.remoteRtpPort = config.getUdpPort();
    return remoteAddress(config, open.remoteAddress);
  }
  // The tone relay concerns what is received, so a transmit open leaves it at 0 and setupRxAfterTx
  // turns it on when receive joins.
  if (config.is2833Supported()) {
    open.toneRelay = 1;
    open.toneRelayPayloadType = config.get2833PayloadType();
  }
  return true;
}

// For the direction that opened the connection itself: with its bind failed, nothing else uses the
// connection. The handle is set to 0 even if the close is refused, so the endpoint counts as
// having no connection. A direction that joined must not call this, since the other one is still
// streaming.
void KTEndpoint::closeAfterFailedBind() {
  KTAPI_RTP_CNCT_CLOSE_PARAMS close;
  KTApiRtpCnctCloseDef(&close);
  close.rtpHandle = m_pKTRtpHandle;
  const KTAPI_RESULT rc = KTApiRtpCnctClose(m_pKTBoardInstance, &close);
  if (rc != KTAPI_RESULT_OK) QUORVEL_ERROR(getLogger(), "KTApiRtpCnctClose failed, rc= " << std::hex << rc);
  m_pKTRtpHandle = 0;
}

// Changes which directions run without touching the remote address. The directions passed are the
// complete set that should run afterwards, not just the one being added or removed.
KTAPI_RESULT KTEndpoint::remoteModify(std::uint32_t mask, std::uint32_t directions, std::uint32_t transmit) {
  KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS modify;
  KTApiRtpCnctRemoteModifyDef(&modify);
  modify.rtpHandle = m_pKTRtpHandle;
  modify.mask = mask;
  modify.options = m_uiKTApiOptions | directions;
  modify.transmit = transmit;
  return KTApiRtpCnctRemoteModify(m_pKTBoardInstance, &modify);
}

// On false, rc has not been written and the board has not been called. On true, the call was made
// and rc must still be tested.
bool KTEndpoint::sendDestination(std::uint32_t mask, std::uint32_t directions, bool withFixed24,
                                 const RtpMediaConfig& config, LogLevel addressLevel, KTAPI_RESULT& rc) {
  KTAPI_RTP_CNCT_REMOTE_MODIFY_PARAMS modify;
  KTApiRtpCnctRemoteModifyDef(&modify);
  modify.rtpHandle = m_pKTRtpHandle;
  modify.mask = mask;
  modify.options = m_uiKTApiOptions | directions;
  modify.transmit = 1;
  modify.fixed16 = 128;
  modify.ipTos = static_cast<std::uint32_t>(m_iIpTos);
  // Asked for by setupTxAfterRx, where transmit starts, and not by modifyTxDestination, where it
  // already runs.
  if (withFixed24) modify.fixed24 = 1;
  modify.fixed28 = 0;
  modify.remoteRtpPort = config.getUdpPort();
  if (!remoteAddress(config, modify.remoteAddress)) return false;
  rc = KTApiRtpCnctRemoteModify(m_pKTBoardInstance, &modify);
  const std::uint8_t* remote = modify.remoteAddress.address;
  // The octets are logged in hexadecimal, so 192 shows as c0. The conversion to unsigned is needed
  // because a stream would print an 8-bit value as a character.
  QUORVEL_LOG(getLogger(), addressLevel,
              "KT Remote IP address = " << std::hex << unsigned{remote[0]} << "." << unsigned{remote[1]} << "."
                                        << unsigned{remote[2]} << "." << unsigned{remote[3]});
  return true;
}

// Audio runs from the RTP connection into the media object at RIN and out at ROUT to the CT-bus
// slot, which gives two binds. Both setups call this once the connection is open and the slot
// held; what becomes of the connection after a failure is left to them.
bool KTEndpoint::bindRx(RtpMediaConfig& config) {
  const TraceScope trace(getLogger(), "KTEndpoint::bindRx()");
  // The checks run from left to right and stop at the first failure. Receiving is supported in the
  // SEND_RECV topology alone, since the path always goes through the media object.
  if (!check(m_uiRxSlot.valid() == 1, "m_uiRxSlot.valid()==1") || !check(!m_pMedia.isNull(), "!m_pMedia.isNull()") ||
      !check(m_eTopology == SEND_RECV, "m_eTopology == SEND_RECV") ||
      !check(m_DefaultCTBusMediaFormat.valid() == 1, "m_DefaultCTBusMediaFormat.valid() == 1"))
    return false;
  if (!m_pMedia->bind(KTAPI_MEDIA_PORT_RIN, m_pKTRtpHandle, config.getPayloadType())) {
    QUORVEL_DEBUG(getLogger(), "Error Binding Media with RTP Rx direction");
    return false;
  }
  // The handle is made once and then reused, which works because acquireRxSlot keeps the same slot
  // from one start to the next. If the Rx slot could change, this handle would have to be cleared
  // along with it.
  if (m_hRxTsst == 0) {
    m_hRxTsst = tsstOf(m_uiRxSlot.getValue());
    QUORVEL_DEBUG(getLogger(), "Tsst Rx handle created: " << std::hex << m_hRxTsst);
  }
  if (m_pMedia->bind(KTAPI_MEDIA_PORT_ROUT, m_hRxTsst, m_DefaultCTBusMediaFormat.getValue())) {
    QUORVEL_DEBUG(getLogger(), "Success binding Rx direction for CT Bus Rx timeslot " << m_uiRxSlot.getValue());
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Error Binding TDM with Media Rx direction");
  // Takes back the first bind, so that a failed call does not leave the media object half
  // connected.
  m_pMedia->unbind(KTAPI_MEDIA_PORT_RIN, m_pKTRtpHandle);
  return false;
}

// Undoes bindRx in the opposite order, first the CT-bus side and then the RTP side. A failure on
// the first leaves the second bound. The slot and its handle are kept for the next start.
bool KTEndpoint::unbindRx() {
  const TraceScope trace(getLogger(), "KTEndpoint::unbindRx()");
  if (!check(!m_pMedia.isNull(), "!m_pMedia.isNull()")) return false;
  if (!m_pMedia->unbind(KTAPI_MEDIA_PORT_ROUT, m_hRxTsst)) {
    QUORVEL_ERROR(getLogger(), "Error unbinding Media with TSST in Rx direction");
    return false;
  }
  if (!m_pMedia->unbind(KTAPI_MEDIA_PORT_RIN, m_pKTRtpHandle)) {
    QUORVEL_DEBUG(getLogger(), "Error unbinding Media with RTP in Rx direction");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Success unbinding Rx direction");
  return true;
}

// SEND_RECV goes through the media object, and FORK_TX does so unless m_bForkBeforeMedia is set;
// REDIRECT_RX goes direct. bindTx and unbindTx both ask here, so neither the topology nor that
// flag may change while transmit is bound, or the unbind would take the wrong path.
bool KTEndpoint::isTxThroughMedia() const {
  return m_eTopology == SEND_RECV || (m_eTopology == FORK_TX && !m_bForkBeforeMedia);
}

// Connects the Tx slot to the open connection, either with one direct bind or with two binds
// through the media object. RFC 2833 digits are handled just on the second path, as the detector
// belongs to the media object.
bool KTEndpoint::bindTx(RtpMediaConfig& config) {
  const TraceScope trace(getLogger(), "KTEndpoint::bindTx()");
  if (!check(m_uiTxSlot.valid() == 1, "m_uiTxSlot.valid() == 1") ||
      !check(m_DefaultCTBusMediaFormat.valid() == 1, "m_DefaultCTBusMediaFormat.valid() == 1"))
    return false;
  const unsigned int slot = m_uiTxSlot.getValue();
  // Made anew for each bind, unlike the receive handle, so that a slot set since the last start is
  // used. The member keeps it for unbindTx.
  m_hTxTsst = tsstOf(slot);
  QUORVEL_DEBUG(getLogger(), "Tsst Tx handle created: " << std::hex << m_hTxTsst);
  // Without this test, NO_TOPOLOGY would fall through to the direct path, because isTxThroughMedia
  // answers false for it.
  if (m_eTopology != SEND_RECV && m_eTopology != FORK_TX && m_eTopology != REDIRECT_RX) {
    QUORVEL_ERROR(getLogger(), "Unknown media topology in bindTx");
    return false;
  }
  const unsigned int ctBusFormat = m_DefaultCTBusMediaFormat.getValue();
  if (!isTxThroughMedia()) {
    QUORVEL_DEBUG(getLogger(), "Binding Tx timeslot directly with RTP endpoint.");
    // A direct bind has no stage that converts audio, so both sides must use the same format:
    // mu-law (0) on the bus with A-law (8) in RTP is refused.
    if (config.getPayloadType() != ctBusFormat) {
      QUORVEL_ERROR(getLogger(), "Transcoding not possible in this configuration. Ensure that ct bus audio format "
                                     << RFC1890::getPayloadTypeString(ctBusFormat)
                                     << " is the same as rtp audio format "
                                     << RFC1890::getPayloadTypeString(config.getPayloadType()));
      return false;
    }
    KTAPI_TDM_BIND_PARAMS bind{m_hTxTsst, m_pKTRtpHandle};
    const KTAPI_RESULT rc = KTApiTdmBind(m_pKTBoardInstance, &bind);
    if (rc != KTAPI_RESULT_OK) {
      QUORVEL_ERROR(getLogger(), "Error binding CT bus Tx slot " << slot << " with RTP ,rc= " << std::hex << rc);
      return false;
    }
    logTxBound(slot);
    return true;
  }
  if (!check(!m_pMedia.isNull(), "!m_pMedia.isNull()")) return false;
  QUORVEL_DEBUG(getLogger(), "Binding Tx timeslot with media, media with RTP endpoint.");
  if (!m_pMedia->bind(KTAPI_MEDIA_PORT_SIN, m_hTxTsst, ctBusFormat)) {
    QUORVEL_DEBUG(getLogger(), "Error Binding TDM with Media Tx direction");
    return false;
  }
  if (!m_pMedia->bind(KTAPI_MEDIA_PORT_SOUT, m_pKTRtpHandle, config.getPayloadType())) {
    QUORVEL_DEBUG(getLogger(), "Error Binding Media with RTP Tx direction");
    // The first bind is undone, so that the slot does not stay attached to a media object with no
    // way out to RTP.
    m_pMedia->unbind(KTAPI_MEDIA_PORT_SIN, m_hTxTsst);
    return false;
  }
  logTxBound(slot);
  // Digits heard on the CT bus go to the peer as events; a failure to
  // listen for them does not stop the audio.
  if (config.is2833Supported())
    enable2833(config.get2833PayloadType());
  else
    QUORVEL_DEBUG(getLogger(), "RFC 2833 not supported. Not relaying tones");
  return true;
}

void KTEndpoint::logTxBound(unsigned int slot) const {
  QUORVEL_DEBUG(getLogger(), "Success binding CT bus Tx slot " << slot << " with RTP. (" << KTUtil::getKTStream(slot)
                                                               << "," << KTUtil::getKTTimeSlot(slot) << ")");
}

// Releases whichever path bindTx made. On the media path, SOUT is unbound before SIN, the reverse
// of the binding order, and a failure on SOUT leaves SIN bound.
bool KTEndpoint::unbindTx() {
  const TraceScope trace(getLogger(), "KTEndpoint::unbindTx()");
  if (!isTxThroughMedia()) {
    QUORVEL_DEBUG(getLogger(), "Unbinding Tx timeslot. No media unbinding");
    KTAPI_TDM_UNBIND_PARAMS unbind;
    KTApiTdmUnbindDef(&unbind);
    unbind.source = m_hTxTsst;
    unbind.destination = m_pKTRtpHandle;
    const KTAPI_RESULT rc = KTApiTdmUnbind(m_pKTBoardInstance, &unbind);
    if (rc != KTAPI_RESULT_OK) {
      QUORVEL_ERROR(getLogger(), "Error unbinding CT bus Tx slot from RTP, rc= " << std::hex << rc);
      return false;
    }
    QUORVEL_DEBUG(getLogger(), "Success unbinding CT bus Tx slot from RTP");
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Unbinding Tx timeslot with media, media with RTP endpoint.");
  // Detection is stopped while SOUT is still bound. This also clears the payload type, which
  // enable2833 requires to be unset at the next bindTx. The result is ignored, so a detector that
  // won't stop does not hold up the unbinding.
  if (m_2833Payload.valid()) disable2833();
  if (!check(!m_pMedia.isNull(), "!m_pMedia.isNull()")) return false;
  if (!m_pMedia->unbind(KTAPI_MEDIA_PORT_SOUT, m_pKTRtpHandle)) {
    QUORVEL_DEBUG(getLogger(), "Error unbinding Media with RTP in Tx direction");
    return false;
  }
  if (!m_pMedia->unbind(KTAPI_MEDIA_PORT_SIN, m_hTxTsst)) {
    QUORVEL_DEBUG(getLogger(), "Error unbinding Media with TSST in Tx direction");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Success unbinding Tx direction");
  return true;
}

// Slot, configuration and record are made ready before the board opens anything, so a failure up
// to that point leaves no connection behind. After the open, a failed bind has to close it again.
bool KTEndpoint::setupRx() {
  const TraceScope trace(getLogger(), "KTEndpoint::setupRx");
  // With board calls disabled, the start counts as successful and not even a slot is taken, so the
  // state machine can run without a board.
  if (m_bDisableKtApiCall) return true;
  if (!acquireRxSlot()) return false;
  RtpMediaConfig config;
  if (!readConfig(m_pRxConfig, config, "Rx")) return false;
  QUORVEL_DEBUG(getLogger(), "Rx config: " << written(config));
  KTAPI_RTP_CNCT_OPEN_PARAMS open;
  if (!fillOpenRecord(open, config, false, ", check your configuration")) return false;
  const KTAPI_RESULT rc = KTApiRtpCnctOpen(m_pKTBoardInstance, &open);
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_ERROR(getLogger(), "Error Opening RTP connection (Rx) port " << m_uiRtpPort << ", rc= " << std::hex << rc
                                                                        << ", rx config = " << written(config));
    return false;
  }
  const unsigned int slot = m_uiRxSlot.getValue();
  if (bindRx(config)) {
    QUORVEL_DEBUG(getLogger(), "Success binding RTP Rx port " << m_uiRtpPort << " with CT Bus Rx slot " << slot
                                                              << "(RTP handle = " << std::hex << m_pKTRtpHandle
                                                              << ", Media Call Id = " << std::dec << m_uiMediaCallId);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Error Binding CT Bus Rx timeslot " << slot << ", rc= " << std::hex << rc);
  closeAfterFailedBind();
  return false;
}

// The mirror of setupRx, except that the slot must already be known. The open record here carries
// the remote address and port, so no further modify call is needed before the audio is bound.
bool KTEndpoint::setupTx() {
  const TraceScope trace(getLogger(), "KTEndpoint::setupTx");
  if (m_bDisableKtApiCall) return true;
  RtpMediaConfig config;
  if (!readTxConfig(config, "CT Bus Tx timeslot is invalid.")) return false;
  KTAPI_RTP_CNCT_OPEN_PARAMS open;
  if (!fillOpenRecord(open, config, true, ", check your configuration.")) return false;
  const KTAPI_RESULT rc = KTApiRtpCnctOpen(m_pKTBoardInstance, &open);
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_ERROR(getLogger(), "Error Opening RTP connection (Tx) port " << m_uiRtpPort << ", rc= " << std::hex << rc
                                                                        << ", tx config = " << written(config));
    return false;
  }
  const unsigned int slot = m_uiTxSlot.getValue();
  if (bindTx(config)) {
    QUORVEL_DEBUG(getLogger(), "Success binding RTP Tx port " << m_uiRtpPort << " with CT Bus Tx timeslot " << slot);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Error binding RTP Tx port " << m_uiRtpPort << " with CT Bus Tx timeslot " << slot
                                                          << "(RTP handle = " << std::hex << m_pKTRtpHandle
                                                          << ", Media Call Id = " << std::dec << m_uiMediaCallId
                                                          << ", tx config = " << written(config));
  // Transmit is the first direction here, so the connection has no other user and can be closed.
  closeAfterFailedBind();
  return false;
}

// Transmit opened the connection, so receive is switched on in it and then bound. The local port
// and the jitter delays were given at the open and are not sent again.
bool KTEndpoint::setupRxAfterTx() {
  const TraceScope trace(getLogger(), "KTEndpoint::setupRxAfterTx()");
  if (m_bDisableKtApiCall) return true;
  if (!acquireRxSlot()) return false;
  RtpMediaConfig config;
  if (!readConfig(m_pRxConfig, config, "Rx")) return false;
  if (m_pKTBoardInstance == 0) {
    QUORVEL_ERROR(getLogger(), "Can't start RTP, KT board instance is NULL");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "KT RtpModify handle = 0x" << std::hex << m_pKTRtpHandle);
  // Both directions are named although only receive is new, so that transmit goes on.
  KTAPI_RESULT rc = remoteModify(1, KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT, 1);
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_ERROR(getLogger(),
                  "Error Modifying RTP connection rc=0x" << std::hex << rc << ", rx config = " << written(config));
    return false;
  }
  if (config.is2833Supported()) {
    QUORVEL_DEBUG(getLogger(), "Enabling 2833 in Rx direction");
    rc = modifyRxToneRelay(24, config.get2833PayloadType());
    // A refused tone relay is logged and the setup carries on: the audio can be received without
    // it.
    if (rc != KTAPI_RESULT_OK)
      QUORVEL_ERROR(getLogger(), "Error Modifying RTP connection Rx tone relay parameters, rc=0x"
                                     << std::hex << rc << ", rx config = " << written(config));
  }
  const unsigned int slot = m_uiRxSlot.getValue();
  if (bindRx(config)) {
    QUORVEL_DEBUG(getLogger(), "Success binding RTP Rx local port " << m_uiRtpPort << " with CT Bus Rx slot " << slot);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Error binding RTP Rx local port " << m_uiRtpPort << " with CT Bus Rx slot " << slot
                                                                << ", rx config = " << written(config));
  // The connection stays open after a failed bind, because the transmit direction is still using
  // it.
  return false;
}

// The connection was opened for receiving and so knows no remote end. This gives it the address
// and port, names both directions so that receive goes on, and then binds the slot.
bool KTEndpoint::setupTxAfterRx() {
  const TraceScope trace(getLogger(), "KTEndpoint::setupTxAfterRx()");
  if (m_bDisableKtApiCall) return true;
  RtpMediaConfig config;
  if (!readTxConfig(config, "CT Bus Tx slot is invalid.")) return false;
  if (m_pKTBoardInstance == 0) {
    QUORVEL_ERROR(getLogger(), "Can't start RTP, KT board instance is NULL");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "KT RtpModify handle = 0x" << std::hex << m_pKTRtpHandle);
  KTAPI_RESULT rc = KTAPI_RESULT_OK;
  // Ends the setup when the address is not numeric; the board's own refusal is in rc and is
  // handled just below.
  if (!sendDestination(623, KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT, true, config, TRACE, rc)) return false;
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_ERROR(getLogger(),
                  "Error Modifying RTP connection rc=0x" << std::hex << rc << ", tx config = " << written(config));
    return false;
  }
  const unsigned int slot = m_uiTxSlot.getValue();
  if (bindTx(config)) {
    QUORVEL_DEBUG(getLogger(),
                  "Success binding RTP Tx on local port " << m_uiRtpPort << " with CT Bus Tx timeslot " << slot);
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Error binding RTP Tx on local port " << m_uiRtpPort << " with CT Bus Tx timeslot "
                                                                   << slot << ", tx config = " << written(config));
  // As in setupRxAfterTx, the connection is left open for the direction that was there first.
  return false;
}

// Called whether or not the unbinding worked, so that a failed unbind does not keep the connection
// open. The result is true only if both succeeded: unbound false with a good close still gives
// false.
bool KTEndpoint::closeConnection(bool unbound, const char* successText) {
  KTAPI_RTP_CNCT_CLOSE_PARAMS close;
  KTApiRtpCnctCloseDef(&close);
  close.rtpHandle = m_pKTRtpHandle;
  close.fixed4 = 1;
  const KTAPI_RESULT rc = KTApiRtpCnctClose(m_pKTBoardInstance, &close);
  bool result = unbound;
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_ERROR(getLogger(), "KTApiRtpCnctClose failed, rc= " << std::hex << rc);
    result = false;
  } else {
    QUORVEL_DEBUG(getLogger(), successText);
  }
  // Cleared even when the close was refused, so getRtpHandle() reports no connection and a later
  // tear-down stops at canTearDown.
  m_pKTRtpHandle = 0;
  return result;
}

// The common entry of the four tear-downs: it checks board and handle, then logs and resets the
// counters while the connection still exists. With statsFirst the counters come before the handle
// test, so a missing handle gives two error lines, one from printRtpCnctStats and one from here.
bool KTEndpoint::canTearDown(const char* noBoardText, bool statsFirst) {
  if (m_pKTBoardInstance == 0) {
    QUORVEL_ERROR(getLogger(), noBoardText);
    return false;
  }
  if (statsFirst) printRtpCnctStats(true);
  if (m_pKTRtpHandle == 0) {
    QUORVEL_ERROR(getLogger(), "RTP invalid handle");
    return false;
  }
  if (!statsFirst) {
    QUORVEL_DEBUG(getLogger(), "KT RTP handle = 0x" << std::hex << m_pKTRtpHandle);
    printRtpCnctStats(true);
  }
  return true;
}

// For the last running direction: once the handle is known to be good, the connection is closed
// even if unbindRx fails, and that failure shows in the result alone.
bool KTEndpoint::unsetupRx() {
  const TraceScope trace(getLogger(), "KTEndpoint::unsetupRx");
  if (m_bDisableKtApiCall) return true;
  if (!canTearDown("KT board instance is NULL.", true)) return false;
  const bool unbound = unbindRx();
  if (!unbound) QUORVEL_DEBUG(getLogger(), "Error unbinding rx direction");
  return closeConnection(unbound, "Successfully unsetup the Rx.");
}

// Reads the Tx slot without testing it, which holds after a bindTx, as that requires a valid slot.
void KTEndpoint::logTxUnbindFailure() const {
  QUORVEL_DEBUG(getLogger(), "Error unbinding RTP Tx on local port " << m_uiRtpPort << " with CT Bus Tx timeslot "
                                                                     << m_uiTxSlot.getValue());
}

// Follows the same order as unsetupRx: counters, unbind, close. The close comes last because both
// unbind paths still need the RTP handle.
bool KTEndpoint::unsetupTx() {
  const TraceScope trace(getLogger(), "KTEndpoint::unsetupTx");
  if (m_bDisableKtApiCall) return true;
  if (!canTearDown("KT board instance is NULL.", true)) return false;
  const bool unbound = unbindTx();
  if (!unbound) logTxUnbindFailure();
  return closeConnection(unbound, "Successfully unsetup the Tx.");
}

// The last step when one of two directions stops: the connection stays open and the flags passed
// name the direction that remains. The handle is not changed, whatever the board answers.
bool KTEndpoint::keepOneDirection(std::uint32_t directions, std::uint32_t transmit, const char* successText) {
  const KTAPI_RESULT rc = remoteModify(1, directions, transmit);
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_ERROR(getLogger(), "KTApiRtpCnctRemoteModify failed, rc= " << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), successText);
  return true;
}

// Unlike unsetupRx, a failed unbind returns before the board is told to drop the direction, and
// the connection is never closed here because transmit still needs it.
bool KTEndpoint::unsetupRxKeepTx() {
  const TraceScope trace(getLogger(), "KTEndpoint::unsetupRxKeeptx()");
  if (m_bDisableKtApiCall) return true;
  if (!canTearDown("Invalid board instance", false)) return false;
  if (!unbindRx()) {
    QUORVEL_DEBUG(getLogger(), "Error unbinding rx direction");
    return false;
  }
  // Transmit stays 1 because sending continues; unsetupTxKeepRx passes 0.
  return keepOneDirection(KTAPI_RTP_TRANSMIT, 1, "Succesfully unsetup Rx kept Tx.");
}

// The counterpart for transmit. Through unbindTx it also ends RFC 2833 detection on the media
// path, so a later setupTxAfterRx can enable it again.
bool KTEndpoint::unsetupTxKeepRx() {
  const TraceScope trace(getLogger(), "KTEndpoint::unsetupTxKeepRx()");
  if (m_bDisableKtApiCall) return true;
  if (!canTearDown("Can't stop RTP Tx, KT board instance is NULL", false)) return false;
  if (!unbindTx()) {
    logTxUnbindFailure();
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Succesfully unbind Tx and kept Rx");
  return keepOneDirection(KTAPI_RTP_RECEIVE, 0, "Succesfully unsetup Tx kept Rx.");
}

}  // namespace Quorvel
