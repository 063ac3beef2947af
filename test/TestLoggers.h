// The loggers that several files of the test driver share.
#pragma once

#include <quorvel/Logger>

namespace Quorvel {

// "quorvel.test.TestInstruction": instructions and their sources.
const Logger& testInstructionLogger();
// "quorvel.test.TestSM": the test machine's, which adds its logging ids.
const Logger& testSMLogger();
// "quorvel.test.TestSimulator": the simulator, its channel tests and proxies.
const Logger& testSimulatorLogger();
// Shows exactly the message text on the console: script echoes and prompts.
const Logger& testConsoleLogger();

}  // namespace Quorvel
