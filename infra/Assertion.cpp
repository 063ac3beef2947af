/*
 * Reports failed assertions and bad casts to a logger and ends the process where that is asked
 * for. Assertion::report logs at ERROR and returns or, with the process-wide abort switch on, logs
 * at FATAL and calls Quorvel::abort, which shuts logging down or goes through the crash handler
 * before the process ends. The DynCastAssertNoT functions only log, whatever the switch says.
 */
#include <quorvel/Assertion>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include <quorvel/AceCleanupLogger>
#include <quorvel/DynCastAssert>
#include <quorvel/OS>
#include <quorvel/Win32CrashHandler>

QUORVEL_FILE_LOGGER(assertionLogger, "quorvel.infra.Assertion")
QUORVEL_FILE_LOGGER(dynCastLogger, "quorvel.infra.DynCastAssert")
QUORVEL_FILE_LOGGER(debugLogger, "quorvel.infra.Debug")

namespace Quorvel {
namespace {

std::atomic<bool> s_bAbortOnAssert{false};

// " file=<file>" when there is a file, " line=<n>" when the line is 0 or more.
void appendPlace(std::ostream& os, const char* file, int line) {
  if (file != nullptr) os << " file=" << file;
  if (line >= 0) os << " line=" << line;
}

}  // namespace

Assertion::Assertion(bool condition, const char* text, const char* file, int line) {
  if (!condition) report(text, assertionLogger(), file, line);
}

void Assertion::setAbortOnAssert(bool abort) { s_bAbortOnAssert = abort; }
bool Assertion::getAbortOnAssert() { return s_bAbortOnAssert; }

void Assertion::report(const char* text, const Logger& logger, const char* file, int line) {
  std::ostringstream os;
  os << "Assertion failed (" << text << ")";
  appendPlace(os, file, line);
  // Read once, so that the level and the decision to abort agree even if another thread changes
  // the switch meanwhile.
  const bool abortNow = s_bAbortOnAssert;
  logger.log(abortNow ? FATAL : ERROR, os.str(), file, line);
  if (abortNow) Quorvel::abort();
}

void abort() {
  const Logger& debug = debugLogger();
  if (Logger::configurationOK() && debug.isEnabledFor(FATAL) && debug.getChainedNumAppender() != 0) {
    debug.forcedLog(FATAL, "aborting", QUORVEL_FILE, __LINE__);
  }
  if (Win32CrashHandler::getGlobalExceptionFilter() == nullptr) {
    // Flush and close buffered appenders before the process goes.
    Logger::shutdownLoggingAtCrash();
  } else {
    // End through the crash handling, so that it writes its report.
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    // A blocked SIGSEGV would stay pending and not reach the handler, so this thread unblocks it
    // before raising it.
    pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
    raise(SIGSEGV);
  }
  // Reached after the logging shutdown above, or when a SIGSEGV handler returns.
  std::abort();
}

const Logger& DynCastAssertNoT::getLogger() { return dynCastLogger(); }

void DynCastAssertNoT::nullBaseError(const char* text, const char* file, int line, const Logger& logger) {
  std::ostringstream os;
  os << text << " == 0";
  appendPlace(os, file, line);
  logger.log(ERROR, os.str(), file, line);
}

void DynCastAssertNoT::typeIdError(const char* typeIdName, const char* text, const char* file, int line,
                                   const Logger& logger) {
  std::ostringstream os;
  os << text << " is of type (" << OS::typeIdName(typeIdName) << ")";
  appendPlace(os, file, line);
  logger.log(ERROR, os.str(), file, line);
}

}  // namespace Quorvel
