/*
 * Writes the channel events as text: an override lets its base write first, then adds its own
 * field only if the stream is still good, and tests a payload for null before dereferencing it.
 */
#include "PSTNChannelEvent.h"

namespace Quorvel {

std::ostream& PSTNChannelEvent::write(std::ostream& os) const {
  PSTNEvent::write(os);
  if (os.good()) os << " chName=" << m_strChannelName;
  return os;
}

std::ostream& PSTNChannelWithLegInfoEvent::write(std::ostream& os) const {
  PSTNChannelEvent::write(os);
  if (os.good()) {
    os << " " << " LegInfo = ";
    if (!m_pLegInfo.isNull()) os << *m_pLegInfo;
  }
  return os;
}

std::ostream& PSTNOtherSignalingChannelEvent::write(std::ostream& os) const {
  PSTNChannelEvent::write(os);
  if (os.good() && !m_pEvent.isNull()) os << " " << " OtherSignalingEvent = " << *m_pEvent;
  return os;
}

}  // namespace Quorvel
