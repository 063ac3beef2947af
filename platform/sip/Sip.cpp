#include "sip/Sip.h"

#include <quorvel/AceCleanupLogger>

namespace Quorvel::Sip {

QUORVEL_LOGGER_MADE_AT_LOAD(getUAInteropLogger, "quorvel.sip.UAInterop")

}  // namespace Quorvel::Sip
