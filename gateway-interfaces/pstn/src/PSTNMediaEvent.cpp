/*
 * Prints media events for the log, base text first, then the media details.
 */
#include "PSTNMediaEvent.h"

namespace Quorvel {

std::ostream& PSTNMediaStatusEvent::write(std::ostream& os) const {
  PSTNEvent::write(os);
  if (os.good()) {
    os << " " << MediaEndpoint::getDirectionString(m_direction) << " "
       << MediaEndpointCallback::getOpStatusString(m_status);
  }
  return os;
}

std::ostream& PSTNMediaEvent::write(std::ostream& os) const {
  PSTNEvent::write(os);
  // The cast to a void pointer prints the endpoint's address, not its content, and a null endpoint
  // can be printed too.
  if (os.good()) os << " Media endpoint address is : " << static_cast<const void*>(m_pEndpoint.get());
  return os << " CallId :  " << m_strCallId << " " << MediaEndpoint::getDirectionString(m_direction);
}

}  // namespace Quorvel
