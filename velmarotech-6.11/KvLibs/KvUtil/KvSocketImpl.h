// The IPv4 socket base of the stack: applies the stack's socket options,
// keeps the local and remote ends, registers open sockets in the socket
// table and writes the wire dumps. Every socket is an observable: the
// thread that watches it calls block in a loop.
#pragma once

#include <quorvel/Fallible>
#include <sip/Sip.h>

#include <atomic>

#include "KvInetAddress.h"
#include "KvMutex.h"
#include "KvObservable.h"

class KvSocketImpl : public KvObservable {
public:
  enum Transport { UDP = 0, KV_TCP = 1, MULTICAST = 2 };
  static constexpr unsigned NO_SOCKET = static_cast<unsigned>(-1);

  KvSocketImpl() = default;
  KvSocketImpl(unsigned port, KvInetAddress address) : m_LocalPort(port), m_LocalAddress(address) {}
  ~KvSocketImpl() override;

  // Shuts the socket down, which wakes a thread blocked on it, and takes it
  // out of the socket table; the descriptor goes with the object.
  void close();
  bool isOpen() const { return m_Fd.load() >= 0; }
  unsigned getFd() const { return static_cast<unsigned>(m_Fd.load()); }
  unsigned getLocalPort() const { return m_LocalPort; }
  KvInetAddress getLocalAddress() const { return m_LocalAddress; }
  KvInetAddress getRemoteAddress();
  unsigned getRemotePort();
  // Sends "UNBLOCK" to the socket's own address, so that a receive blocked
  // on it returns.
  void sendLocalUnblockMessage();

  static Quorvel::Fallible<Quorvel::Sip::Transport> convertTransport(Transport transport);
  static int sGetSendBufferSize() { return sm_SO_SNDBUF.load(); }
  static void sSetSendBufferSize(int size) { sm_SO_SNDBUF = size; }
  static int sGetReceiveBufferSize() { return sm_SO_RCVBUF.load(); }
  static void sSetReceiveBufferSize(int size) { sm_SO_RCVBUF = size; }

  static const char* const sDebugToken;

protected:
  // Port 0 takes the port the system chose.
  void bind(unsigned port, KvInetAddress address, bool stream);
  void listen(int backlog);
  void connect(KvInetAddress address, unsigned port, bool stream);
  // Leaves this socket without a handle when the system refuses.
  void accept(KvSocketImpl& server);
  int receive(void* buffer, unsigned size);
  int send(const void* data, unsigned length);
  int receiveFrom(void* buffer, unsigned size, KvInetAddress* address, unsigned* port);
  int sendTo(const void* data, unsigned length, KvInetAddress address, unsigned port);
  unsigned available();
  void setTcpNoDelay(bool on);
  void getRemoteInfo(KvInetAddress* address, unsigned* port);
  void TCPlog(const char* kind, const char* direction, const void* data, int length);

  KvMutex m_Mutex;

private:
  void adopt(int fd);
  void learnRemote();

  std::atomic<int> m_Fd{-1};
  // Shut down by close, closed by the destructor.
  int m_RetiredFd = -1;
  unsigned m_LocalPort = 0;
  KvInetAddress m_LocalAddress;
  unsigned m_RemotePort = 0;
  KvInetAddress m_RemoteAddress;

  static std::atomic<int> sm_SO_SNDBUF;
  static std::atomic<int> sm_SO_RCVBUF;
};
