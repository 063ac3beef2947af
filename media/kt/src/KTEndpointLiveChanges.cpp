// A streaming direction's new configuration: only what the board can change
// on the live connection is accepted (the transmit destination and the
// RFC 2833 handling of either direction); any other change is refused and
// the state machine then tears the directions down.
#include <arpa/inet.h>

#include <cstring>
#include <ios>
#include <memory>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "KTEndpoint.h"
#include "RtpMediaConfig.h"

namespace Quorvel {

namespace {

bool parseIPv4(const char* text, in_addr& address) { return inet_pton(AF_INET, text, &address) == 1; }

}  // namespace

// Fills both output records, the new one first. The null test on the stored configuration stands
// before its dereference, and the || skips it when the new one is unreadable, so one call raises
// at most one of the two assertions.
bool KTEndpoint::readLiveChange(const MediaEndpointConfig* current, const MediaEndpointConfig& newConfig,
                                const char* direction, const char* unreadable, const char* missing,
                                RtpMediaConfig& currentData, RtpMediaConfig& newData) const {
  if (!check(newData.initFrom(newConfig), unreadable) || !check(current != nullptr, missing)) return false;
  // A stored configuration that no longer reads compares as the defaults.
  currentData.initFrom(*current);
  QUORVEL_DEBUG(getLogger(), "Current " << direction << " config:" << written(currentData));
  QUORVEL_DEBUG(getLogger(), "New " << direction << " config:" << written(newData));
  return true;
}

// The refusals come in two groups. Those before the stored configuration is replaced leave the old
// one in place; those after it, for a bad address or a failed board call, leave the new one. The
// receiving flag is passed on so that the board call can name the receive direction too.
bool KTEndpoint::modifyTx(MediaEndpointConfig* newConfig, bool receiving) {
  const TraceScope trace(getLogger(), "KTEndpoint::modifyTx()");
  // Stored when accepted, deleted on every other way out.
  std::unique_ptr<MediaEndpointConfig> owned(newConfig);
  if (!check(newConfig != nullptr, "in_pNewConfig != 0")) return false;
  QUORVEL_DEBUG(getLogger(), "Received new Tx config while streaming");
  RtpMediaConfig current;
  RtpMediaConfig next;
  if (!readLiveChange(m_pTxConfig, *newConfig, "tx", "txNewConfig.initFrom(*pNewConfig) != 0", "!m_pTxConfig.isNull()",
                      current, next))
    return false;
  // Codec and packet length are given to the board when the connection is opened, and neither of
  // the calls made below carries them. A change from 20 ms to 30 ms packets therefore ends here.
  if (next.getPayloadType() != current.getPayloadType()) {
    QUORVEL_ERROR(getLogger(), "Unsupported change of configuration while streaming: tx payload type");
    return false;
  }
  if (next.getPayloadSizeMs() != current.getPayloadSizeMs()) {
    QUORVEL_ERROR(getLogger(), "Unsupported change of configuration while streaming: tx payload size");
    return false;
  }
  // An equal configuration is accepted without being kept: the stored object stays and the new one
  // is deleted on return.
  if (next.isEqualTo(current)) {
    QUORVEL_DEBUG(getLogger(), "Config has not changed.");
    return true;
  }
  // From here the endpoint holds the new configuration, whatever the board
  // answers: a refusal makes the state machine stop the directions.
  delete m_pTxConfig;
  m_pTxConfig = owned.release();

  in_addr nextAddress{};
  in_addr currentAddress{};
  if (!parseIPv4(next.getIPv4(), nextAddress)) {
    QUORVEL_ERROR(getLogger(), "Trying to modify RTP tx stream with invalid IP address:" << next.getIPv4());
    return false;
  }
  // The current address has to parse as well, since the comparison below is made on the binary
  // addresses and not on their texts.
  if (!parseIPv4(current.getIPv4(), currentAddress)) {
    Assertion(false, "aceCurrentInetAddr.set(strCurrentIpAddr.c_str())!= -1", QUORVEL_FILE, __LINE__);
    return false;
  }
  // A change of either address or port sends both to the board. This step comes before the RFC
  // 2833 one, and its failure skips that one.
  if (nextAddress.s_addr != currentAddress.s_addr || next.getUdpPort() != current.getUdpPort()) {
    QUORVEL_DEBUG(getLogger(), "Modifying tx destination");
    if (!modifyTxDestination(receiving, next)) return false;
  }
  if (next.is2833Supported() != current.is2833Supported() ||
      next.get2833PayloadType() != current.get2833PayloadType()) {
    QUORVEL_DEBUG(getLogger(), "Modifying tx for rfc 2833");
    if (!modifyTx2833(next)) return false;
  }
  return true;
}

// With board calls disabled it reports success before any check, so the new configuration counts
// as applied.
bool KTEndpoint::modifyTxDestination(bool receiving, RtpMediaConfig& newConfig) {
  const TraceScope trace(getLogger(), "KTEndpoint::modifyTxDestination()");
  if (m_bDisableKtApiCall) return true;
  if (!m_uiTxSlot.valid()) {
    QUORVEL_ERROR(getLogger(), "CT Bus Tx slot is invalid.");
    return false;
  }
  if (m_pKTBoardInstance == 0) {
    QUORVEL_ERROR(getLogger(), "Can't modify RTP Tx, KT board instance is NULL");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "KT RTP handle to modify = 0x" << std::hex << m_pKTRtpHandle);
  // The options name the directions that are running: both while the endpoint also receives,
  // otherwise transmit alone.
  const std::uint32_t directions = receiving ? KTAPI_RTP_RECEIVE | KTAPI_RTP_TRANSMIT : KTAPI_RTP_TRANSMIT;
  KTAPI_RESULT rc = KTAPI_RESULT_OK;
  // There are two ways to fail: false means that the address was not usable and no board call was
  // made, while a board refusal comes back as true with the code in rc, which is tested next.
  if (!sendDestination(KTAPI_MODIFY_REMOTE_PORT | KTAPI_MODIFY_REMOTE_ADDRESS, directions, false, newConfig, DEBUG,
                       rc))
    return false;
  if (rc == KTAPI_RESULT_OK) {
    QUORVEL_DEBUG(getLogger(), "Succesfully modified remote connection");
    return true;
  }
  QUORVEL_ERROR(getLogger(),
                "Error Modifying RTP connection rc=0x" << std::hex << rc << ", tx config = " << written(newConfig));
  return false;
}

bool KTEndpoint::modifyRx(MediaEndpointConfig* newConfig) {
  const TraceScope trace(getLogger(), "KTEndpoint::modifyRx()");
  // Owns the new configuration from here, so a refusal or an unchanged configuration deletes it
  // without further code.
  std::unique_ptr<MediaEndpointConfig> owned(newConfig);
  if (!check(newConfig != nullptr, "in_pNewConfig != 0")) return false;
  QUORVEL_DEBUG(getLogger(), "Received new Rx config while streaming");
  RtpMediaConfig current;
  RtpMediaConfig next;
  if (!readLiveChange(m_pRxConfig, *newConfig, "rx", "rxNewConfig.initFrom(*pNewConfig) != 0", "!m_pRxConfig.isNull()",
                      current, next))
    return false;
  // The board's receive side can follow only a new RFC 2833 payload type.
  const char* refused = nullptr;
  // The chain stops at the first difference, so the log names one reason: if both port and payload
  // type changed, it says port. The addresses are compared as texts here, unlike in modifyTx.
  if (std::strcmp(next.getIPv4(), current.getIPv4()) != 0)
    refused = "Rx Ip address.";
  else if (next.getUdpPort() != current.getUdpPort())
    refused = "Rx udp port.";
  else if (next.getPayloadType() != current.getPayloadType())
    refused = "Rx payload type.";
  else if (next.getPayloadSizeMs() != current.getPayloadSizeMs())
    refused = "Rx payload size.";
  else if (next.is2833Supported() != current.is2833Supported())
    refused = "rfc 2833 support.";
  if (refused != nullptr) {
    QUORVEL_ERROR(getLogger(), "Unsupported change of configuration while streaming: " << refused);
    return false;
  }
  if (next.isEqualTo(current)) {
    QUORVEL_DEBUG(getLogger(), "Config has not changed.");
    return true;
  }
  delete m_pRxConfig;
  // The new configuration is kept before the board is asked, so it stays stored even if
  // modifyRx2833 then returns false.
  m_pRxConfig = owned.release();
  return modifyRx2833(next);
}

}  // namespace Quorvel
