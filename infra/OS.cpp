/*
 * Wraps the system services the gateway uses: registry values, paths, disk space, type names,
 * thread ids, core counts and the open-file limit. Functions that change the open-file limit share
 * one mutex. raiseOpenFileLimit holds it for one call, while an OpenFileLimitKept object holds it
 * for its whole life and puts the limit back at the end.
 */
#include <quorvel/OS>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include <ace/OS_NS_string.h>
#include <registry/RegistryStore.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/Parameter>
#include <quorvel/ROConfiguration>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(osLogger, "quorvel.infra.os")

namespace Quorvel {
namespace {

const char* const s_szRegistryKey = "SOFTWARE\\quorvel\\Gateway\\";
constexpr std::size_t s_uiRegistryValueRoom = 256;
constexpr std::size_t s_uiMaxFullPath = 512;

}  // namespace

bool OS::GetRegistryString(const ROConfiguration& config, const char* name, std::string& out) {
  const TraceScope trace(osLogger(), "OS::GetRegistryString");
  const std::string paramName = std::string("quorvel.registry.") + name;
  std::string value;
  // The configuration wins over the registry. With a value in neither, out is left as it was.
  if (config.getStringParameter(paramName.c_str(), value)) {
    Parameter::logParameterUsage(paramName.c_str(), ParameterValue(value), DEBUG);
    out = value;
    QUORVEL_DEBUG(osLogger(), "Found value \"" << out << "\" for value name \"" << name << "\" in the Config");
    return true;
  }
  if (QueryHKeyLocalMachineStringRegValue(s_szRegistryKey, name, value)) {
    out = value;
    QUORVEL_DEBUG(osLogger(), "Found value \"" << out << "\" for value name \"" << name << "\" in the registry");
    return true;
  }
  QUORVEL_DEBUG(osLogger(), "Cannot find string value \"" << name << "\" in the Config nor the registry");
  return false;
}

bool OS::QueryHKeyLocalMachineStringRegValue(const char* keyPath, const char* valueName, std::string& out) {
  const auto store = registry::RegistryStore::instance();
  if (!store->keyExists(keyPath)) return false;
  char buffer[s_uiRegistryValueRoom];
  std::size_t size = sizeof buffer;
  if (store->queryValue(keyPath, valueName, buffer, size) != registry::QueryStatus::OK) return false;
  // strnlen stops at the first null or at size, so a value without a terminator is not read past
  // its end.
  out.assign(buffer, strnlen(buffer, size));
  return true;
}

// Turns /opt/gw/gateway.exe into gateway. The folders are removed first, so that a dot in a folder
// name is not taken for the extension. Only the last extension goes: a.tar.gz gives a.tar, and
// .profile gives an empty name.
bool OS::getFileBaseName(const char* path, std::string& out) {
  std::string name(path);
  const auto separator = name.find_last_of("/\\");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  out = name;
  return true;
}

bool OS::getCanonicalPath(const char* path, std::string& out) {
  // Works on the text alone: a/./b/../c becomes a/c, with no test that the path exists and no
  // symbolic link followed.
  out = std::filesystem::path(path).lexically_normal().string();
  return true;
}

// An empty path counts as relative, its first character being the terminator.
bool OS::isPathRelative(const char* path) { return path[0] != '/'; }

bool OS::getDiskUsage(const char* path, DiskUsage& out) {
  // Reset first, so that a failed call leaves no old figures in out.
  out = DiskUsage();
  std::string full(path);
  if (!full.empty() && full[0] != '/') {
    char cwd[s_uiMaxFullPath + 1];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      QUORVEL_DEBUG(osLogger(), "GetFullPathName failed : " << strerror(errno));
      return false;
    }
    full = std::string(cwd) + '/' + full;
  }
  if (full.size() > s_uiMaxFullPath) return false;
  // Ask the directory that holds the path.
  full.erase(full.rfind('/') + 1);
  // With the last part cut off, /var/rec/x.wav asks about /var/rec/, so the file itself need not
  // exist.
  struct statvfs stats {};
  if (::statvfs(full.c_str(), &stats) != 0) return false;
  // f_bavail counts the blocks open to unprivileged users. The cast comes before the product,
  // which is therefore taken in 64 bits.
  out.freeBytesAvailable = static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
  out.totalBytes = static_cast<std::uint64_t>(stats.f_blocks) * stats.f_frsize;
  return true;
}

