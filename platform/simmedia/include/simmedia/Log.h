// The simulation's own log: it links no project library, so its lines go to
// a sink that the process (or a test fixture) chooses. Until one is set,
// lines go to standard error from WARN up, or from the level that
// QUORVEL_SIM_LOG names (debug, info, warn, error).
#pragma once

#include <functional>
#include <string>

namespace qsim {

enum class LogLevel { Debug, Info, Warn, Error };

using LogSink = std::function<void(LogLevel, const std::string&)>;

// An empty sink brings the standard-error default back. The sink is called
// on the logging thread, with no simulation lock held.
void setLogSink(LogSink sink);

void log(LogLevel level, const std::string& text);

}  // namespace qsim
