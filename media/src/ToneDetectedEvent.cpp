/*
 * Prints the base notification's text first, then appends the tone's two ids.
 */
#include <quorvel/ToneDetectedEvent>

namespace Quorvel {

std::ostream& ToneDetectedEvent::write(std::ostream& os) const {
  MediaNotificationEvent::write(os);
  return os << ",toneid=" << m_uiToneId << ",toneevtid=" << m_uiToneEvtId;
}

}  // namespace Quorvel
