// The system calls of a file appender on a disk that a test fills and
// frees: writes take only as many bytes as the disk has room for, then
// fail with ENOSPC, and room is reserved only where there is some (or
// never, as on a file system without fallocate).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <unistd.h>

#include <quorvel/FileAppender>

namespace Quorvel::Testing {

class DiskStandIn : public FileAppender::FileCalls {
public:
  explicit DiskStandIn(bool reserves = true) : m_bReserves(reserves) {}

  void setRoom(std::size_t bytes) { m_room = bytes; }
  void fill() { m_room = 0; }
  void free() { m_room = SIZE_MAX; }

  ssize_t write(int fd, const void* data, std::size_t size) override {
    const std::size_t room = m_room;
    if (room == 0) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t written = ::write(fd, data, std::min(size, room));
    if (written > 0 && room != SIZE_MAX) m_room -= static_cast<std::size_t>(written);
    return written;
  }

  int reserve(int, off_t, std::size_t size) override {
    errno = m_bReserves ? ENOSPC : EOPNOTSUPP;
    return m_bReserves && size <= m_room ? 0 : -1;
  }

private:
  const bool m_bReserves;
  // The watcher's thread writes too.
  std::atomic<std::size_t> m_room{SIZE_MAX};
};

}  // namespace Quorvel::Testing
