/*
 * Writes what it receives to the console logger and answers true to each call, so it can stand as
 * a sink where a script should just be shown; it keeps no state between calls.
 */
#include <quorvel/EchoTestInstructionSink>

#include <quorvel/TestInstruction>
#include <quorvel/TraceScope>

#include "TestLoggers.h"

namespace Quorvel {

EchoTestInstructionSink::~EchoTestInstructionSink() {
  TraceScope trace(testInstructionLogger(), "EchoTestInstructionSink dtor");
}

bool EchoTestInstructionSink::eatInstruction(const TestInstruction& instruction) {
  QUORVEL_TRACE(testConsoleLogger(), "ECHO SINK : " << instruction << "\n");
  return true;
}

bool EchoTestInstructionSink::invalidInstruction(const char* line) {
  QUORVEL_TRACE(testConsoleLogger(), "ECHO SINK : INVALID INSTRUCTION : " << line << "\n");
  return true;
}

bool EchoTestInstructionSink::endInstruction() {
  QUORVEL_TRACE(testConsoleLogger(), "ECHO SINK : END\n");
  return true;
}

}  // namespace Quorvel
