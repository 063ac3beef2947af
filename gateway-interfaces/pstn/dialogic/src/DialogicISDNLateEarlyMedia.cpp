#include "DialogicISDNLateEarlyMedia.h"

#include <quorvel/Logger>

namespace Quorvel::Dialogic {

void logEarlyMediaRefusedAfterAlerting(const Logger& callLogger, const char* info, const char* limitation) {
  QUORVEL_INFO(callLogger, info);
  const Logger interopLogger("quorvel.sip.UAInterop.183After180");
  if (!interopLogger.isEnabledFor(WARN)) return;
  QUORVEL_WARN(interopLogger, "Could not play back early media offered by remote SIP user agent via \"183 Session "
                              "Progress\" response as it is not possible to do so after ringback was signaled in ISDN "
                              "from a \"180 Ringing\" response "
                                  << limitation);
}

}  // namespace Quorvel::Dialogic
