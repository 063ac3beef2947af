// Conversions between the gateway's values and the KeyTrunk board API's:
// log levels both ways, payload types to board codecs, CT-bus time slots to
// board streams, DTMF tone identifiers to RFC 2833 events and names, the
// board port letter and IP address texts. Stateless; any thread.
#pragma once

#include <string>

#include <quorvel/Fallible>
#include <quorvel/Logger>
#include <quorvel/ROConfiguration>

#include "ktsim/ktapi.h"

namespace Quorvel {

class KTUtil {
public:
  KTUtil() = delete;

  static LogLevel getQuorvelLogLevel(int boardLevel);
  // -1, after a WARN, for a level the board does not know.
  static int getKTLogLevel(LogLevel level);
  // 0xFFFFFFFF, after an ERROR, for a payload type other than G.711.
  static unsigned int getKTCodec(unsigned int payloadType);
  static unsigned int getKTStream(unsigned int ctBusSlot);
  static unsigned int getKTTimeSlot(unsigned int ctBusSlot);
  // False, leaving event alone, for a tone that is no DTMF digit.
  static bool getTelephonyEvent(int toneId, int& event);
  // The name of a board tone identifier; "UNKNOWN" for any other.
  static const char* getToneName(unsigned int toneId);
  // "A" or "B" in either case; false, leaving portA alone, otherwise.
  // The CT bus's audio format (quorvel.media.defaultCtBusAudioFormat) as an
  // RTP payload type; invalid, and logged on the logger, when it is missing
  // or names no payload type.
  static Fallible<unsigned int> readCtBusAudioFormat(const ROConfiguration& config, const Logger& logger);
  static bool parseKTPort(const std::string& text, bool& portA);
  // False, leaving the record alone, when the text names no IPv4 host.
  static bool stringToKT_API_ADDR(std::string text, _KDEF_IP_ADDR_& address);
};

}  // namespace Quorvel
