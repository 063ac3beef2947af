// Every open TCP connection of the SIP stack, by remote address and port.
// One polling thread reads them all, cuts the bytes into whole SIP messages
// and queues them for the TCP input dispatcher; connections the peer closed
// are reported, idle ones closed at the cleanup sweep.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include <quorvel/CachedLLLogger>

#include "KvClientSocket.h"
#include "KvHandle.h"
#include "KvInetAddress.h"
#include "KvMutex.h"
#include "KvObservable.h"
#include "KvThread.h"

class KvSipConnectionTable : public KvObservable {
public:
  // The default cap on open connections: one more is refused.
  static constexpr unsigned MAX_CONNECTIONS = 1024;
  // Below the input queue's 4096 slots, so the polling thread never blocks.
  static constexpr unsigned MAX_QUEUED_EVENTS = 3276;
  // The longest sleep of a pass that has no connection to poll.
  static constexpr unsigned IDLE_WAIT_MS = 100;

  KvSipConnectionTable();
  ~KvSipConnectionTable() override;

  // The existing connection, or a new one connected now (outside the lock,
  // so that a silent peer stalls only its own caller).
  KvHandle<KvClientSocket> get(KvInetAddress address, unsigned port, KvInetAddress local);
  // Records an accepted connection, replacing one under the same key; one
  // over the cap is closed, with a WARN.
  void put(KvHandle<KvClientSocket> connection);
  void remove(KvHandle<KvClientSocket> connection);
  void remove(KvInetAddress address, unsigned port);
  unsigned size();

  void setMaxConnections(unsigned count);
  unsigned getMaxConnections();
  void setCleanupInterval(unsigned seconds);
  unsigned getCleanupInterval();
  void setPollingTime(int ms);
  int getPollingTime();
  const Quorvel::CachedLLLogger& getLogger() const { return m_Logger; }

  // One polling pass; the table's own thread runs it again and again
  // until the stack shuts down. Without an open connection the pass sleeps
  // until a connection is recorded (or IDLE_WAIT_MS at most) instead of
  // coming round every millisecond.
  bool block() override;
  // The cleanup timer.
  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;

private:
  using Key = std::pair<uint32_t, unsigned>;

  static Key keyOf(KvClientSocket& connection);
  // Under the mutex; false when the cap refuses a new key.
  bool insert(const Key& key, KvHandle<KvClientSocket> connection);
  void armCleanup();
  // Outside the mutex: queuing may wait for room.
  void read(KvClientSocket& connection);

  Quorvel::CachedLLLogger m_Logger;
  std::map<Key, KvHandle<KvClientSocket>> m_Connections;
  unsigned m_MaxConnections = MAX_CONNECTIONS;
  bool m_CleanupArmed = false;
  unsigned m_CleanupInterval = 180;
  int m_PollingTime = 10;
  // The polling thread while it sleeps for want of connections (under the
  // mutex): a recorded connection wakes it.
  KvThread* m_pIdlePoller = nullptr;
  KvMutex* m_pMutex;
};
