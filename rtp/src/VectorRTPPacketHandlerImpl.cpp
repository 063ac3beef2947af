/*
 * Hands a packet to the whole list, remembering a failure instead of stopping; an empty list
 * succeeds.
 */
#include "VectorRTPPacketHandlerImpl.h"

namespace Quorvel {

bool VectorRTPPacketHandlerImpl::handlePacket(const RTPPacket& packet) {
  bool allHandled = true;
  for (const HandlerPtr& handler : m_handlers) {
    if (!handler->handlePacket(packet)) allHandled = false;
  }
  return allHandled;
}

}  // namespace Quorvel
