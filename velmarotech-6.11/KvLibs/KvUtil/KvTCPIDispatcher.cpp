/*
 * Spreads TCP input events over worker lanes, choosing the lane by a key made from the remote
 * endpoint.
 */
#include "KvTCPIDispatcher.h"

#include "KvClientSocket.h"
#include "KvDatagramPacket.h"
#include "KvTCPEvent.h"

// The workers are the lanes, not the base's pool.
KvTCPIDispatcher::KvTCPIDispatcher() : KvSingletonDispatcher(0, KvEventQueue::UNLOCKED) {}

std::size_t KvTCPIDispatcher::sOrderKey(const KvObject* data) {
  if (const auto* packet = dynamic_cast<const KvDatagramPacket*>(data))
    return KvLanePool::sEndpointKey(packet->getAddress().getAddress(), packet->getPort());
  if (auto* connection = dynamic_cast<KvClientSocket*>(const_cast<KvObject*>(data)))
    return KvLanePool::sEndpointKey(connection->getRemoteAddress().getAddress(), connection->getRemotePort());
  // Null or data of another type shares the key 0.
  return 0;
}

void KvTCPIDispatcher::process(KvBaseEvent* event) {
  auto* received = static_cast<KvTCPEvent*>(event);
  // The lane receives its own copy of the event, separate from the one passed in.
  m_Lanes.dispatch(sOrderKey(received->getEventData().get()), new KvTCPEvent(*received));
}
