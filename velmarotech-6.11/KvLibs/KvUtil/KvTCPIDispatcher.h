// The TCP input dispatcher: hands each framed message (or ended connection)
// to the observers of its source, on the worker its connection picks, so
// that the messages of one connection keep the order they were sent in.
#pragma once

#include <cstddef>

#include "KvLanePool.h"
#include "KvSingletonDispatcher.h"

class KvTCPIDispatcher : public KvSingletonDispatcher<KvTCPIDispatcher> {
public:
  static constexpr unsigned WORKERS = 10;

  KvTCPIDispatcher();

  static KvTCPIDispatcher* sGetInstance() { return sInstance(); }
  // Null while there is no instance.
  static KvEventQueue* getTCPEventQueue() { return sQueue(); }
  // The hash of the connection's remote address and port: a framed message
  // carries them, an ended connection is the socket itself.
  static std::size_t sOrderKey(const KvObject* data);

  KvLanePool& getLanes() { return m_Lanes; }

protected:
  void process(KvBaseEvent* event) override;

private:
  KvLanePool m_Lanes{WORKERS};
};
