/*
 * Wraps IPv4 TCP and UDP sockets over the system calls. bind, connect and accept work on a local
 * descriptor and, once it is usable, store it in m_Fd and register the object with the socket
 * factory. close takes the descriptor out of m_Fd, shuts it down and parks it in m_RetiredFd, and
 * the destructor frees the number. Set-up failures are mostly thrown as socket errors with Winsock
 * numbers, whereas the transfer methods return -1, and the TCP ones also close the socket.
 */
#include "KvSocketImpl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <quorvel/AceCleanupLogger>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "KvErrorStream.h"
#include "KvException.h"
#include "KvSocketError.h"
#include "KvSocketFactory.h"

QUORVEL_FILE_LOGGER(socketImplLogger, "quorvel.kv.KvSocketImpl")

namespace {

// The address is already in network byte order and is copied as it is; the port is in host order
// and converted here.
sockaddr_in endPoint(KvInetAddress address, unsigned port) {
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = address.getAddress();
  end.sin_port = htons(static_cast<uint16_t>(port));
  return end;
}

[[noreturn]] void failClosing(int fd, const char* text) {
  // Saved first, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  KvSocketError::sThrow(text, KvSocketError::sFromErrno(error));
}

void setNoDelay(int fd) {
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    KvSocketError::sThrow("KvSocketImpl::setsockopt(...)", 0);
  }
}

bool socketDebug() { return KvErrorStream::sGetDefault().checkDebugLevel(5); }

}  // namespace

const char* const KvSocketImpl::sDebugToken = "KvSocket";
// adopt reads both sizes for each descriptor it is given, so a change reaches sockets opened
// afterwards, not those already open.
std::atomic<int> KvSocketImpl::sm_SO_SNDBUF{245760};
std::atomic<int> KvSocketImpl::sm_SO_RCVBUF{245760};

KvSocketImpl::~KvSocketImpl() {
  close();
  // close has already shut this descriptor down; its number becomes free for reuse only here.
  if (m_RetiredFd >= 0) ::close(m_RetiredFd);
}

// The results are not checked: a socket whose buffer size is refused goes on with the size the
// system gave it.
void KvSocketImpl::adopt(int fd) {
  const int sendSize = sm_SO_SNDBUF.load();
  const int receiveSize = sm_SO_RCVBUF.load();
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof sendSize);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof receiveSize);
}

void KvSocketImpl::bind(unsigned port, KvInetAddress address, bool stream) {
  // A second bind would overwrite m_Fd and lose the descriptor it holds.
  if (m_Fd.load() >= 0) KvException::sThrow("socket alrady created");
  // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
  const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) KvSocketError::sThrow("socket(AF_INET, aType, 0)", 0);
  adopt(fd);
  const int on = 1;
  // Lets a server bind its port again while connections of an earlier run are still in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    failClosing(fd, "KvSocketImpl::setsockopt(...)");
  }
  if (socketDebug()) {
    KvErrorStream::sGetDefault() << "Binding socket to port " << port << '\n';
  }
  sockaddr_in local = endPoint(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) failClosing(fd, "bind");
  // Port 0 lets the system choose; the number it chose is read back so that m_LocalPort holds the
  // real one.
  if (port == 0) {
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) failClosing(fd, "getsockname()");
    port = ntohs(local.sin_port);
  }
  m_LocalPort = port;
  m_LocalAddress = address;
  // Set only after the last step that can fail through failClosing, so until then the descriptor
  // belongs to this call alone.
  m_Fd = fd;
  KvSocketFactory::sAddHandle(static_cast<unsigned>(fd), this);
}

void KvSocketImpl::listen(int backlog) {
  if (::listen(m_Fd.load(), backlog) != 0) KvSocketError::sThrow("listen", 0);
}

