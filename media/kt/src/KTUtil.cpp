/*
 * Converts between the framework's values and the board's: log levels, codecs, CT-bus slots, tone
 * ids, port letters and IP addresses, and reads the CT-bus audio format from the configuration.
 * The functions keep no state between calls and do not depend on each other. Those that can fail
 * log the reason and return false, an empty Fallible or a marker value, and the ones with an
 * output parameter leave it unchanged on failure.
 */
#include "KTUtil.h"

#include <arpa/inet.h>

#include <cstring>
#include <ios>

#include <ace/INET_Addr.h>

#include <quorvel/AceCleanupLogger>

#include "RFC1890.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(ktUtilLogger, "quorvel.media.kt.KTUtil")

namespace {

constexpr unsigned int s_uiFirstDtmfTone = 0x20001;
// The range holds 16 tones, and both tables below are indexed by the tone's distance from the
// first, so they need 16 entries in the same order.
constexpr unsigned int s_uiLastDtmfTone = 0x20010;

// RFC 2833 events of the DTMF tones, from 0x20001 on: the digits, then
// A to D, then star and pound.
constexpr int s_dtmfEvents[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 10, 11};
constexpr const char* s_dtmfNames[] = {"DTMF_0", "DTMF_1", "DTMF_2", "DTMF_3", "DTMF_4",    "DTMF_5",
                                       "DTMF_6", "DTMF_7", "DTMF_8", "DTMF_9", "DTMF_A",    "DTMF_B",
                                       "DTMF_C", "DTMF_D", "DTMF_STAR", "DTMF_POUND"};

// Checks the characters only: "1..2" passes here and is turned down later by inet_pton.
bool isDottedNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

// Not the inverse of getKTLogLevel: INFO goes out as 3 and comes back as WARN, and FATAL goes out
// as 255 and comes back as TRACE.
LogLevel KTUtil::getQuorvelLogLevel(int boardLevel) {
  switch (boardLevel) {
    case 2: return DEBUG;
    case 3: return WARN;
    case 4:
    case 5: return ERROR;
    default: return TRACE;
  }
}

int KTUtil::getKTLogLevel(LogLevel level) {
  switch (level) {
    case TRACE: return 1;
    case DEBUG: return 2;
    case INFO:
    case WARN: return 3;
    case ERROR: return 4;
    case FATAL: return 255;
    default:
      QUORVEL_WARN(ktUtilLogger(), "Unexpected Doduredov media log level (" << static_cast<int>(level) << ")");
      return -1;
  }
}

unsigned int KTUtil::getKTCodec(unsigned int payloadType) {
  if (payloadType == 0) return KTAPI_CODEC_ULAW;
  if (payloadType == 8) return KTAPI_CODEC_ALAW;
  QUORVEL_ERROR(ktUtilLogger(), "Unknown payload type " << payloadType);
  // Marks an unknown payload type; callers get no other sign of the failure than this value and
  // the log.
  return 0xFFFFFFFFu;
}

// The low 7 bits of a slot number are the time slot and the next 8 the stream: slot 1000 is stream
// 7, time slot 104, as 7 * 128 + 104 = 1000.
unsigned int KTUtil::getKTStream(unsigned int ctBusSlot) { return (ctBusSlot >> 7) & 255u; }

unsigned int KTUtil::getKTTimeSlot(unsigned int ctBusSlot) { return ctBusSlot & 127u; }

bool KTUtil::getTelephonyEvent(int toneId, int& event) {
  // A negative tone id becomes a very large unsigned number, so the range check refuses it too.
  const auto tone = static_cast<unsigned int>(toneId);
  if (tone < s_uiFirstDtmfTone || tone > s_uiLastDtmfTone) {
    QUORVEL_ERROR(ktUtilLogger(), "No RFC 2833 event associated with tone " << toneId);
    return false;
  }
  // Tone 0x2000B is entry 10, which gives event 12, the letter A; tone 0x2000F is entry 14, which
  // gives event 10, the star.
  event = s_dtmfEvents[tone - s_uiFirstDtmfTone];
  return true;
}

const char* KTUtil::getToneName(unsigned int toneId) {
  switch (toneId) {
    case 0x10001: return "G168 2100 GB ON";
    case 0x10002: return "G168 2100 GB PR";
    case 0x10003: return "G168 1100 GB ON";
    default: break;
  }
  if (toneId >= s_uiFirstDtmfTone && toneId <= s_uiLastDtmfTone) return s_dtmfNames[toneId - s_uiFirstDtmfTone];
  return "UNKNOWN";
}

bool KTUtil::parseKTPort(const std::string& text, bool& portA) {
  if (text == "A" || text == "a") {
    portA = true;
    return true;
  }
  if (text == "B" || text == "b") {
    portA = false;
    return true;
  }
  QUORVEL_ERROR(ktUtilLogger(), "quorvel.media.kt.port"
                                    << " parameter "
                                    << "value must be set to \"A\" or \"B\"");
  return false;
}

bool KTUtil::stringToKT_API_ADDR(std::string text, _KDEF_IP_ADDR_& address) {
  // ACE takes a text without a colon for a port number, so a port of 0 is added for its sake; host
  // is the text as it was passed in.
  text += ":0";
  const std::string host = text.substr(0, text.size() - 2);
  std::uint32_t hostOrder = 0;
  bool parsed = false;
  if (host.empty()) {
    parsed = false;
  } else if (isDottedNumber(host)) {
    // A dotted number is an address or nothing: it never goes to the
    // resolver, which would otherwise look "10.1.2.256" up as a name.
    in_addr numeric{};
    parsed = inet_pton(AF_INET, host.c_str(), &numeric) == 1;
    hostOrder = ntohl(numeric.s_addr);
  } else {
    ACE_INET_Addr inet;
    // A name may need a resolver lookup, which can block the calling thread.
    parsed = inet.set(text.c_str(), AF_INET) == 0;
    // ACE returns this address in host byte order, which matches the ntohl of the other branch, so
    // the shifts below serve both.
    hostOrder = inet.get_ip_address();
  }
  if (!parsed) {
    QUORVEL_WARN(ktUtilLogger(), "Invalid IP address: " << text);
    return false;
  }
  QUORVEL_DEBUG(ktUtilLogger(), "stringToKT_API_ADDR - resolved IP address : 0x" << std::hex << hostOrder);
  std::memset(&address, 0, sizeof address);
  address.kind = 4;
  address.address[0] = static_cast<std::uint8_t>(hostOrder >> 24);
  address.address[1] = static_cast<std::uint8_t>(hostOrder >> 16);
  address.address[2] = static_cast<std::uint8_t>(hostOrder >> 8);
  address.address[3] = static_cast<std::uint8_t>(hostOrder);
  return true;
}

// There is no fallback format: a property that is not set and one that does not parse both give a
// Fallible without a value. Messages go to the caller's logger.
Fallible<unsigned int> KTUtil::readCtBusAudioFormat(const ROConfiguration& config, const Logger& logger) {
  static constexpr const char* s_szKey = "quorvel.media.defaultCtBusAudioFormat";
  std::string format;
  if (!config.getStringParameter(s_szKey, format)) {
    QUORVEL_ERROR(logger, "Property " << s_szKey << " is not set");
    return Fallible<unsigned int>();
  }
  const Fallible<unsigned> payloadType = RFC1890::parsePayloadTypeString(format.c_str());
  if (!payloadType.valid()) {
    QUORVEL_ERROR(logger, "Property " << s_szKey << " set to invalid value " << format);
    return Fallible<unsigned int>();
  }
  QUORVEL_DEBUG(logger, "Media format on ct bus = " << RFC1890::getPayloadTypeString(payloadType.getValue()));
  return payloadType.getValue();
}

}  // namespace Quorvel
