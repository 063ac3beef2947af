#include "TestLoggers.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>

#include <quorvel/AceCleanupLogger>

namespace Quorvel {

QUORVEL_LOGGER_MADE_AT_LOAD(testInstructionLogger, "quorvel.test.TestInstruction")
QUORVEL_LOGGER_MADE_AT_LOAD(testSimulatorLogger, "quorvel.test.TestSimulator")
QUORVEL_LOGGER_MADE_AT_LOAD(testSMLogger, "quorvel.test.TestSM")

namespace {

// A machine's logger starts on "quorvel" before it gets its own name. Made
// on a task thread, that logger would be linked into the hierarchy while
// other threads log through it.
QUORVEL_LOGGER_MADE_AT_LOAD(machineDefaultLogger, "quorvel")

}  // namespace

namespace {

const char* const CONSOLE_LOGGER = "quorvel.test.TestInstruction.ConsoleLogger";
const char* const CONSOLE_APPENDER = "log4cplus.appender.TEST_INSTRUCTION_CONSOLE_APPENDER";

// The console logger gets an appender of its own that prints the bare
// message, and does not pass its messages up to the ordinary logs.
const Logger* makeConsoleLogger() {
  log4cplus::helpers::Properties properties;
  properties.setProperty(std::string("log4cplus.additivity.") + CONSOLE_LOGGER, "false");
  properties.setProperty(std::string("log4cplus.logger.") + CONSOLE_LOGGER, "TRACE, TEST_INSTRUCTION_CONSOLE_APPENDER");
  properties.setProperty(CONSOLE_APPENDER, "log4cplus::ConsoleAppender");
  properties.setProperty(std::string(CONSOLE_APPENDER) + ".layout", "log4cplus::PatternLayout");
  properties.setProperty(std::string(CONSOLE_APPENDER) + ".layout.ConversionPattern", "%m");
  log4cplus::PropertyConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy());
  configurator.configure();
  return new AceCleanupLogger(CONSOLE_LOGGER);
}

}  // namespace

const Logger& testConsoleLogger() {
  static const Logger* const logger = makeConsoleLogger();
  return *logger;
}

}  // namespace Quorvel
