// The UDP input dispatcher: hands each received datagram to the observer of
// its socket, on the worker its Call-ID picks, so that the messages of one
// call reach the stack in the order they arrived.
#pragma once

#include <cstddef>

#include "KvLanePool.h"
#include "KvSingletonDispatcher.h"

class KvDatagramPacket;

class KvUDPIDispatcher : public KvSingletonDispatcher<KvUDPIDispatcher> {
public:
  static constexpr unsigned WORKERS = 10;

  KvUDPIDispatcher();

  static KvUDPIDispatcher* getInstance() { return sInstance(); }
  // Null while there is no instance.
  static KvEventQueue* getUDPEventQueue() { return sQueue(); }
  // The hash of the datagram's Call-ID (full or compact name); of its
  // source address and port when it has none.
  static std::size_t sOrderKey(const KvDatagramPacket& packet);

  KvLanePool& getLanes() { return m_Lanes; }

protected:
  void process(KvBaseEvent* event) override;

private:
  KvLanePool m_Lanes{WORKERS};
};
