/*
 * Fills the list first and then checks it, so a failure leaves the elements in place: 20, 30
 * passes; 20, 25 fails.
 */
#include "RtpPacketSize.h"

namespace Quorvel::Rtp {

bool parsePacketSizeVector(const ParameterValue& value, ParameterValueVector& out) {
  out.initFrom(value);
  for (const ParameterValue& element : out) {
    if (element.getType() != ParameterValue::INT_TYPE) return false;
    const int sizeMs = element;
    if (sizeMs <= 0 || sizeMs % 10 != 0) return false;
  }
  return true;
}

}  // namespace Quorvel::Rtp