void KvSocketImpl::connect(KvInetAddress address, unsigned port, bool stream) {
  int fd = m_Fd.load();
  // Tells whether this call owns the descriptor. One from an earlier bind belongs to the object
  // and stays open when connecting fails.
  const bool made = fd < 0;
  if (made) {
    fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) KvSocketError::sThrow("socket(AF_INET, SOCK_STREAM, 0)", 0);
  }
  adopt(fd);
  const sockaddr_in remote = endPoint(address, port);
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Kept aside because building the text and logging may change errno before the throw.
    const int error = errno;
    std::ostringstream text;
    text << "KvSocketImpl::connect" << " : failed to connect socket : errno=" << error
         << " errmsg=" << std::strerror(error);
    QUORVEL_ERROR(socketImplLogger(), text.str());
    if (made) ::close(fd);
    KvSocketError::sThrow(text.str().c_str(), KvSocketError::sFromErrno(error));
  }
  if (stream) {
    try {
      setNoDelay(fd);
    } catch (KvHandle<KvException>&) {
      // A new descriptor is not in m_Fd yet, so neither close nor the destructor would release it.
      if (made) ::close(fd);
      throw;
    }
  }
  m_RemoteAddress = address;
  m_RemotePort = port;
  if (made) {
    m_Fd = fd;
    KvSocketFactory::sAddHandle(static_cast<unsigned>(fd), this);
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting may have made the system pick a local address and port, so both are read back.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    KvSocketError::sThrow("getsockname()", 0);
  }
  m_LocalAddress = KvInetAddress::sFromNetworkOrder(local.sin_addr.s_addr);
  m_LocalPort = ntohs(local.sin_port);
}

