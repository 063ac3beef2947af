// The channel parameters an endpoint sets on its device and their values,
// and the RFC 2833 settings read from an endpoint's configuration.
#pragma once

#include <cstdint>

#include <quorvel/MediaEndpointConfig>

namespace Quorvel::Dialogic {

inline constexpr std::uint32_t kParmEcTail = 0x1000;
inline constexpr std::uint32_t kParmDtmfMode = 0x1004;
inline constexpr std::uint32_t kParmEcActive = 0x1005;
inline constexpr std::uint32_t kParmTx2833Payload = 0x1008;
inline constexpr std::uint32_t kParmRx2833Payload = 0x1009;
inline constexpr std::uint32_t kParmEcNlp = 0x101E;
// DTMF carried in band, or as RFC 2833 events.
inline constexpr std::uint32_t kDtmfInBand = 1;
inline constexpr std::uint32_t kDtmfRfc2833 = 3;

inline constexpr const char* kRfc2833Support = "Rfc 2833 support";
inline constexpr const char* kRfc2833PayloadType = "Rfc 2833 payload type";

// No support when the configuration says nothing of it.
inline bool rfc2833Support(const MediaEndpointConfig* config) {
  bool support = false;
  return config != nullptr && config->getBoolParameter(kRfc2833Support, support) && support;
}

// The dynamic payload types, the only ones the device takes for RFC 2833.
inline bool isRfc2833PayloadType(int payloadType) { return payloadType >= 96 && payloadType <= 127; }
inline constexpr const char* kInvalidRfc2833PayloadType = " : invalid value for dtmf payload. Should be in [96,127]";

// -1 when the configuration has none.
inline int rfc2833PayloadType(const MediaEndpointConfig* config) {
  int payloadType = -1;
  if (config == nullptr || !config->getIntParameter(kRfc2833PayloadType, payloadType)) return -1;
  return payloadType;
}

}  // namespace Quorvel::Dialogic
