/*
 * Runs the read loop of a reactor-driven socket handler, switching the socket to non-blocking
 * mode, when asked, only while the loop runs.
 */
#include "RTPReactorHandler.h"

#include <ace/ACE.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(reactorHandlerLogger, "quorvel.rtp.RTPReactorHandler")

namespace Quorvel {

void RTPReactorHandler::set_handle(ACE_HANDLE) {
  Assertion(false, "Not implemented : RTPReactorHandler::set_handle", reactorHandlerLogger(), QUORVEL_FILE, __LINE__);
}

int RTPReactorHandler::handle_input(ACE_HANDLE fd) {
  if (m_socketHandle != ACE_INVALID_HANDLE && fd != m_socketHandle) {
    QUORVEL_ASSERT_LOG((m_socketHandle == ACE_INVALID_HANDLE) || (fd == m_socketHandle), reactorHandlerLogger());
    return 0;
  }
  int formerMode = 0;
  // The loop ends when a read finds nothing, which on a blocking socket would stall the reactor
  // thread; the former mode is put back afterwards.
  if (m_bNonBlocking) ACE::record_and_set_non_blocking_mode(fd, formerMode);
  while (m_packet.getFromNetwork(fd) && m_packet.isValid() && handleRTPPacket(fd, m_packet)) {
  }
  if (m_bNonBlocking) ACE::restore_non_blocking_mode(fd, formerMode);
  return 0;
}

int RTPReactorHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  TraceScope trace(reactorHandlerLogger(), "RTPReactorHandler::handle_close");
  // Needs a handler allocated with new; no member may be touched after this.
  delete this;
  return 0;
}

}  // namespace Quorvel
