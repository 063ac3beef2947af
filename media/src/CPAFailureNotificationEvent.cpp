/*
 * Prints the base event first, then a space and the result's own text.
 */
#include <quorvel/CPAFailureNotificationEvent>

namespace Quorvel {

std::ostream& CPAFailureNotificationEvent::write(std::ostream& os) const {
  MediaNotificationEvent::write(os);
  return m_result.write(os << ' ');
}

}  // namespace Quorvel
