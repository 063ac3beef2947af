/*
 * Opens a listening socket in the constructor and turns each block step into one accept. The
 * observers receive the new connection, or the exception if accepting threw, and the return value
 * tells the caller whether to go on.
 */
#include "KvServerSocket.h"

#include <quorvel/AceCleanupLogger>

#include <chrono>
#include <thread>

#include "KvException.h"
#include "KvThread.h"

QUORVEL_FILE_LOGGER(serverSocketLogger, "quorvel.kv.KvServerSocket")

KvServerSocket::KvServerSocket(unsigned port, KvInetAddress address) {
  bind(port, address, true);
  listen(5);
}

KvHandle<KvClientSocket> KvServerSocket::accept() { return new KvClientSocket(*this); }

void KvServerSocket::onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) {
  KvObservable::onNotification(source, data);
}

bool KvServerSocket::block() {
  KvHandle<KvClientSocket> connection;
  try {
    connection = accept();
  } catch (KvHandle<KvException>& exception) {
    notifyObservers(exception);
    return false;
  }
  // KvSocketImpl::accept returns quietly when the system call fails, so a socket that is not open
  // stands for that failure.
  if (!connection->isOpen()) {
    if (!isOpen() || KvThread::sShuttingDown()) return false;
    QUORVEL_WARN(serverSocketLogger(), "accept failed on port " << getLocalPort() << "; waiting before the next");
    KvHandle<KvThread> current = KvThread::sGetCurrent();
    if (!current.isNil()) {
      current->wait(ACCEPT_RETRY_MS);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_RETRY_MS));
    }
    return true;
  }
  // Once shutdown has begun, the connection is dropped instead of being announced.
  if (!KvThread::sShuttingDown()) notifyObservers(connection);
  return true;
}
