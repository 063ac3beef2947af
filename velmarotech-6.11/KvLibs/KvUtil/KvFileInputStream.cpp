/*
 * Serves reads, skips and marks straight from a file descriptor, holding no bytes of its own. Both
 * constructors end in registerDescriptor, which tests for seeking and enters the descriptor in a
 * shared set. The destructor and sShutdown use that set under the global lock to settle which of
 * them closes it.
 */
#include "KvFileInputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "KvAssertionFailure.h"
#include "KvCriticalSection.h"
#include "KvSystemError.h"

namespace {

// Guarded by the global critical section.
std::set<int>& openDescriptors() {
  static std::set<int> descriptors;
  return descriptors;
}

// Repeats a read that a signal interrupted before any byte came; other failures throw, so callers
// see only 0 or a positive count.
ssize_t readRetrying(int descriptor, void* buffer, size_t count) {
  ssize_t got = 0;
  do {
    got = ::read(descriptor, buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) KvSystemError::sThrow("KvFileInputStream::read", 0);
  return got;
}

}  // namespace

KvFileInputStream::KvFileInputStream(int descriptor) : m_Descriptor(descriptor), m_bOwned(false) {
  registerDescriptor();
}

KvFileInputStream::KvFileInputStream(const char* path) : m_Descriptor(-1), m_bOwned(true) {
  if (path == nullptr) KV_ASSERTION_FAILURE("filename expected");
  m_Descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (m_Descriptor < 0) KvSystemError::sThrow(path, 0);
  registerDescriptor();
}

void KvFileInputStream::registerDescriptor() {
  // A pipe or socket refuses lseek; skip then reads the bytes away, and mark and reset do nothing.
  m_bSeekable = ::lseek(m_Descriptor, 0, SEEK_CUR) != -1;
  KvGlobalLock guard;
  openDescriptors().insert(m_Descriptor);
}

KvFileInputStream::~KvFileInputStream() {
  KvGlobalLock guard;
  // A descriptor gone from the set was closed by sShutdown, and its number
  // may since belong to another file. One the stream does not own leaves the
  // set too, so that sShutdown never closes a number that was given back.
  if (openDescriptors().erase(m_Descriptor) != 0 && m_bOwned) ::close(m_Descriptor);
}

void KvFileInputStream::sShutdown() {
  KvGlobalLock guard;
  for (int descriptor : openDescriptors()) ::close(descriptor);
  // Emptied so that the destructors of streams still alive find nothing to close again.
  openDescriptors().clear();
}

int KvFileInputStream::read() {
  unsigned char byte = 0;
  return readRetrying(m_Descriptor, &byte, 1) == 0 ? -1 : byte;
}

unsigned KvFileInputStream::read(void* buffer, unsigned count, unsigned offset) {
  const ssize_t got = readRetrying(m_Descriptor, static_cast<unsigned char*>(buffer) + offset, count);
  return got == 0 ? END : static_cast<unsigned>(got);
}

unsigned KvFileInputStream::skip(unsigned count) {
  if (!m_bSeekable) return KvInputStream::skip(count);
  const off_t from = ::lseek(m_Descriptor, 0, SEEK_CUR);
  const off_t end = ::lseek(m_Descriptor, 0, SEEK_END);
  if (from < 0 || end < 0) KvSystemError::sThrow("KvFileInputStream::skip", 0);
  // Stops at the end of the file: from 950 in a file of 1000 bytes, a skip of 100 goes to 1000 and
  // returns 50. A position already past the end stays put and returns 0.
  const off_t to = std::min<off_t>(from + count, std::max(from, end));
  if (::lseek(m_Descriptor, to, SEEK_SET) < 0) KvSystemError::sThrow("KvFileInputStream::skip", 0);
  return static_cast<unsigned>(to - from);
}

void KvFileInputStream::mark(unsigned) {
  if (!m_bSeekable) return;
  m_MarkOffset = ::lseek(m_Descriptor, 0, SEEK_CUR);
  if (m_MarkOffset < 0) KvSystemError::sThrow("KvFileInputStream::mark", 0);
  m_bMarked = true;
}

void KvFileInputStream::reset() {
  if (!m_bSeekable || !m_bMarked) return;
  if (::lseek(m_Descriptor, m_MarkOffset, SEEK_SET) < 0) KvSystemError::sThrow("KvFileInputStream::reset", 0);
  // A mark serves one reset; a second reset without a new mark does nothing.
  m_bMarked = false;
}

bool KvFileInputStream::block() {
  if (!m_bSeekable) KvException::sThrow("KvFileInputStream::block implementation pending");
  notifyObservers(KvHandle<KvObject>());
  return true;
}
