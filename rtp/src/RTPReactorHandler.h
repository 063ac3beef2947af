// An ACE event handler that reads every datagram waiting on a socket into
// one reused RTP packet and hands the valid ones to handleRTPPacket. It
// stays registered after each read and deletes itself when the reactor
// closes it.
#pragma once

#include <ace/Event_Handler.h>

#include "RTPPacket.h"

namespace Quorvel {

class RTPReactorHandler : public virtual ACE_Event_Handler {
public:
  // ACE_INVALID_HANDLE: serves any socket.
  explicit RTPReactorHandler(ACE_HANDLE socket = ACE_INVALID_HANDLE, bool nonBlocking = true)
      : m_socketHandle(socket), m_bNonBlocking(nonBlocking) {}

  ACE_HANDLE get_handle() const override { return m_socketHandle; }
  // Not supported: reports the assertion and changes nothing.
  void set_handle(ACE_HANDLE) override;
  // Reads until the socket has nothing left, a packet is not valid (that
  // one is dropped) or handleRTPPacket answers false; the rest wait for the
  // next call. Always 0.
  int handle_input(ACE_HANDLE fd) override;
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override;

  // Called for each valid packet; false stops the reading.
  virtual bool handleRTPPacket(ACE_HANDLE socket, const RTPPacket& packet) = 0;

protected:
  ~RTPReactorHandler() override = default;  // only through handle_close

private:
  ACE_HANDLE m_socketHandle;
  bool m_bNonBlocking;
  RTPPacket m_packet;
};

}  // namespace Quorvel
