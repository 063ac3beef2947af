#include "KvSipRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "KvSystemError.h"

namespace {

// A thread's numbers, read from the kernel a batch at a time: a system
// call for every tag and sequence number cost more than the rest of them.
struct RandomBatch {
  uint32_t values[64];
  unsigned next = sizeof values / sizeof values[0];

  void refill() {
    auto* bytes = reinterpret_cast<unsigned char*>(values);
    std::size_t have = 0;
    while (have < sizeof values) {
      const ssize_t got = ::getrandom(bytes + have, sizeof values - have, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        KvSystemError::sThrow("getrandom", 0);
      }
      have += static_cast<std::size_t>(got);
    }
    next = 0;
  }
};

}  // namespace

uint32_t kvSipRandom32() {
  thread_local RandomBatch batch;
  if (batch.next == sizeof batch.values / sizeof batch.values[0]) batch.refill();
  return batch.values[batch.next++];
}
