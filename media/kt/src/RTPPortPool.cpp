#include "RTPPortPool.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

namespace Quorvel {

QUORVEL_FILE_LOGGER(rtpPortPoolLogger, "quorvel.media.kt.RTPPortPool")

bool RTPPortPool::initialize(std::uint32_t first, std::uint32_t last) {
  const TraceScope trace(rtpPortPoolLogger(), "RTPPortPool::initialize");
  clear();
  if (last < first) {
    QUORVEL_ERROR(rtpPortPoolLogger(), "RTPPortPool::initialize invalid arguments:  " << first << ", " << last);
    return false;
  }
  // Pushed from the top so that the lowest port is on top.
  for (std::uint32_t port = last; port >= first && port > 1; port -= 2) push(port);
  setBounds(first, last);
  return true;
}

}  // namespace Quorvel