void KvSocketImpl::accept(KvSocketImpl& server) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(server.m_Fd.load(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  // Leaves the object without a descriptor instead of throwing; KvServerSocket::block then decides
  // between stopping and trying again.
  if (fd < 0) return;
  adopt(fd);
  try {
    setNoDelay(fd);
  } catch (KvHandle<KvException>&) {
    ::close(fd);
    throw;
  }
  m_LocalPort = server.m_LocalPort;
  // Copied from the listener, so a listener bound to the any-address passes that on rather than
  // the address the peer reached.
  m_LocalAddress = server.m_LocalAddress;
  m_RemoteAddress = KvInetAddress::sFromNetworkOrder(peer.sin_addr.s_addr);
  m_RemotePort = ntohs(peer.sin_port);
  m_Fd = fd;
  KvSocketFactory::sAddHandle(static_cast<unsigned>(fd), this);
}

void KvSocketImpl::close() {
  if (m_Fd.load() < 0) return;
  if (socketDebug()) {
    KvErrorStream& debug = KvErrorStream::sGetDefault();
    debug << "Closing a socket" << '\n';
    if (m_LocalPort != 0) debug << "Closing socket with local port " << m_LocalPort << '\n';
  }
  // When two threads close at once, the exchange gives the descriptor to one of them and -1 to the
  // other, which returns.
  const int fd = m_Fd.exchange(-1);
  if (fd < 0) return;
  // Shutting the socket down wakes a thread blocked in recvfrom or accept
  // on it, which close alone does not. The descriptor itself is closed with
  // the object, when no thread can be inside a call on it any more and its
  // number cannot go to another socket meanwhile.
  ::shutdown(fd, SHUT_RDWR);
  m_RetiredFd = fd;
  // The table's reference keeps this object alive to the end of close.
  KvHandle<KvObject> registered = KvSocketFactory::sTakeHandle(static_cast<unsigned>(fd));
}

// Returns the bytes read, 0 when the peer has ended its side of a TCP connection, or -1. An error
// closes the socket, while a 0 leaves it open for the caller to deal with.
int KvSocketImpl::receive(void* buffer, unsigned size) {
  const int fd = m_Fd.load();
  if (fd < 0) return -1;
  ssize_t got = 0;
  do {
    got = ::recv(fd, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    close();
    return -1;
  }
  TCPlog("TCP", "Received", buffer, static_cast<int>(got));
  return static_cast<int>(got);
}

int KvSocketImpl::send(const void* data, unsigned length) {
  const int fd = m_Fd.load();
  if (fd < 0) return -1;
  ssize_t sent = 0;
  do {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE
    // that would end the process. The result may be less than length, and the rest is not sent
    // here.
    sent = ::send(fd, data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    close();
    return -1;
  }
  TCPlog("TCP", "Sent", data, static_cast<int>(sent));
  return static_cast<int>(sent);
}

int KvSocketImpl::receiveFrom(void* buffer, unsigned size, KvInetAddress* address, unsigned* port) {
  sockaddr_in sender{};
  socklen_t length = sizeof sender;
  const ssize_t got = ::recvfrom(m_Fd.load(), buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &length);
  // Unlike receive, a failure leaves the socket open, and address and port keep their old values.
  if (got < 0) return -1;
  *address = KvInetAddress::sFromNetworkOrder(sender.sin_addr.s_addr);
  *port = ntohs(sender.sin_port);
  if (socketDebug()) {
    KvErrorStream& debug = KvErrorStream::sGetDefault();
    debug << "UDP Received " << static_cast<int>(got) << " bytes from " << address->getHostAddress() << ":" << *port;
    debug.write(buffer, static_cast<unsigned>(got), 0);
  }
  return static_cast<int>(got);
}

int KvSocketImpl::sendTo(const void* data, unsigned length, KvInetAddress address, unsigned port) {
  const sockaddr_in target = endPoint(address, port);
  const ssize_t sent =
      ::sendto(m_Fd.load(), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (sent < 0) return -1;
  if (socketDebug()) {
    KvErrorStream& debug = KvErrorStream::sGetDefault();
    debug << "UDP Sending " << static_cast<int>(sent) << " bytes to " << address.getHostAddress() << ":" << port;
    debug.write(data, static_cast<unsigned>(sent), 0);
  }
  return static_cast<int>(sent);
}

// Peeks without blocking or consuming. At most 4 bytes are looked at, so with 100 bytes waiting
// the result is 4: it tells that data is there, not how much. 0 may also mean an ended connection
// or an error.
unsigned KvSocketImpl::available() {
  unsigned char peek[4];
  const ssize_t got = ::recv(m_Fd.load(), peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
  if (got >= 0) return static_cast<unsigned>(got);
  // EAGAIN just means that nothing has arrived; other errors go to the debug stream.
  if (errno != EAGAIN) {
    KvOutputStream& debug = KvErrorStream::sGetDefault().getDebugStream(5);
    debug << '\n' << "KvSocketImpl::available(): " << KvSocketError::sFromErrno(errno);
  }
  return 0;
}

void KvSocketImpl::setTcpNoDelay(bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(m_Fd.load(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    KvSocketError::sThrow("KvSocketImpl::setsockopt(...)", 0);
  }
}

void KvSocketImpl::getRemoteInfo(KvInetAddress* address, unsigned* port) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(m_Fd.load(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    *address = KvInetAddress();
    *port = 0;
    return;
  }
  *address = KvInetAddress::sFromNetworkOrder(peer.sin_addr.s_addr);
  *port = ntohs(peer.sin_port);
}

void KvSocketImpl::learnRemote() {
  KvMutexGuard guard(m_Mutex);
  // Port 0 stands for not known yet. While the socket has no peer the look-up leaves it at 0, so
  // the next call asks the system again.
  if (m_RemotePort == 0) getRemoteInfo(&m_RemoteAddress, &m_RemotePort);
}

KvInetAddress KvSocketImpl::getRemoteAddress() {
  learnRemote();
  return m_RemoteAddress;
}

unsigned KvSocketImpl::getRemotePort() {
  learnRemote();
  return m_RemotePort;
}

// Sends a small datagram to the socket's own port, so that a thread blocked in receiveFrom returns
// with data.
void KvSocketImpl::sendLocalUnblockMessage() {
  if (!isOpen()) return;
  // The any-address is no particular destination, so a socket bound to it is reached through
  // loopback.
  const KvInetAddress self =
      m_LocalAddress.getAddress() != 0 ? m_LocalAddress : KvInetAddress::sFromNetworkOrder(htonl(INADDR_LOOPBACK));
  sendTo("UNBLOCK", 7, self, m_LocalPort);
}

Quorvel::Fallible<Quorvel::Sip::Transport> KvSocketImpl::convertTransport(Transport transport) {
  switch (transport) {
    case UDP: return Quorvel::Sip::UDP;
    case KV_TCP: return Quorvel::Sip::TCP;
    // Transports other than these two give an empty result, which the caller has to test for.
    default: return {};
  }
}

void KvSocketImpl::TCPlog(const char* kind, const char* direction, const void* data, int length) {
  KvErrorStream& debug = KvErrorStream::sGetDefault();
  // Checked first, so that with debugging off a transfer costs no peer look-up or formatting. An
  // end of connection (length 0) is not logged.
  if (!debug.checkDebugLevel(5) || !isOpen() || length <= 0) return;
  // Fetched before synchronize, so learnRemote's mutex is not taken while the stream is held for
  // this block of output.
  const KvInetAddress remote = getRemoteAddress();
  const unsigned port = getRemotePort();
  debug.synchronize();
  debug << "\n================" << kind << " " << direction << " " << length << " bytes Host: "
        << remote.getHostAddress() << ":" << port << "================\n\n";
  debug.write(data, static_cast<unsigned>(length), 0);
  debug << "================================================\n" << '\n';
  debug.flush();
  debug.release();
}
