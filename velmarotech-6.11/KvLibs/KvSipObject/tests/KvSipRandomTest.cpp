#include "KvSipRandom.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include <gtest/gtest.h>

namespace {

using Draws = std::array<uint32_t, 4>;

Draws draw() {
  Draws values{};
  for (uint32_t& value : values) value = kvSipRandom32();
  return values;
}

// Numbers are read ahead in batches: a forked child draws its own, not the
// rest of its parent's batch.
TEST(KvSipRandomTest, AForkedChildDrawsOtherNumbersThanItsParent) {
  kvSipRandom32();   // the batch is read and mostly left
  int link[2];
  ASSERT_EQ(0, pipe(link));
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    const Draws values = draw();
    _exit(write(link[1], values.data(), sizeof values) == static_cast<ssize_t>(sizeof values) ? 0 : 1);
  }
  close(link[1]);
  const Draws parents = draw();
  Draws childs{};
  const ssize_t got = read(link[0], childs.data(), sizeof childs);
  close(link[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(static_cast<ssize_t>(sizeof childs), got);
  EXPECT_NE(parents, childs);
}

}  // namespace
