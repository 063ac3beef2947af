/*
 * Mounts a size-limited tmpfs over path() and can use up its space with one filler file, then
 * release it by deleting that file. When the mount fails, the reason is kept as text.
 */
#include "quorvel-testing/SmallFileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace Quorvel::Testing {
namespace {

const char s_szFiller[] = ".filler";

}  // namespace

SmallFileSystem::SmallFileSystem(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    m_bMounted = true;
  } else {
    m_strReason = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
  }
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH unmounts even while files there are still open, where a plain unmount would fail
  // with EBUSY.
  if (m_bMounted) ::umount2(path().c_str(), MNT_DETACH);
}

void SmallFileSystem::fill() {
  const std::string filler = file(s_szFiller);
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + filler + ": " + std::strerror(errno));
  const std::vector<char> block(4096, 'x');
  // Down to single bytes, so that no page the filler holds has room left.
  for (std::size_t size = block.size(); size > 0;) {
    const ssize_t written = ::write(fd, block.data(), size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != ENOSPC) {
      // close() may change errno, so it is saved first for the message.
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot fill " + filler + ": " + std::strerror(error));
    }
    // A short write retries the same size; a full disk halves it: 4096, 2048, down to 1, then 0
    // ends the loop.
    if (written <= 0) size /= 2;
  }
  ::close(fd);
}

void SmallFileSystem::free() { ::unlink(file(s_szFiller).c_str()); }

}  // namespace Quorvel::Testing