int OS::vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
  const int length = std::vsnprintf(buffer, size, format, args);
  if (length >= 0 && static_cast<std::size_t>(length) >= size) {
    if (size != 0) buffer[size - 1] = '\0';
    // Truncated text returns twice the buffer size, not the length needed: 20 characters into a
    // buffer of 16 give 32, while 15 characters just fit and give 15.
    return static_cast<int>(2 * size);
  }
  return length;
}

std::string OS::strerror(int error) { return ACE_OS::strerror(error); }

bool OS::isspace(char c) {
  // Comparing with fixed characters keeps the result free of the locale, and a negative char can
  // be passed, unlike with std::isspace.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string OS::typeIdName(const char* in_szTypeIdName) {
  QUORVEL_ASSERT(in_szTypeIdName != 0);
  // A failed assertion may only be logged, so null is handled again here.
  if (in_szTypeIdName == nullptr) return "???";
  int status = 0;
  char* demangled = abi::__cxa_demangle(in_szTypeIdName, nullptr, nullptr, &status);
  QUORVEL_ASSERT(status == 0 && demangled != nullptr);
  if (status != 0 || demangled == nullptr) return "???";
  std::string name(demangled);
  // __cxa_demangle returns memory from malloc, so it is released with free once the string has its
  // own copy.
  std::free(demangled);
  return name;
}

namespace {

// Whoever sets the process's open-file limit holds it.
std::mutex& openFileLimitMutex() {
  static std::mutex s_mutex;
  return s_mutex;
}

// A thread's id, read from the kernel once (it is asked for on every pooled
// object); 0 until then, and again in a forked child, which is another
// thread.
thread_local unsigned long t_threadId = 0;
[[maybe_unused]] const int s_forgetThreadIdInChild = pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

}  // namespace

unsigned long OS::getCurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<unsigned long>(::gettid());
  return t_threadId;
}

unsigned OS::usableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Counts the cores the affinity mask allows, so a process pinned to 2 of 16 cores gets 2.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  return std::max(1U, std::thread::hardware_concurrency());
}

std::uint64_t OS::openFileCeiling() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlim_t hard = limit.rlim_max;
  // An unlimited hard limit still stops at the kernel's per-process ceiling.
  if (hard == RLIM_INFINITY && !(std::ifstream("/proc/sys/fs/nr_open") >> hard)) hard = limit.rlim_cur;
  return std::min<std::uint64_t>(hard, MOST_OPEN_FILES);
}

std::uint64_t OS::raiseOpenFileLimit() {
  const std::lock_guard<std::mutex> kept(openFileLimitMutex());
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    QUORVEL_WARN(osLogger(), "Open-file limit unknown: " << strerror(errno));
    return 0;
  }
  // openFileCeiling takes no lock itself, so calling it with the mutex held cannot block.
  const rlim_t ceiling = openFileCeiling();
  const bool capped = ceiling != limit.rlim_max;
  const char* const figure = capped ? ", the most the reactors take" : ", the hard limit";
  // A soft limit already at or above the ceiling is left alone, never lowered.
  if (limit.rlim_cur >= ceiling) {
    QUORVEL_INFO(osLogger(), "Open-file limit stays at " << limit.rlim_cur << (limit.rlim_cur == ceiling ? figure : ""));
    return limit.rlim_cur;
  }
  const rlim_t before = limit.rlim_cur;
  // Only the soft limit changes. Raising it as far as the hard limit needs no privilege.
  limit.rlim_cur = ceiling;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    QUORVEL_WARN(osLogger(), "Open-file limit stays at " << before << ": cannot raise it to " << ceiling << ": "
                                                         << strerror(errno));
    return before;
  }
  QUORVEL_INFO(osLogger(), "Open-file limit raised from " << before << " to " << ceiling << (capped ? figure : ""));
  return ceiling;
}

// The mutex stays held until the object is destroyed, so the same thread must not call
// raiseOpenFileLimit in the meantime: it would wait for itself.
OS::OpenFileLimitKept::OpenFileLimitKept() : m_lock(openFileLimitMutex()) {
  rlimit limit{};
  m_bRead = getrlimit(RLIMIT_NOFILE, &limit) == 0;
  m_uiSoft = limit.rlim_cur;
  m_uiHard = limit.rlim_max;
}

OS::OpenFileLimitKept::~OpenFileLimitKept() {
  rlimit limit{};
  // Without a good first read the stored limits are zeros, which must not be written back.
  if (!m_bRead || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == m_uiSoft && limit.rlim_max == m_uiHard) return;
  limit.rlim_cur = m_uiSoft;
  limit.rlim_max = m_uiHard;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    QUORVEL_WARN(osLogger(), "Open-file limit not put back to " << m_uiSoft << ": " << strerror(errno));
  }
}

}  // namespace Quorvel
