// A pair of UDP sockets on an even RTP port and the odd RTCP port above it,
// between 9000 and 49000. Successive binds of the process move on through
// the range. Move-only: one object owns and closes the sockets.
#pragma once

#include <ace/config-lite.h>

#include <quorvel/Fallible>

namespace Quorvel {

class LocalRTPPorts {
public:
  static constexpr int MIN_PORT = 9000;
  static constexpr int MAX_PORT = 49000;

  LocalRTPPorts() = default;
  LocalRTPPorts(LocalRTPPorts&& other) noexcept;
  LocalRTPPorts& operator=(LocalRTPPorts&& other) noexcept;
  LocalRTPPorts(const LocalRTPPorts&) = delete;
  LocalRTPPorts& operator=(const LocalRTPPorts&) = delete;
  ~LocalRTPPorts() { close(); }

  // False when no free pair was found; the sockets of the last attempt
  // then stay open, without a valid port, until close.
  bool bind();
  void close();
  static void closeSocket(ACE_HANDLE& socket);

  // Where the next bind of the process starts searching.
  static unsigned getNextPortHint();
  static void setNextPortHint(unsigned port);

  ACE_HANDLE m_RtpSocket = ACE_INVALID_HANDLE;
  Fallible<int> m_RtpPort;
  ACE_HANDLE m_RtcpSocket = ACE_INVALID_HANDLE;
  Fallible<int> m_RtcpPort;
};

}  // namespace Quorvel
