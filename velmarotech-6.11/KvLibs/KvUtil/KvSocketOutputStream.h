// Writes to a TCP connection, each write until all its bytes are sent or a
// send fails. The socket owns it: use it only while the socket is held.
#pragma once

#include "KvClientSocket.h"
#include "KvOutputStream.h"

class KvSocketOutputStream : public KvOutputStream {
public:
  explicit KvSocketOutputStream(KvClientSocket* socket) : m_Socket(socket) {}

  using KvOutputStream::write;
  void write(const void* data, unsigned length, unsigned offset) override;
  void write(int byte) override;

  KvHandle<KvClientSocket> getSocket() const { return m_Socket; }

private:
  // The socket owns this stream: a handle here would be a cycle.
  KvClientSocket* m_Socket;
};
