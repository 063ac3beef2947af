// The workers of an input dispatcher, one queue each: an event goes to the
// lane its key picks, so events of one key keep their order while events
// of different keys run in parallel. Lanes start on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KvHandle.h"
#include "KvLaneThread.h"
#include "KvMutex.h"

class KvBaseEvent;

class KvLanePool {
public:
  explicit KvLanePool(unsigned laneCount);
  KvLanePool(const KvLanePool&) = delete;
  KvLanePool& operator=(const KvLanePool&) = delete;

  // Sets the number of lanes while none has started: a running lane's
  // events must not pass to another. False, and nothing changes, once one
  // has started or for a count of 0.
  bool setLaneCount(unsigned laneCount);
  // Takes the event; waits while the lane's queue is full.
  void dispatch(std::size_t key, KvBaseEvent* event);
  unsigned getStartedCount();
  bool isSingleLane();

  // The key of a peer's address and port.
  static std::size_t sEndpointKey(uint32_t address, unsigned port);

private:
  std::vector<KvHandle<KvLaneThread>> m_Lanes;
  KvMutex m_Mutex;
};
