// The media object that the endpoints of one media call share: it stands
// for the call on the board under the call's media id, the user id with
// which the board reports the call's tones. It takes the events that
// concern the call as a whole (fax tones, RFC 2833 events).
#pragma once

#include <cstdint>
#include <string>

#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/StaticMemAllocator>

#include "KTMediaEvent.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

class KTMediaObject : public virtual Object, public ObjectWithLogger<LoggingIdLogger> {
public:
  KTMediaObject(const char* callId, KTAPI_HANDLE board, std::uint32_t mediaId);

  bool configure(const ROConfiguration& config);
  // Ends the object's life on the board; events are refused afterwards.
  void kill();
  bool processEvent(const KTMediaEvent& event);

  QUORVEL_STATIC_MEM_ACCOUNT("KTMediaObject")

private:
  KTAPI_HANDLE m_pKTBoardInstance;
  std::uint32_t m_uiMediaId;
  bool m_bKilled = false;
};

}  // namespace Quorvel
