/*
 * Adds the connection failure to the event's printed text, after the base part.
 */
#include "PSTNLegInfoEvent.h"

namespace Quorvel {

std::ostream& PSTNConnFailureEvent::write(std::ostream& os) const {
  PSTNEvent::write(os);
  if (os.good()) os << " " << m_failure;
  return os;
}

}  // namespace Quorvel
