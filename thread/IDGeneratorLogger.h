// The logger of the identifier generators' trace scopes.
#pragma once

#include <quorvel/Logger>

namespace Quorvel {

const Logger& idGeneratorLogger();

}  // namespace Quorvel
