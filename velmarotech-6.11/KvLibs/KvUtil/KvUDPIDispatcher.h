// The UDP input dispatcher: each received datagram goes, on the thread of
// the socket that read it, to the worker lane its Call-ID picks, so that the
// messages of one call reach the stack in the order they arrived. No thread
// of its own in between: that hand-off cost a wake-up per datagram.
#pragma once

#include <cstddef>

#include "KvLanePool.h"

class KvDatagramPacket;
class KvUDPEvent;

class KvUDPIDispatcher {
public:
  static constexpr unsigned WORKERS = 10;

  static KvUDPIDispatcher* getInstance();
  // The hash of the datagram's Call-ID (full or compact name); of its
  // source address and port when it has none.
  static std::size_t sOrderKey(const KvDatagramPacket& packet);

  // Takes the event (a packet or the socket's failure); waits while its
  // lane's queue is full. Any socket's thread may call it. With a single
  // lane, the caller runs the event itself.
  void dispatch(KvUDPEvent* event);
  // Before the first datagram only (see KvLanePool::setLaneCount).
  bool setLaneCount(unsigned laneCount) { return m_Lanes.setLaneCount(laneCount); }
  unsigned getStartedLaneCount() { return m_Lanes.getStartedCount(); }

private:
  KvUDPIDispatcher() = default;

  KvLanePool m_Lanes{WORKERS};
};
