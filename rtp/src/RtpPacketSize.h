// The check of a configured list of RTP packet durations.
#pragma once

#include <quorvel/ParameterValueVector>

namespace Quorvel::Rtp {

// Fills `out` from the value; true when every element is a positive INT
// multiple of 10 (also for no element at all).
bool parsePacketSizeVector(const ParameterValue& value, ParameterValueVector& out);

}  // namespace Quorvel::Rtp
