#include "KTMediaObject.h"

#include <quorvel/TraceScope>

namespace Quorvel {

KTMediaObject::KTMediaObject(const char* callId, KTAPI_HANDLE board, std::uint32_t mediaId)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.media.kt.KTMediaObject")),
      m_pKTBoardInstance(board),
      m_uiMediaId(mediaId) {
  getLogger().logCallId(callId);
}

bool KTMediaObject::configure(const ROConfiguration&) {
  const TraceScope trace(getLogger(), "KTMediaObject::configure");
  QUORVEL_DEBUG(getLogger(), "Media object of media id " << m_uiMediaId << " on board " << m_pKTBoardInstance);
  return true;
}

void KTMediaObject::kill() {
  const TraceScope trace(getLogger(), "KTMediaObject::kill");
  m_bKilled = true;
}

bool KTMediaObject::processEvent(const KTMediaEvent& event) {
  QUORVEL_DEBUG(getLogger(), "KTMediaObject processing event " << event);
  return !m_bKilled;
}

}  // namespace Quorvel
