#include <quorvel/Win32ExceptionFilter>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <bugslayer/BugslayerUtil.h>
#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(filterLogger, "quorvel.infra.Win32ExceptionFilter")

namespace Quorvel {
namespace {

// The filter runs in a signal handler, where a mutex could already be held
// by the interrupted code; a spin lock held for a few copies cannot.
class SpinLock {
public:
  void lock() {
    while (m_flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { m_flag.clear(std::memory_order_release); }

private:
  std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

struct CrashState {
  SpinLock lock;                    // guards the two below
  std::string path = Win32ExceptionFilter::getDefaultMiniDumpPath();
  unsigned count = 0;               // crashes handled so far
};

CrashState& crashState() {
  static CrashState state;
  return state;
}

// Made at load: the filter must not be the first to build it.
[[maybe_unused]] CrashState& s_crashStateAtLoad = crashState();

// The file of this crash in `path`: the configured one, followed by "." and
// the count from the second crash on. False when it does not fit.
bool takeCrashFile(char (&path)[PATH_MAX], unsigned& count) {
  CrashState& state = crashState();
  std::size_t length;
  bool whole;
  {
    std::lock_guard<SpinLock> guard(state.lock);
    count = state.count++;
    whole = state.path.size() < sizeof path;
    length = whole ? state.path.size() : sizeof path - 1;
    std::memcpy(path, state.path.data(), length);
  }
  path[length] = '\0';
  if (!whole) return false;
  if (count == 0) return true;
  char digits[16];
  int n = 0;
  for (unsigned rest = count; rest != 0; rest /= 10) digits[n++] = static_cast<char>('0' + rest % 10);
  if (length + 1 + n >= sizeof path) return false;
  path[length++] = '.';
  while (n > 0) path[length++] = digits[--n];
  path[length] = '\0';
  return true;
}

std::string buildReport(CrashContext* context) {
  std::ostringstream report;
  report << GetFaultReason(context) << "\n--- Registers ---\n" << GetRegisterString(context) << "\n--- Call Stack ---";
  for (const char* line = GetFirstStackTraceString(context); line != nullptr; line = GetNextStackTraceString(context)) {
    report << '\n' << line;
  }
  return report.str();
}

}  // namespace

bool Win32ExceptionFilter::minidumpAvailable() { return IsMiniDumpFunctionAvailable() != 0; }

void Win32ExceptionFilter::setMiniDumpPath(const std::string& file) {
  std::string path = file;   // allocated outside the lock
  CrashState& state = crashState();
  std::lock_guard<SpinLock> guard(state.lock);
  state.path.swap(path);
}

int Win32ExceptionFilter::minidump(CrashContext* exceptionPointers) {
  // The report file first, with nothing that allocates or locks: the fault
  // may have come from inside the allocator or a logger, and the logging
  // below could then hang or fault again.
  char path[PATH_MAX];
  unsigned count = 0;
  const int status = takeCrashFile(path, count)
                         ? CreateCurrentProcessCrashDumpA(path, gettid(), exceptionPointers)
                         : ENAMETOOLONG;

  const Logger& logger = filterLogger();
  QUORVEL_FATAL(logger, buildReport(exceptionPointers));
  if (count > 0) QUORVEL_WARN(logger, "This process has produced several Crash MiniDumps");
  QUORVEL_FATAL(logger, "Writing crash minidump in file " << path);
  if (status == 0) {
    QUORVEL_FATAL(logger, "Crash minidump write status : success");
  } else {
    QUORVEL_FATAL(logger, "Crash minidump write status : failure : " << std::strerror(status));
  }
  Logger::shutdownLoggingAtCrash();
  return 0;
}

}  // namespace Quorvel
