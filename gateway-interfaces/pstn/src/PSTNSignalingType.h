// The signalling of a PSTN trunk or line.
#pragma once

#include <cstdint>

namespace Quorvel::PSTN {

enum SignalingType : std::int32_t {
  ANALOG_SIGNALING = 0,
  ISDN_SIGNALING = 1,
  T1_CAS_SIGNALING = 2,
  E1_CAS_SIGNALING = 3,
  UNDEF_SIGNALING = 4,
};

// "???" outside the enumeration.
const char* getSignalingTypeString(SignalingType type);
// Ignores case; a text that names no signalling gives UNDEF_SIGNALING.
SignalingType parseSignalingType(const char* text);

}  // namespace Quorvel::PSTN
