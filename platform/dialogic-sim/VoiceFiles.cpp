// The voice library's file calls, over the system's own.
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "dlgsim/dx.h"

namespace {

// The thread's errno of its last failed file call.
thread_local int t_lastErrno = 0;

int fileCallFailed() {
  t_lastErrno = errno;
  return -1;
}

struct FileFlag {
  int library;
  int system;
};

constexpr FileFlag kFileFlags[] = {
    {0x0001, O_WRONLY}, {0x0002, O_RDWR}, {0x0100, O_CREAT}, {0x0200, O_TRUNC}, {0x0400, O_EXCL}, {0x8000, 0},
};

}  // namespace

extern "C" {

int dx_fileopen(const char* path, int flags, int mode) {
  int system = O_CLOEXEC;
  int known = 0;
  for (const FileFlag& flag : kFileFlags) {
    if ((flags & flag.library) == 0) continue;
    system |= flag.system;
    known |= flag.library;
  }
  // Both access modes at once, or a bit we do not know, would open something else than asked.
  if (path == nullptr || flags != known || (flags & 0x0003) == 0x0003) {
    errno = EINVAL;
    return fileCallFailed();
  }
  const int fd = ::open(path, system, static_cast<mode_t>(mode));
  return fd < 0 ? fileCallFailed() : fd;
}

int dx_fileclose(int handle) { return ::close(handle) == 0 ? 0 : fileCallFailed(); }

int dx_lasterrno(void) { return t_lastErrno; }

}  // extern "C"
