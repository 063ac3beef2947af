#include "KvSipRandom.h"

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "KvSystemError.h"

namespace {

// A thread's numbers, read from the kernel a batch at a time: a system
// call for every tag and sequence number cost more than the rest of them.
struct RandomBatch {
  static constexpr unsigned COUNT = 64;
  uint32_t values[COUNT];
  unsigned next = COUNT;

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

thread_local RandomBatch t_batch;
// A forked child must not hand out the numbers its parent's thread still
// holds: the two would make the same tags and branches.
[[maybe_unused]] const int s_forgetBatchInChild =
    pthread_atfork(nullptr, nullptr, [] { t_batch.next = RandomBatch::COUNT; });

}  // namespace

uint32_t kvSipRandom32() {
  if (t_batch.next == RandomBatch::COUNT) t_batch.refill();
  return t_batch.values[t_batch.next++];
}
