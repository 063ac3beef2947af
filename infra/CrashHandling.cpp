/*
 * Installs or removes the process-wide exception filter that writes a minidump on a crash, as the
 * settings ask. False is returned only when setting the filter fails. The abortOnAssert setting is
 * not applied here, it only causes a warning.
 */
#include <quorvel/CrashHandling>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>
#include <quorvel/Win32CrashHandler>
#include <quorvel/Win32ExceptionFilter>

QUORVEL_FILE_LOGGER(crashLogger, "quorvel.infra.crash")

namespace Quorvel {

bool configureCrashHandling(const CrashHandlingSettings& settings) {
  const Logger& logger = crashLogger();
  TraceScope scope(logger, "Quorvel::configureCrashHandling");
  if (settings.abortOnAssert) {
    QUORVEL_WARN(logger, "quorvel.infra.abortOnAssert=true. The application will abort on a failed assertion. "
                         "Is this what you want?");
  }
  if (!settings.writeOnCrash) {
    // A null filter takes out one installed by an earlier call.
    if (!Win32CrashHandler::setGlobalExceptionFilter(nullptr)) {
      Assertion(false, "Win32CrashHandler:: setGlobalExceptionFilter(0)", QUORVEL_FILE, __LINE__);
      return false;
    }
    return true;
  }
  if (!Win32ExceptionFilter::minidumpAvailable()) {
    QUORVEL_WARN(logger, "Failed to configure crash handling : minidump functionality not available (DBGHELP.DLL "
                         "version 5.1 and up needed). Set quorvel.infra.coreDump.writeOnCrash parameter to false to "
                         "disable this warning.");
    // Counts as success, so that a program can run without dumps; the current filter is left as it
    // is.
    return true;
  }
  // Set before the filter is installed, so a crash right afterwards already finds the path.
  Win32ExceptionFilter::setMiniDumpPath(settings.path.valid() ? settings.path.getConstRef()
                                                              : Win32ExceptionFilter::getDefaultMiniDumpPath());
  if (!Win32CrashHandler::setGlobalExceptionFilter(Win32ExceptionFilter::minidump)) {
    Assertion(false, "Win32CrashHandler:: setGlobalExceptionFilter(Win32ExceptionFilter:: minidump)", QUORVEL_FILE,
              __LINE__);
    return false;
  }
  return true;
}

bool configureDefaultCrashHandling() {
  TraceScope scope(crashLogger(), "Quorvel::configureDefaultCrashHandling");
  return configureCrashHandling(CrashHandlingSettings());
}

}  // namespace Quorvel
