/*
 * Prints the base event, then a space and the result as its integer value.
 */
#include <quorvel/CPASuccessNotificationEvent>

namespace Quorvel {

std::ostream& CPASuccessNotificationEvent::write(std::ostream& os) const {
  MediaNotificationEvent::write(os);
  return os << ' ' << static_cast<int>(m_result);
}

}  // namespace Quorvel
