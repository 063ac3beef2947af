/*
 * Keeps the open TCP connections, one entry per remote address and port, so that senders can reuse
 * them, and reads what arrives on them. A sender calls get, which returns the recorded connection
 * or opens and records a new one, while put records a socket opened elsewhere. A polling thread
 * calls block repeatedly; it waits for input and passes readable sockets to read, which queues
 * framed messages and closures as events for the TCP input dispatcher. A timer sweep closes
 * connections idle for too long. One mutex guards the map, the settings, the timer flag and the
 * pointer to an idle poller.
 */
#include "KvSipConnectionTable.h"

#include <poll.h>

#include <vector>

#include "KvBufferedInputStream.h"
#include "KvDatagramPacket.h"
#include "KvErrorStream.h"
#include "KvException.h"
#include "KvMonitorThread.h"
#include "KvTCPEvent.h"
#include "KvTCPIDispatcher.h"
#include "KvThread.h"
#include "KvTime.h"

KvSipConnectionTable::KvSipConnectionTable()
    : m_Logger("quorvel.kv.KvSipConnectionTable"), m_pMutex(KvMutex::sAllocate()) {}

KvSipConnectionTable::~KvSipConnectionTable() {
  m_Connections.clear();
  KvMutex::sRecycle(m_pMutex);
}

KvSipConnectionTable::Key KvSipConnectionTable::keyOf(KvClientSocket& connection) {
  return {connection.getRemoteAddress().getAddress(), connection.getRemotePort()};
}

// One cleanup timer at most: it re-arms itself while connections remain.
void KvSipConnectionTable::armCleanup() {
  // Both callers hold the mutex, which guards this flag. The interval is kept in seconds and the
  // monitor takes milliseconds, so 60 becomes 60000.
  if (m_CleanupArmed) return;
  m_CleanupArmed = true;
  KvMonitorThread::sMonitorTime(m_CleanupInterval * 1000, this, nullptr);
}

// The caller must hold the mutex. The limit applies only to a new key: with a limit of 2 and two
// entries, a third peer is refused, but a socket for a recorded peer replaces that entry. A
// refused socket is closed here, so the caller must not go on using it.
bool KvSipConnectionTable::insert(const Key& key, KvHandle<KvClientSocket> connection) {
  if (m_Connections.count(key) == 0 && m_Connections.size() >= m_MaxConnections) {
    QUORVEL_WARN(m_Logger, "KvSipConnectionTable : refusing the connection with "
                               << connection->getRemoteAddress().getHostAddress() << ":" << connection->getRemotePort()
                               << " : " << m_MaxConnections << " connections are open");
    connection->close();
    return false;
  }
  m_Connections[key] = connection;
  armCleanup();
  // A poller that found nothing to poll is sleeping on its thread, not in poll, and would
  // otherwise notice this connection only when its wait expires.
  if (m_pIdlePoller != nullptr) m_pIdlePoller->signal();
  return true;
}

KvHandle<KvClientSocket> KvSipConnectionTable::get(KvInetAddress address, unsigned port, KvInetAddress local) {
  const Key key{address.getAddress(), port};
  {
    KvMutexGuard guard(*m_pMutex);
    const auto found = m_Connections.find(key);
    if (found != m_Connections.end()) {
      QUORVEL_DEBUG(m_Logger, "KvSipConnectionTable::get" << " : connection already exists");
      return found->second;
    }
  }
  QUORVEL_DEBUG(m_Logger, "KvSipConnectionTable::get" << " : connection does not yet exist, need to establish");
  KvHandle<KvClientSocket> connection;
  try {
    // Connecting happens without the mutex, since it may take long and would hold up other senders
    // and the poller. That is why the key has to be looked up again afterwards.
    connection = new KvClientSocket(address, port, local);
  } catch (const KvHandle<KvException>& failure) {
    QUORVEL_ERROR(m_Logger, "KvSipConnectionTable::get" << " : failed to create socket : " << failure->getMessageText());
    throw;
  }
  KvMutexGuard guard(*m_pMutex);
  const auto found = m_Connections.find(key);
  if (found != m_Connections.end()) {
    // Another sender connected meanwhile: one connection per peer.
    connection->close();
    return found->second;
  }
  // On refusal insert has already closed the new socket, so the exception leaves none open.
  if (!insert(key, connection)) KvException::sThrow("Too many TCP connections");
  return connection;
}

void KvSipConnectionTable::put(KvHandle<KvClientSocket> connection) {
  const Key key = keyOf(*connection);
  KvMutexGuard guard(*m_pMutex);
  insert(key, connection);
}

void KvSipConnectionTable::remove(KvHandle<KvClientSocket> connection) {
  const Key key = keyOf(*connection);
  KvMutexGuard guard(*m_pMutex);
  m_Connections.erase(key);
}

void KvSipConnectionTable::remove(KvInetAddress address, unsigned port) {
  KvMutexGuard guard(*m_pMutex);
  m_Connections.erase(Key{address.getAddress(), port});
}

unsigned KvSipConnectionTable::size() {
  KvMutexGuard guard(*m_pMutex);
  return static_cast<unsigned>(m_Connections.size());
}

// A timer already running keeps its old delay; the sweep it triggers already compares against the
// new value.
void KvSipConnectionTable::setCleanupInterval(unsigned seconds) {
  KvMutexGuard guard(*m_pMutex);
  m_CleanupInterval = seconds;
}

// Lowering the limit closes nothing: new peers are refused until enough entries have gone.
void KvSipConnectionTable::setMaxConnections(unsigned count) {
  KvMutexGuard guard(*m_pMutex);
  m_MaxConnections = count;
}

