// The loggers of a leg's SDP: the class logger "quorvel.voip.Sdp" for the
// details, and the summary logger for what an operator must see (an offer
// that cannot be built or answered, a remote SDP that cannot be read).
#pragma once

#include <quorvel/AceCleanup>
#include <quorvel/LoggingIdLogger>

namespace Quorvel {

// Deleted by the process-exit clean-up.
class SdpLogger : public LoggingIdLogger, public AceCleanupNoT {
public:
  explicit SdpLogger(const char* name) : LoggingIdLogger(std::string(name)) {}
};

// "quorvel.voip.Sdp".
const Logger& getSdpClassLogger();

}  // namespace Quorvel
