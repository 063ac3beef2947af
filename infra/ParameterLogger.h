// The logger "quorvel.infra.Parameter", shared by the value and parameter sources.
#pragma once

#include <quorvel/Logger>

namespace Quorvel {

const Logger& parameterLogger();

}  // namespace Quorvel
