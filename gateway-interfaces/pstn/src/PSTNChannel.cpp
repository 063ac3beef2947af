/*
 * Turns a channel and its direction into text for streams; a direction value outside the
 * enumeration leaves the switch and gives an empty string.
 */
#include "PSTNChannel.h"

namespace Quorvel {

const char* PSTNChannel::directionString(Direction direction) {
  switch (direction) {
    case IN:
      return "IN";
    case OUT:
      return "OUT";
    case BIDIR:
      return "BIDIR";
    case UNDEF_DIRECTION:
      return "?";
  }
  return "";
}

std::ostream& operator<<(std::ostream& os, const PSTNChannel& channel) {
  return os << "(" << channel.getName() << "," << PSTNChannel::directionString(channel.getDirection()) << ")";
}

}  // namespace Quorvel
