#include "RFC2833CustomToneRelay.h"

#include <quorvel/AceCleanup>

namespace Quorvel {

const LoggingIdLogger& RFC2833CustomToneRelay::getLogger() {
  // Deleted by the ACE object manager at exit, like the other loggers.
  static AceCleanup<LoggingIdLogger>* const logger = [] {
    auto* made = new AceCleanup<LoggingIdLogger>(std::string("quorvel.rtp.RFC2833CustomToneRelay"));
    made->addLoggingId("CUSTOM-TONE-RELAY");
    return made;
  }();
  return *logger;
}

}  // namespace Quorvel
