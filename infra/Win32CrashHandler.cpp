/*
 * Installs a process-wide crash filter and remembers it in an atomic, so that it can be read back
 * from another thread.
 */
#include <quorvel/Win32CrashHandler>

#include <atomic>

#include <bugslayer/BugslayerUtil.h>
#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(exceptionFilterLogger, "quorvel.infra.Win32ExceptionFilter")

namespace Quorvel {
namespace {

std::atomic<Win32CrashHandler::ExceptionFilter> s_filter{nullptr};

}  // namespace

bool Win32CrashHandler::setGlobalExceptionFilter(ExceptionFilter filter) {
  TraceScope scope(exceptionFilterLogger(), "Win32CrashHandler::setGlobalExceptionFilter");
  if (SetCrashHandlerFilter(filter) == 0) return false;
  // Stored only after the installation succeeded; a refused filter leaves the earlier one as the
  // reported value.
  s_filter = filter;
  return true;
}

Win32CrashHandler::ExceptionFilter Win32CrashHandler::getGlobalExceptionFilter() { return s_filter; }

}  // namespace Quorvel
