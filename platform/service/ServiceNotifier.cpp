/*
 * Connects a datagram socket to the service manager's address once, in the constructor, and sends
 * state lines through it afterwards. A setup that gives up stores an error text instead of
 * throwing.
 */
#include <service/ServiceNotifier.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Quorvel::Service {

ServiceNotifier::ServiceNotifier() {
  const char* name = std::getenv(getSocketVariableName());
  if (name == nullptr || name[0] == '\0') {
    m_strError = std::string(getSocketVariableName()) + " is not set: not started by the service manager";
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  // A name as long as the field is refused too, which leaves room for a path's terminating NUL.
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path) {
    m_strError = std::string(getSocketVariableName()) + " is no socket path : " + name;
    return;
  }
  std::memcpy(address.sun_path, name, length);
  // "@" stands for the leading NUL byte of Linux's abstract socket names.
  if (name[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The exact length matters for abstract names, where trailing zero bytes would count as part of
  // the name.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  if (fd == -1 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    m_strError = std::string("cannot connect to ") + name + " : " + std::strerror(errno);
    if (fd != -1) ::close(fd);
    return;
  }
  m_iFd = fd;
}

ServiceNotifier::~ServiceNotifier() {
  if (m_iFd != -1) ::close(m_iFd);
}

bool ServiceNotifier::notify(const std::string& lines) const {
  if (m_iFd == -1) return false;
  ssize_t sent = -1;
  do {
    // MSG_NOSIGNAL gives an error return where SIGPIPE could end the process.
    sent = ::send(m_iFd, lines.data(), lines.size(), MSG_NOSIGNAL);
  } while (sent == -1 && errno == EINTR);
  return sent == static_cast<ssize_t>(lines.size());
}

}  // namespace Quorvel::Service