unsigned KvSipConnectionTable::getMaxConnections() {
  KvMutexGuard guard(*m_pMutex);
  return m_MaxConnections;
}

unsigned KvSipConnectionTable::getCleanupInterval() {
  KvMutexGuard guard(*m_pMutex);
  return m_CleanupInterval;
}

void KvSipConnectionTable::setPollingTime(int ms) {
  KvMutexGuard guard(*m_pMutex);
  m_PollingTime = ms;
}

int KvSipConnectionTable::getPollingTime() {
  KvMutexGuard guard(*m_pMutex);
  return m_PollingTime;
}

// Makes one polling pass. False means the process is shutting down and the caller should stop; a
// timeout or an idle wait still returns true.
bool KvSipConnectionTable::block() {
  // Closing sockets at shutdown wakes the poll; what it reads then must not
  // bring the input dispatcher back to life after the stack stopped it.
  if (KvThread::sShuttingDown()) return false;
  std::vector<pollfd> wanted;
  // Runs parallel to wanted: index i in both means the same connection. The handles keep the
  // sockets alive after the mutex is released, even if their entries are erased meanwhile.
  std::vector<KvHandle<KvClientSocket>> polled;
  int pollingTime = 0;
  KvHandle<KvThread> idle;
  {
    KvMutexGuard guard(*m_pMutex);
    pollingTime = m_PollingTime;
    for (const auto& [key, connection] : m_Connections) {
      if (!connection->isOpen()) continue;
      wanted.push_back({static_cast<int>(connection->getFd()), POLLIN, 0});
      polled.push_back(connection);
    }
    // Named under the mutex: a connection recorded from now on wakes it.
    if (wanted.empty()) {
      idle = KvThread::sGetCurrent();
      m_pIdlePoller = idle.get();
    }
  }
  if (wanted.empty()) {
    // A thread's wait ends at its signal, which a recorded connection and
    // the stack's shutdown both give.
    idle->wait(IDLE_WAIT_MS);
    KvMutexGuard guard(*m_pMutex);
    // Cleared under the mutex, because insert signals through this plain pointer and the handle
    // that keeps the thread alive ends with this call.
    m_pIdlePoller = nullptr;
    return true;
  }
  // poll, not select: descriptors of 1024 and above are common in a busy
  // process and do not fit an fd_set.
  if (::poll(wanted.data(), wanted.size(), pollingTime) <= 0) return true;
  // Read without the table's lock: queuing a message may wait for room,
  // and every sender needs the lock.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (KvThread::sShuttingDown()) return false;
    // Hang-ups and errors also go to read, where the failed read closes the connection. One closed
    // since the list was built is skipped.
    if ((wanted[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || !polled[i]->isOpen()) continue;
    read(*polled[i]);
  }
  return true;
}

void KvSipConnectionTable::read(KvClientSocket& connection) {
  KvTCPIDispatcher* dispatcher = KvTCPIDispatcher::sGetInstance();
  KvHandle<KvBufferedInputStream> in = connection.getInputStream();
  const int got = in->readIntoBuffer(0);
  // The table entry is not erased here; the dispatcher is told of the closed connection through an
  // event that carries it.
  if (got <= 0) {
    connection.close();
    dispatcher->addEvent(new KvTCPEvent(this, &connection));
    return;
  }
  try {
    // One read can bring in several messages, so the loop runs until no complete one is left in
    // the buffer.
    while (in->isReadComplete()) {
      const unsigned waiting = dispatcher->getEventQueue()->getSize();
      // The packet is taken out even when the queue is full: dropping it this way lets the loop
      // move on to the next message.
      KvHandle<KvDatagramPacket> packet = in->getPacket();
      if (waiting < MAX_QUEUED_EVENTS) {
        packet->setAddress(connection.getRemoteAddress());
        packet->setPort(connection.getRemotePort());
        dispatcher->addEvent(new KvTCPEvent(this, packet.get()));
        continue;
      }
      KvErrorStream& errors = KvErrorStream::sGetDefault();
      if (errors.getDebugLevel() > 6) {
        errors.synchronize();
        errors << " \n==== Drop incoming SIP message because of overflow ====\n";
        errors.write(packet->getData().get(), packet->getOffset(), packet->getLength());
        errors.release();
      }
    }
  } catch (const KvHandle<KvException>& refused) {
    // A message over the framer's limit: nothing after it can be framed.
    QUORVEL_ERROR(m_Logger, "KvSipConnectionTable::read : closing the connection from "
                                << connection.getRemoteAddress().getHostAddress() << ":" << connection.getRemotePort()
                                << " : " << refused->getMessageText());
    connection.close();
    dispatcher->addEvent(new KvTCPEvent(this, &connection));
  }
}

void KvSipConnectionTable::onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) {
  KvMutexGuard guard(*m_pMutex);
  m_CleanupArmed = false;
  const int64_t now = KvTime::sGetCurrentTime().getAsLong();
  for (auto entry = m_Connections.begin(); entry != m_Connections.end();) {
    // The difference is in microseconds and the division drops the fraction. With an interval of
    // 60, a connection idle for 60.9 seconds counts as 60 and stays; at 61 it is closed. As sweeps
    // are one interval apart, it may last about twice that long.
    const int64_t idleSeconds = (now - entry->second->getTimeStamp().getAsLong()) / 1000000;
    if (idleSeconds > static_cast<int64_t>(m_CleanupInterval)) {
      entry->second->close();
      entry = m_Connections.erase(entry);
    } else {
      ++entry;
    }
  }
  // The flag was reset above, so this arms a new timer. An empty table leaves none running, and
  // the next insert starts it again.
  if (!m_Connections.empty()) armCleanup();
}
