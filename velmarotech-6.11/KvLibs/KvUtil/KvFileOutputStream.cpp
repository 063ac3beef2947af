/*
 * Writes straight to a descriptor without buffering; both the path constructor and empty go
 * through open, which swaps the new descriptor in.
 */
#include "KvFileOutputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "KvAssertionFailure.h"
#include "KvSystemError.h"

KvFileOutputStream::KvFileOutputStream(const char* path) { open(path, O_RDWR | O_CREAT); }

KvFileOutputStream::~KvFileOutputStream() {
  if (m_bOwned && m_Descriptor >= 0) ::close(m_Descriptor);
}

void KvFileOutputStream::empty(const char* path) { open(path, O_WRONLY | O_TRUNC); }

void KvFileOutputStream::open(const char* path, int flags) {
  if (path == nullptr) KV_ASSERTION_FAILURE("filename expected");
  const int descriptor = ::open(path, flags | O_CLOEXEC, 0600);
  if (descriptor < 0) KvSystemError::sThrow(path, 0);
  // Closed only once the new open has succeeded, so a failed one throws and leaves the stream on
  // its old descriptor.
  if (m_bOwned && m_Descriptor >= 0) ::close(m_Descriptor);
  m_Descriptor = descriptor;
  m_bOwned = true;
}

void KvFileOutputStream::write(const void* buffer, unsigned count, unsigned offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer) + offset;
  // The system may take fewer bytes than asked: of 100, a first write of 60 leaves 40 for the next
  // round.
  while (count > 0) {
    const ssize_t written = ::write(m_Descriptor, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      KvSystemError::sThrow("KvFileOutputStream::write", 0);
    }
    bytes += written;
    count -= static_cast<unsigned>(written);
  }
}

void KvFileOutputStream::write(int byte) {
  const auto value = static_cast<unsigned char>(byte);
  write(&value, 1, 0);
}
