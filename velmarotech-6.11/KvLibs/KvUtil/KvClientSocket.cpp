#include "KvClientSocket.h"

#include <algorithm>

#include "KvBufferedInputStream.h"
#include "KvBufferedOutputStream.h"
#include "KvServerSocket.h"
#include "KvSocketInputStream.h"
#include "KvSocketOutputStream.h"

namespace {

// The part of the array from position: size 0 or too much means the rest.
unsigned clipToArray(const KvByteArray& array, unsigned position, unsigned size) {
  if (position >= array.length()) return 0;
  const unsigned rest = array.length() - position;
  return size == 0 ? rest : std::min(size, rest);
}

}  // namespace

KvClientSocket::KvClientSocket(KvServerSocket& server) {
  accept(server);
  updateTimeStamp();
}

KvClientSocket::KvClientSocket(KvInetAddress remote, unsigned port, KvInetAddress local) {
  if (local.getAddress() != 0) bind(0, local, true);
  connect(remote, port);
}

void KvClientSocket::connect(KvInetAddress address, unsigned port) {
  KvSocketImpl::connect(address, port, true);
  updateTimeStamp();
}

int KvClientSocket::receive(void* buffer, unsigned size, unsigned position) {
  const int got = KvSocketImpl::receive(static_cast<unsigned char*>(buffer) + position, size);
  updateTimeStamp();
  return got;
}

int KvClientSocket::receive(KvHandle<KvByteArray> array, unsigned position, unsigned size) {
  return receive(array->getBytes(), clipToArray(*array, position, size), position);
}

int KvClientSocket::send(const void* data, unsigned length, unsigned position) {
  const int sent = KvSocketImpl::send(static_cast<const unsigned char*>(data) + position, length);
  updateTimeStamp();
  return sent;
}

int KvClientSocket::send(KvByteArray* array, unsigned position, unsigned length) {
  return send(array->getBytes(), clipToArray(*array, position, length), position);
}

void KvClientSocket::updateTimeStamp() { m_TimeStamp = KvTime::sGetCurrentTime().getAsLong(); }

KvHandle<KvBufferedInputStream> KvClientSocket::getInputStream() {
  KvMutexGuard guard(m_Mutex);
  if (m_InputStream.isNil()) m_InputStream = new KvBufferedInputStream(new KvSocketInputStream(this), 0);
  return m_InputStream;
}

KvHandle<KvOutputStream> KvClientSocket::getOutputStream() {
  KvMutexGuard guard(m_Mutex);
  if (m_OutputStream.isNil()) m_OutputStream = new KvBufferedOutputStream(new KvSocketOutputStream(this), 512);
  return m_OutputStream;
}

void KvClientSocket::onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) {
  KvObservable::onNotification(source, data);
}

bool KvClientSocket::block() {
  const bool result = getInputStream()->block();
  notifyObservers(KvHandle<KvObject>());
  return result;
}
