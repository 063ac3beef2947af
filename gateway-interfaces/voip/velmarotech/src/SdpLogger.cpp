/*
 * Defines the SDP class logger at load, for its callers to share.
 */
#include "SdpLogger.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

QUORVEL_LOGGER_MADE_AT_LOAD(getSdpClassLogger, "quorvel.voip.Sdp")

}  // namespace Quorvel
