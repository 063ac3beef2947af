// The bytes of a TCP connection as an input stream. It can hold one byte
// back (what a blocking one-byte read brought); the first end of data or
// error closes the stream and the socket for good. The socket owns it: use
// it only while the socket is held.
#pragma once

#include "KvClientSocket.h"
#include "KvInputStream.h"

class KvSocketInputStream : public KvInputStream {
public:
  explicit KvSocketInputStream(KvClientSocket* socket) : m_Socket(socket) {}

  using KvInputStream::read;
  // The held byte first; the end of data gives 1 when only that came, else -1.
  unsigned read(void* buffer, unsigned length, unsigned position) override;
  int read() override;
  unsigned available() override;
  // Waits for one byte (held back), then notifies the observers.
  bool block() override;
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override {}

  KvHandle<KvClientSocket> getSocket() const { return m_Socket; }

private:
  enum ReadState { OPEN, CLOSED, HOLDING };

  int receiveOrClose(void* buffer, unsigned length);

  // The socket owns this stream: a handle here would be a cycle.
  KvClientSocket* m_Socket;
  ReadState m_State = OPEN;
  unsigned char m_HeldByte = 0;
};
