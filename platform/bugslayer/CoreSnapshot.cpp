// A core file of the running process, written by gdb's gcore.
#include "bugslayer/BugslayerUtil.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// gcore attaches to us, and the ptrace permission we grant names one
// process: one snapshot at a time.
std::mutex s_snapshotMutex;

// The gcore program on the PATH, or empty.
std::string findGcore() {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::string::size_type start = 0;
  while (start <= dirs.size()) {
    std::string::size_type end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/gcore";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string folderOf(const std::string& file) {
  const std::string::size_type slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// Runs gcore on this process; it writes <prefix>.<pid>. True when it says
// it succeeded.
bool runGcore(const std::string& gcore, const std::string& prefix) {
  const std::string pid = std::to_string(getpid());
  const char* argv[] = {gcore.c_str(), "-o", prefix.c_str(), pid.c_str(), nullptr};
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(go[0]);
    close(go[1]);
    return false;
  }
  if (child == 0) {
    // Wait until the parent allows us to trace it.
    close(go[1]);
    char byte;
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    umask(077);   // the core holds the whole memory of the process
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  // Where ptrace is limited to ancestors (Yama), let gcore and its gdb in.
  prctl(PR_SET_PTRACER, child, 0, 0, 0);
  close(go[0]);
  close(go[1]);
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  prctl(PR_SET_PTRACER, 0, 0, 0, 0);
  // Where SIGCHLD is ignored the system reaps gcore itself and its status
  // is lost; the file it leaves (or not) then tells.
  if (waited < 0) return errno == ECHILD;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int SnapCurrentProcessMiniDumpA(const char* file) {
  if (file == nullptr || *file == '\0') {
    errno = EINVAL;
    return EINVAL;
  }
  std::lock_guard<std::mutex> lock(s_snapshotMutex);
  const std::string gcore = findGcore();
  if (gcore.empty()) {
    errno = ENOENT;
    return ENOENT;
  }
  // gcore picks the file name itself: let it write into a private folder
  // next to the target, then move the core into place.
  std::string folder = folderOf(file) + "/.core-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return errno;
  const std::string prefix = folder + "/core";
  const std::string written = prefix + "." + std::to_string(getpid());
  int status = 0;
  if (!runGcore(gcore, prefix) || chmod(written.c_str(), 0600) != 0) {
    status = EIO;
  } else if (rename(written.c_str(), file) != 0) {
    status = errno;
  }
  unlink(written.c_str());
  rmdir(folder.c_str());
  errno = status;
  return status;
}
