// The priority classes of quorvel.win32ProcessPriority on Linux. NORMAL is
// nice 0 with the default policy; HIGH is nice -10 (the same favour the
// class gives on its home system, well short of the -20 a shell could ask
// for); REALTIME is the round-robin real-time policy at its lowest
// priority (1): above every ordinary process, below every real-time one
// the system already runs. The setting applies to every thread of the
// process, and the threads made later inherit it.
#pragma once

#include <string>

#include <quorvel/Fallible>

namespace Quorvel::Service {

enum class ProcessPriority { NORMAL, HIGH, REALTIME };

// "normal", "high" or "realtime", in any letter case.
Fallible<ProcessPriority> parseProcessPriority(const std::string& text);

// False with the system's reason when a thread refused it.
bool setProcessPriority(ProcessPriority priority, std::string& reason);

}  // namespace Quorvel::Service
