// The endpoint's RFC 2833 side: digits heard on the CT bus sent to the peer
// as telephony events, the receive tone relay following the negotiated
// payload type, and the RTP connection's counters logged at tear-down.
#include <cinttypes>
#include <cstdio>
#include <ios>
#include <string>

#include <quorvel/TraceScope>

#include "KTEndpoint.h"
#include "KTMediaEngineImpl.h"
#include "RtpMediaConfig.h"

namespace Quorvel {

namespace {

// Telephony events the board generates: 0 to 173.
constexpr unsigned int s_uiEventLimit = 174;

}  // namespace

// The caller chooses the mask and the payload type, but toneRelay is 1 in either case, so this
// helper can't switch the relay off. The board's answer goes back unlogged, which lets
// modifyRx2833 and setupRxAfterTx write the configuration they were working on into their own
// error lines.
KTAPI_RESULT KTEndpoint::modifyRxToneRelay(std::uint32_t mask, unsigned int payloadType) {
  KTAPI_RTP_CNCT_TONE_RELAY_MODIFY_PARAMS relay;
  KTApiRtpCnctToneRelayModifyDef(&relay);
  relay.rtpHandle = m_pKTRtpHandle;
  relay.mask = mask;
  relay.toneRelay = 1;
  relay.toneRelayPayloadType = payloadType;
  return KTApiRtpCnctToneRelayModify(m_pKTBoardInstance, &relay);
}

// The gate that starting and stopping an event share. Two answers come out: the return value says
// whether the board is to be called, and result is what the caller returns when it is not. A relay
// switched off in the engine, or no payload type enabled, leaves result true, so a digit heard on
// such a call does not look like a board failure; a number out of range makes it false.
bool KTEndpoint::mayRelay(int event, const char* notRelayedText, const char* notEnabledText,
                          const char* invalidText, bool& result) const {
  result = true;
  if (m_pEngine == nullptr || !m_pEngine->isDtmfRelayAsRTPEnabled()) {
    QUORVEL_DEBUG(getLogger(), notRelayedText);
    return false;
  }
  if (!m_2833Payload.valid()) {
    QUORVEL_DEBUG(getLogger(), notEnabledText);
    return false;
  }
  // The cast folds the check for negative numbers into the upper bound: -1 becomes a huge unsigned
  // value and is refused just as 174 is, while 0 and 173 pass.
  if (static_cast<unsigned int>(event) >= s_uiEventLimit) {
    QUORVEL_WARN(getLogger(), invalidText << event);
    result = false;
    return false;
  }
  return true;
}

// Needs m_2833Payload to be unset, so a new payload type has to pass through disable2833 first, as
// modifyTx2833 arranges. Detection is asked for on the media object's SOUT port, which bindTx
// binds to the RTP connection before it calls here.
bool KTEndpoint::enable2833(unsigned int payloadType) {
  const TraceScope trace(getLogger(), "KTEndpoint::enable2833()");
  if (!check(m_2833Payload.failed() != 0, "m_2833Payload.failed()!=0")) return false;
  // Stored before detection is requested and left in place if that fails, so unbindTx still goes
  // through disable2833, which clears it.
  m_2833Payload = payloadType;
  if (m_pMedia.isNull() || !m_pMedia->enableDTMFToneDetection(KTAPI_MEDIA_PORT_SOUT, m_bToneClamping)) {
    QUORVEL_ERROR(getLogger(), "Error Enabling tone detection for RTP session");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Succesfully enabled tone detection with clamping " << (m_bToneClamping ? "on" : "off"));
  return true;
}

// With nothing enabled it answers true at once, so a second call does nothing. Otherwise the
// payload type is cleared even when a step failed, and the result is true only if both the
// detector and a running event were stopped.
bool KTEndpoint::disable2833() {
  const TraceScope trace(getLogger(), "KTEndpoint::disable2833()");
  if (!m_2833Payload.valid()) return true;
  bool result = !m_pMedia.isNull() && m_pMedia->disableDTMFToneDetection(KTAPI_MEDIA_PORT_SOUT);
  if (result)
    QUORVEL_DEBUG(getLogger(), "Succesfully disabled tone detection.");
  else
    QUORVEL_ERROR(getLogger(), "Error disabling tone detection for RTP session");
  if (m_b2833EventActive) {
    QUORVEL_DEBUG(getLogger(), "Tone still being played. Let's stop it");
    // This has to run before the payload type is invalidated, because mayRelay would otherwise
    // refuse and the stop would not reach the board. It stands to the left of && so that it runs
    // even when detection could not be disabled. Event 0 merely passes the range check; the
    // board's stop record is given no event number.
    result = stopTelephonyEvent(0) && result;
  }
  m_2833Payload.invalidate();
  return result;
}

// Compares the new configuration with the payload type in use, not with the old configuration.
// Support gone means disable, support gained means enable, the same type means nothing to do, and
// another type means off and on again: from 101 to 96 it runs disable2833 and then enable2833(96).
bool KTEndpoint::modifyTx2833(RtpMediaConfig& newConfig) {
  const TraceScope trace(getLogger(), "KTEndpoint::modifyTx2833()");
  if (!newConfig.is2833Supported()) {
    QUORVEL_DEBUG(getLogger(), "Rfc 2833 no longer supported");
    return disable2833();
  }
  if (!m_2833Payload.valid()) {
    QUORVEL_DEBUG(getLogger(), "Rfc 2833 now supported");
    return enable2833(newConfig.get2833PayloadType());
  }
  QUORVEL_DEBUG(getLogger(), "Rfc 2833 still supported but payload type might have changed");
  const unsigned int current = m_2833Payload.getValue();
  if (current == newConfig.get2833PayloadType()) {
    // Nothing to change is no failure: the call's other changes go on.
    QUORVEL_DEBUG(getLogger(), "Rfc 2833 payload type did not change.");
    return true;
  }
  QUORVEL_DEBUG(getLogger(), "Rfc 2833 payload type changed from " << current << " to "
                                                                   << newConfig.get2833PayloadType());
  // If disabling fails, the new type is not enabled and the result is false. The old type is
  // cleared by then, so startTelephonyEvent sends nothing more.
  return disable2833() && enable2833(newConfig.get2833PayloadType());
}

// The receive side needs no detector, so a new payload type is one board call on the live
// connection. modifyRx has already stored the configuration, which therefore stays in the endpoint
// even when this returns false.
bool KTEndpoint::modifyRx2833(RtpMediaConfig& newConfig) {
  const TraceScope trace(getLogger(), "KTEndpoint::modifyRx2833()");
  if (m_bDisableKtApiCall) return true;
  // The relay record is filled in with toneRelay set to 1, so a configuration without RFC 2833 is
  // turned away here.
  if (!check(newConfig.is2833Supported(), "in_newConfig.is2833Supported()") ||
      !check(m_pKTBoardInstance != 0, "m_pKTBoardInstance!=0"))
    return false;
  QUORVEL_DEBUG(getLogger(), "Rx config: " << written(newConfig));
  QUORVEL_DEBUG(getLogger(), "Modifying 2833 in Rx direction, payload type now = " << newConfig.get2833PayloadType());
  const KTAPI_RESULT rc = modifyRxToneRelay(KTAPI_TONE_RELAY_FIELDS, newConfig.get2833PayloadType());
  if (rc == KTAPI_RESULT_OK) return true;
  QUORVEL_ERROR(getLogger(), "Error Modifying RTP connection Rx tone relay parameters, rc=0x"
                                 << std::hex << rc << ", rx config = " << written(newConfig));
  return false;
}

// The payload type comes from m_2833Payload, as enable2833 left it, and not from the stored
// transmit configuration. When mayRelay refuses, its result is returned unchanged.
bool KTEndpoint::startTelephonyEvent(int event) {
  const TraceScope trace(getLogger(), "KTEndpoint::startTelephonyEvent()");
  bool result = true;
  if (!mayRelay(event, "DTMF detected but not relayed as 2833 event following global configuration",
                "Trying to send a 2833 event while 2833 not enabled",
                "Trying to generate an invalide telephony event: ", result))
    return result;
  KTAPI_RTP_CNCT_TEL_EVENT_START_PARAMS start;
  KTApiRtpCnctTelEventStartDef(&start);
  start.rtpHandle = m_pKTRtpHandle;
  start.event = static_cast<std::uint32_t>(event);
  start.payloadType = m_2833Payload.getValue();
  const KTAPI_RESULT rc = KTApiRtpCnctTelEventStart(m_pKTBoardInstance, &start);
  if (rc != KTAPI_RESULT_OK) {
    // The event is written before std::hex takes effect, so it appears in decimal and rc in
    // hexadecimal.
    QUORVEL_DEBUG(getLogger(), "Error generating 2833 event: " << event << " rc=0x" << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Succesfully started generation of 2833 event: " << event);
  // Set only after the board has accepted the start; disable2833 reads it to decide whether a tone
  // must be ended first.
  m_b2833EventActive = true;
  return true;
}

// The event number serves the range check and the log lines. The board is told just the
// connection.
bool KTEndpoint::stopTelephonyEvent(int event) {
  const TraceScope trace(getLogger(), "KTEndpoint::stopTelephonyEvent()");
  // Cleared before the gate and the board call, so it is off even when either of them fails, and
  // disable2833 will not try the same stop again.
  m_b2833EventActive = false;
  bool result = true;
  if (!mayRelay(event, "End of DTMF detected but not relayed as 2833 event following global configuration",
                "Trying to stop sending a 2833 event while 2833 not enabled",
                "Trying to stop generating an invalide telephony event: ", result))
    return result;
  KTAPI_RTP_CNCT_TEL_EVENT_STOP_PARAMS stop;
  KTApiRtpCnctTelEventStopDef(&stop);
  stop.rtpHandle = m_pKTRtpHandle;
  const KTAPI_RESULT rc = KTApiRtpCnctTelEventStop(m_pKTBoardInstance, &stop);
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_DEBUG(getLogger(), "Error stopping 2833 event: " << event << " rc=0x" << std::hex << rc);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Succesfully stopped the  generation of 2833 event: " << event);
  return true;
}

namespace {

// The low word comes first in the array: {5, 1} gives 4294967296 + 5 = 4294967301. Widening before
// the shift keeps the high word from being lost.
std::uint64_t wide(const std::uint32_t (&words)[2]) { return (std::uint64_t{words[1]} << 32) | words[0]; }

// More than a tenth of the received packets in any one error count.
bool tooManyErrors(const KTAPI_RTP_CNCT_STATS_PARAMS& stats) {
  const std::uint64_t received = wide(stats.aulReceivedPktCnt);
  // With so few packets a single error would weigh too much; the early return also rules out a
  // division by zero below.
  if (received < 100) return false;
  const auto count = static_cast<float>(received);
  // The counters are judged one by one and not added up. With 200 packets received, 21 lost ones
  // give 0.105 and true, 20 give no more than the limit and false, and two counters of 15 also
  // give false although they make 30 together.
  for (const std::uint32_t errors :
       {stats.ulPacketLossCnt, stats.ulPacketMisinsersionCnt, stats.ulLongPktLengthErrCnt, stats.ulRtpVersionErrCnt,
        stats.ulUdpChecksumErrCnt, stats.ulUnderrunSlipCnt, stats.ulOverrunSlipCnt, stats.ulInvalidPktLengthErrCnt,
        stats.ulShortPktLengthErrCnt})
    if (static_cast<float>(errors) / count > 0.1F) return true;
  return false;
}

std::string statisticsBlock(KTAPI_HANDLE handle, const KTAPI_RTP_CNCT_STATS_PARAMS& s) {
  // snprintf cuts the text off at the buffer's size and still terminates it, so a longer block
  // would lose its end and not overrun.
  char text[2048];
  // The %lu and %lx conversions need an unsigned long, whose width may differ from that of the
  // 32-bit counters. The 64-bit counters are passed high word first, so that the two %08lx halves
  // read as one number; arguments and format lines must be kept in step.
  const auto w = [](std::uint32_t value) { return static_cast<unsigned long>(value); };  // NOLINT: printf width
  std::snprintf(text, sizeof text,
                "\n---------RTP CONNECTION STATISTICS----------\n"
                " connection handle        = 0x%-16lx \n"
                " aulTransmittedPktCnt     = 0x%08lx%08lx \n"
                " aulReceivedPktCnt        = 0x%08lx%08lx \n"
                " aulTransmittedByteCnt    = 0x%08lx%08lx \n"
                " aulReceivedByteCnt       = 0x%08lx%08lx \n"
                " ulRxHighestSeqNumber     = %18lu \n"
                " ulRxInterarrivalJitter   = %18lu \n"
                " Errors:\n"
                "  ulUnderrunSlipCnt       = %18lu \n"
                "  ulOverrunSlipCnt        = %18lu \n"
                "  ulUdpChecksumErrCnt     = %18lu \n"
                "  ulRtpVersionErrCnt      = %18lu \n"
                "  ulPacketLossCnt         = %18lu \n"
                "  ulPacketMisinsersionCnt = %18lu \n"
                "  ulInvalidPktLengthErrCnt= %18lu \n"
                "  ulLongPktLengthErrCnt   = %18lu \n"
                "  ulShortPktLengthErrCnt  = %18lu \n"
                "  ulPacketLengthErrCnt    = %18lu \n"
                "\n\n",
                w(handle), w(s.aulTransmittedPktCnt[1]), w(s.aulTransmittedPktCnt[0]), w(s.aulReceivedPktCnt[1]),
                w(s.aulReceivedPktCnt[0]), w(s.aulTransmittedByteCnt[1]), w(s.aulTransmittedByteCnt[0]),
                w(s.aulReceivedByteCnt[1]), w(s.aulReceivedByteCnt[0]), w(s.ulRxHighestSeqNumber),
                w(s.ulRxInterarrivalJitter), w(s.ulUnderrunSlipCnt), w(s.ulOverrunSlipCnt), w(s.ulUdpChecksumErrCnt),
                w(s.ulRtpVersionErrCnt), w(s.ulPacketLossCnt), w(s.ulPacketMisinsersionCnt),
                w(s.ulInvalidPktLengthErrCnt), w(s.ulLongPktLengthErrCnt), w(s.ulShortPktLengthErrCnt),
                w(s.ulPacketLengthErrCnt));
  return text;
}

}  // namespace

// Reads the counters once for the log and, if asked, a second time to reset them. The connection
// must still be open, which is why canTearDown calls this before anything is unbound or closed.
// Inside it, the parameter hides the member function reset().
void KTEndpoint::printRtpCnctStats(bool reset) {
  if (m_pKTBoardInstance == 0) {
    QUORVEL_ERROR(getLogger(), "Trying to log RTP statistics on invalid board instance");
    return;
  }
  if (m_pKTRtpHandle == 0) {
    QUORVEL_ERROR(getLogger(), "Trying to log RTP statistics on invalid RTP handle");
    return;
  }
  KTAPI_RTP_CNCT_STATS_PARAMS stats;
  KTApiRtpCnctGetStatsDef(&stats);
  stats.pRtpHandle = &m_pKTRtpHandle;
  stats.reset = 0;
  KTAPI_RESULT rc = KTApiRtpCnctGetStats(m_pKTBoardInstance, &stats);
  if (rc != KTAPI_RESULT_OK) {
    QUORVEL_ERROR(getLogger(), "KTApiRtpCnctGetStats for RTP connection A failed rc=" << std::hex << rc);
    // Leaving here keeps the counters of a failed read from being judged or logged, and the reset
    // is not attempted either.
    return;
  }
  if (tooManyErrors(stats)) QUORVEL_DEBUG(getLogger(), "Unexpected high number of errors in received RTP stream");
  // The test keeps the text block from being built when debug lines are off.
  if (getLogger().isEnabledFor(LogLevel::DEBUG)) QUORVEL_DEBUG(getLogger(), statisticsBlock(m_pKTRtpHandle, stats));
  if (!reset) return;
  // The record is prepared afresh for the second call, so the handle pointer has to be set again.
  // The counters that this call returns are not logged.
  KTApiRtpCnctGetStatsDef(&stats);
  stats.pRtpHandle = &m_pKTRtpHandle;
  stats.reset = 1;
  rc = KTApiRtpCnctGetStats(m_pKTBoardInstance, &stats);
  if (rc != KTAPI_RESULT_OK)
    QUORVEL_ERROR(getLogger(), "KTApiRtpCnctGetStats for RTP connection A failed (reset stats) rc=" << std::hex << rc);
}

}  // namespace Quorvel
