/*
 * Converts stream modes and transports between text and enum values. Parsing ignores case and
 * gives an unknown or undefined value for null or unmatched text.
 */
#include <quorvel/MediaDefs>

#include <strings.h>

#include <initializer_list>

namespace Quorvel::Media {

namespace {

// text must not be null, as strcasecmp reads it; both parsers test for that first.
bool equalsAnyIgnoringCase(const char* text, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (::strcasecmp(text, name) == 0) return true;
  }
  return false;
}

}  // namespace

StreamMode parseMediaMode(const char* in_szMode) {
  if (in_szMode == nullptr) return UNKNOWN_MODE;
  if (equalsAnyIgnoringCase(in_szMode, {"sendonly"})) return SENDONLY_MODE;
  if (equalsAnyIgnoringCase(in_szMode, {"recvonly"})) return RECVONLY_MODE;
  if (equalsAnyIgnoringCase(in_szMode, {"sendrecv"})) return SENDRECV_MODE;
  if (equalsAnyIgnoringCase(in_szMode, {"inactive"})) return INACTIVE_MODE;
  return UNKNOWN_MODE;
}

// UNKNOWN_MODE shares the text "sendonly", so text does not always survive a round trip: "foo"
// parses to UNKNOWN_MODE and is written as "sendonly".
const char* getMediaModeString(StreamMode mode) {
  switch (mode) {
    case SENDONLY_MODE:
    case UNKNOWN_MODE:
      return "sendonly";
    case RECVONLY_MODE:
      return "recvonly";
    case SENDRECV_MODE:
      return "sendrecv";
    case INACTIVE_MODE:
      return "inactive";
  }
  return "???";
}

// Several spellings give one transport, and printing uses a single form: "HostBased" becomes
// IN_MEMORY_TRANSPORT, which is written as "in-memory".
Transport parseMediaTransport(const char* in_szTransport) {
  if (in_szTransport == nullptr) return UNDEF_TRANSPORT;
  if (equalsAnyIgnoringCase(in_szTransport, {"ctbus"})) return CTBUS_TRANSPORT;
  if (equalsAnyIgnoringCase(in_szTransport, {"in-memory", "inmemory", "host-based", "hostbased"})) {
    return IN_MEMORY_TRANSPORT;
  }
  if (equalsAnyIgnoringCase(in_szTransport, {"dummy", "dummy-rtp"})) return DUMMY_TRANSPORT;
  return UNDEF_TRANSPORT;
}

std::ostream& operator<<(std::ostream& os, Transport transport) {
  switch (transport) {
    case CTBUS_TRANSPORT:
      return os << "ctbus";
    case IN_MEMORY_TRANSPORT:
      return os << "in-memory";
    case DUMMY_TRANSPORT:
      return os << "dummy";
    case UNDEF_TRANSPORT:
      return os << "undef";
  }
  return os << "???";
}

}  // namespace Quorvel::Media
