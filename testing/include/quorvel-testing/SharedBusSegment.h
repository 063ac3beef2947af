// What the tests of processes that share a CT bus need: a segment name of
// the test's own, unlinked when the object goes whatever the test's end,
// and a reproducible pattern of bytes to send through it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::Testing {

class SharedBusSegment {
public:
  explicit SharedBusSegment(const std::string& tag)
      : m_strName("/quorvel-ctbus-" + tag + "-" + std::to_string(getpid())) {}
  ~SharedBusSegment() { shm_unlink(m_strName.c_str()); }
  SharedBusSegment(const SharedBusSegment&) = delete;
  SharedBusSegment& operator=(const SharedBusSegment&) = delete;
  const std::string& name() const { return m_strName; }

private:
  std::string m_strName;
};

// Pseudo-random bytes, the same for the same seed.
inline std::vector<uint8_t> patternBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

}  // namespace Quorvel::Testing
