// The owner of the logger on which every tone-relay step of the system is
// logged.
#pragma once

#include <quorvel/LoggingIdLogger>

namespace Quorvel {

class RFC2833CustomToneRelay {
public:
  // "quorvel.rtp.RFC2833CustomToneRelay" with the id "CUSTOM-TONE-RELAY";
  // made on the first call, safely from any thread, and kept until exit.
  static const LoggingIdLogger& getLogger();
};

}  // namespace Quorvel
