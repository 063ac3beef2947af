/*
 * Opens and owns the two UDP sockets of an RTP session. bind searches for an even port through
 * bindToPortInRange, asks for exactly the port above it, and starts over with the next pair when
 * that one is taken. All objects share one port hint, which moves past each pair tried.
 */
#include "LocalRTPPorts.h"

#include <sys/socket.h>

#include <atomic>
#include <utility>

#include <ace/OS_NS_sys_socket.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "PortRangeBinder.h"

QUORVEL_FILE_LOGGER(localPortsLogger, "quorvel.rtp.LocalPorts")

namespace Quorvel {

namespace {

// Only a starting point for the search: two threads may load the same value, and the system's bind
// then decides which of them gets the port.
std::atomic<unsigned> nextPortHint{0};

// At most this many ports tried for the RTCP socket, two per attempt.
constexpr unsigned maxScannedPorts = 500;

ACE_HANDLE newUdpSocket() { return ::socket(AF_INET, SOCK_DGRAM, 0); }

}  // namespace

// The source is left with invalid handles, so its destructor closes nothing that now belongs here.
LocalRTPPorts::LocalRTPPorts(LocalRTPPorts&& other) noexcept
    : m_RtpSocket(std::exchange(other.m_RtpSocket, ACE_INVALID_HANDLE)),
      m_RtpPort(std::exchange(other.m_RtpPort, Fallible<int>())),
      m_RtcpSocket(std::exchange(other.m_RtcpSocket, ACE_INVALID_HANDLE)),
      m_RtcpPort(std::exchange(other.m_RtcpPort, Fallible<int>())) {}

LocalRTPPorts& LocalRTPPorts::operator=(LocalRTPPorts&& other) noexcept {
  if (this != &other) {
    // The old sockets go first, as overwriting their handles would leak them; the self-check keeps
    // a self-move from closing its own sockets.
    close();
    m_RtpSocket = std::exchange(other.m_RtpSocket, ACE_INVALID_HANDLE);
    m_RtpPort = std::exchange(other.m_RtpPort, Fallible<int>());
    m_RtcpSocket = std::exchange(other.m_RtcpSocket, ACE_INVALID_HANDLE);
    m_RtcpPort = std::exchange(other.m_RtcpPort, Fallible<int>());
  }
  return *this;
}

unsigned LocalRTPPorts::getNextPortHint() { return nextPortHint.load(); }

void LocalRTPPorts::setNextPortHint(unsigned port) { nextPortHint.store(port); }

void LocalRTPPorts::closeSocket(ACE_HANDLE& socket) {
  if (socket == ACE_INVALID_HANDLE) return;
  QUORVEL_DEBUG(localPortsLogger(), "invoking ACE_OS::closesocket on " << socket);
  ACE_OS::closesocket(socket);
  // Marks the caller's handle as closed, so a second close does nothing.
  socket = ACE_INVALID_HANDLE;
}

void LocalRTPPorts::close() {
  closeSocket(m_RtpSocket);
  closeSocket(m_RtcpSocket);
  m_RtpPort.invalidate();
  m_RtcpPort.invalidate();
}

bool LocalRTPPorts::bind() {
  TraceScope trace(localPortsLogger(), "LocalRTPPorts::bind");
  for (unsigned scanned = 0; scanned < maxScannedPorts; scanned += 2) {
    // A bound socket cannot be bound again, so each attempt needs a fresh one.
    closeSocket(m_RtpSocket);
    m_RtpSocket = newUdpSocket();
    m_RtpPort.invalidate();
    const Fallible<int> rtpPort = bindToPortInRange(m_RtpSocket, MIN_PORT, MAX_PORT, nextPortHint.load(), EVEN_PORT_PARITY);
    if (rtpPort.failed()) {
      QUORVEL_ERROR(localPortsLogger(), "failed to find a free even udp port");
      return false;
    }
    const int rtcpPort = rtpPort.getValue() + 1;
    // Stored before the RTCP port is tried, so a failed pair is passed over too: RTP 9000 and RTCP
    // 9001 leave 9002.
    nextPortHint.store(static_cast<unsigned>(rtcpPort + 1));
    closeSocket(m_RtcpSocket);
    m_RtcpSocket = newUdpSocket();
    m_RtcpPort.invalidate();
    // Lowest and highest are the same port, so no other one can be chosen.
    if (bindToPortInRange(m_RtcpSocket, rtcpPort, rtcpPort, static_cast<unsigned>(rtcpPort), ANY_PORT_PARITY).valid()) {
      m_RtpPort = rtpPort.getValue();
      m_RtcpPort = rtcpPort;
      Assertion((rtpPort.getValue() & 0x1) == 0, "(m_RtpPort & 0x1) == 0", localPortsLogger(), QUORVEL_FILE, __LINE__);
      Assertion((rtcpPort & 0x1) != 0, "m_RtcpPort & 0x1", localPortsLogger(), QUORVEL_FILE, __LINE__);
      QUORVEL_DEBUG(localPortsLogger(), "Bound to local RTP port " << m_RtpPort.getValue());
      QUORVEL_DEBUG(localPortsLogger(), "Bound to local RTCP port " << m_RtcpPort.getValue());
      return true;
    }
  }
  QUORVEL_ERROR(localPortsLogger(), "failed to bind to valid Rtp & Rtcp ports");
  return false;
}

}  // namespace Quorvel
