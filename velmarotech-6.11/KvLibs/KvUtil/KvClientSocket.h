// A TCP connection: made by connecting or by accepting on a server socket.
// Its input stream is buffered and frames SIP messages; its block step
// reads what is there.
#pragma once

#include "KvByteArray.h"
#include "KvSocketImpl.h"
#include "KvTime.h"

class KvBufferedInputStream;
class KvOutputStream;
class KvServerSocket;

class KvClientSocket : public KvSocketImpl {
public:
  KvClientSocket() = default;
  // Accepts the next connection; without a handle when that fails.
  explicit KvClientSocket(KvServerSocket& server);
  // Binds to the local address (port 0) when it is not 0, then connects.
  KvClientSocket(KvInetAddress remote, unsigned port, KvInetAddress local);

  void connect(KvInetAddress address, unsigned port);
  int receive(void* buffer, unsigned size, unsigned position);
  // size 0, or past the array's end: up to the end of the array.
  int receive(KvHandle<KvByteArray> array, unsigned position, unsigned size);
  int send(const void* data, unsigned length, unsigned position);
  int send(KvByteArray* array, unsigned position, unsigned length);
  using KvSocketImpl::available;
  using KvSocketImpl::setTcpNoDelay;

  void updateTimeStamp();
  KvTime getTimeStamp() const { return KvTime(m_TimeStamp.load()); }

  KvHandle<KvBufferedInputStream> getInputStream();
  KvHandle<KvOutputStream> getOutputStream();

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override;
  bool block() override;

private:
  std::atomic<int64_t> m_TimeStamp{0};
  KvHandle<KvBufferedInputStream> m_InputStream;
  KvHandle<KvOutputStream> m_OutputStream;
};
