/*
 * Adds the line device and signalling type to a media configuration, creating one if the caller
 * passes null, then lets the wrapped endpoint configure itself with it.
 */
#include "DialogicChannelImplBaseEndpoint.h"

#include <quorvel/MediaEndpointConfig>

namespace Quorvel::Dialogic {

bool ChannelImplBaseEndpoint::configure(Direction direction, MediaEndpointConfig* config) {
  // Handed on: the wrapped endpoint takes it.
  if (config == nullptr) config = new MediaEndpointConfig;
  config->setIntParameter("Line Dev", static_cast<int>(m_lineDev));
  config->setStringParameter("Signaling Type", PSTN::getSignalingTypeString(m_signaling));
  return m_endpoint->configure(direction, config);
}

}  // namespace Quorvel::Dialogic
