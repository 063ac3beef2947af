// The fetcher's one logger, "quorvel.curl", shared by its source files.
#pragma once

#include <quorvel/Logger>

namespace Quorvel {

const Logger& curlLogger();

}  // namespace Quorvel
