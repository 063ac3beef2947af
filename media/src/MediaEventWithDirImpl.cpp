/*
 * Prints an event as its base does, followed by its direction as text.
 */
#include <quorvel/MediaEventWithDirImpl>

namespace Quorvel {

std::ostream& MediaEventWithDirImpl::write(std::ostream& os) const {
  MediaEvent::write(os);
  return os << " dir=" << MediaEndpoint::getDirectionString(getDirection());
}

}  // namespace Quorvel
