// The logger of the helper functions, "quorvel.pstn.dialogic.helpers".
#pragma once

#include <quorvel/Logger>

namespace Quorvel::Dialogic {
const Logger& helpersLogger();
}  // namespace Quorvel::Dialogic
