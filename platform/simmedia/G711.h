// Samples to and from the bus's encoding.
#pragma once

#include <cstdint>

#include <spandsp.h>

#include "simmedia/Bus.h"

namespace qsim::detail {

inline uint8_t encodeSample(int16_t sample, Encoding encoding) {
  return encoding == Encoding::Alaw ? linear_to_alaw(sample) : linear_to_ulaw(sample);
}

inline int16_t decodeSample(uint8_t byte, Encoding encoding) {
  return encoding == Encoding::Alaw ? alaw_to_linear(byte) : ulaw_to_linear(byte);
}

}  // namespace qsim::detail
