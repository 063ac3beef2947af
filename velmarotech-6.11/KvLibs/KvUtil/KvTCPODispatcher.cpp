/*
 * Takes posted events one at a time and loops over partial sends until the byte array is out or a
 * send fails.
 */
#include "KvTCPODispatcher.h"

#include <cerrno>
#include <cstring>

#include <quorvel/AceCleanupLogger>

#include "KvByteArray.h"
#include "KvClientSocket.h"
#include "KvTCPEvent.h"

QUORVEL_FILE_LOGGER(tcpOutputLogger, "quorvel.kv.KvTCPODispatcher")

KvTCPODispatcher::KvTCPODispatcher() : KvSingletonDispatcher(0, KvEventQueue::LOCKED) {}

void KvTCPODispatcher::process(KvBaseEvent* event) {
  auto* posted = static_cast<KvTCPEvent*>(event);
  KvHandle<KvClientSocket> socket(posted->getSource());
  KvHandle<KvByteArray> bytes(posted->getEventData());
  unsigned offset = 0;
  while (offset < bytes->length()) {
    // For 1000 bytes, a first send of 600 is followed by one asking for 400 from offset 600.
    const int sent = socket->send(bytes->getBytes(), bytes->length() - offset, offset);
    // Zero also ends the loop, since the offset would not advance.
    if (sent <= 0) {
      // Saved at once, because the calls made while logging may overwrite errno.
      const int error = errno;
      QUORVEL_WARN(tcpOutputLogger(), "TCP send on port " << socket->getLocalPort() << " failed ("
                                                          << (sent < 0 ? std::strerror(error) : "nothing sent") << "): "
                                                          << bytes->length() - offset << " of " << bytes->length()
                                                          << " bytes dropped");
      break;
    }
    offset += static_cast<unsigned>(sent);
  }
}
