/*
 * Checks the text of generated UUIDs: their form, their uniqueness across calls and threads, and a
 * last group tied to the process. Generated values can't be predicted, so they are tested only for
 * form and for being equal or different. The exact digits are compared through uuid_format, which
 * takes its fields from the caller.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "UUID.h"

namespace {

std::string makeUuid() {
  char buffer[UUID::TEXT_LENGTH + 1];
  UUID::uuid_create_string(buffer);
  return buffer;
}

bool hasVersionOneForm(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && std::strchr("0123456789abcdef", text[i]) == nullptr) return false;
  }
  // Position 14 opens the third group and holds the version. Position 19 opens the fourth; its top
  // two bits are 10, which leaves the digits 8 to b.
  return text[14] == '1' && std::strchr("89ab", text[19]) != nullptr;
}

}  // namespace

TEST(UUIDTest, HasTheVersionOneForm) {
  const std::string first = makeUuid();
  const std::string second = makeUuid();
  EXPECT_TRUE(hasVersionOneForm(first)) << first;
  EXPECT_TRUE(hasVersionOneForm(second)) << second;
  EXPECT_NE(first, second);
  // The node carries the multicast bit: its first digit is 8 or above.
  EXPECT_NE(std::strchr("89abcdef", first[24]), nullptr) << first;
}

// Each field at its place, most significant digit first, from values whose
// digits all differ; the version and variant bits over the fields' own.
TEST(UUIDTest, FieldsAreWrittenInPlace) {
  struct Case {
    uint64_t timestamp;
    unsigned clockSequence;
    unsigned char node[6];
    const char* text;
  };
  // In the first case the low 32 bits give 87654321, the next 16 give cba9, and the top 0fed
  // becomes 1fed under the version. The clock sequence 3abc becomes babc once its top bits are 10.
  const Case cases[] = {
      {0x0FEDCBA987654321, 0x3ABC, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}, "87654321-cba9-1fed-babc-0123456789ab"},
      {0, 0, {0, 0, 0, 0, 0, 0}, "00000000-0000-1000-8000-000000000000"},
      {~uint64_t{0}, ~0u, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ffffffff-ffff-1fff-bfff-ffffffffffff"},
  };
  for (const Case& c : cases) {
    char buffer[UUID::TEXT_LENGTH + 2];
    std::memset(buffer, '#', sizeof buffer);
    UUID::uuid_format(buffer, c.timestamp, c.clockSequence, c.node);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[UUID::TEXT_LENGTH + 1], '#') << "written beyond the terminator";
  }
}

TEST(UUIDTest, ThreadsNeverGetTheSameIdentifier) {
  constexpr int kThreads = 8;
  // 80,000 in all keep the test within a few seconds under the sanitizers.
  constexpr int kPerThread = 10000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread fills only its own inner vector, and the outer one is sized beforehand, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&made, t] {
      made[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(makeUuid());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::unordered_set<std::string> seen;
  seen.reserve(kThreads * kPerThread);
  for (const auto& texts : made) {
    for (const std::string& text : texts) ASSERT_TRUE(seen.insert(text).second) << "duplicate " << text;
  }
  EXPECT_TRUE(hasVersionOneForm(*seen.begin()));
}

// The node stands for the process: the same for all of its identifiers,
// another in a forked child.
TEST(UUIDTest, TheNodeStandsForTheProcess) {
  const auto nodeOf = [](const std::string& text) { return text.substr(24); };
  const std::string first = makeUuid();
  EXPECT_EQ(nodeOf(first), nodeOf(makeUuid()));
  int link[2];
  ASSERT_EQ(0, pipe(link));
  // The parent has already made an identifier, so the child starts with a copy of that state and
  // still has to come up with another node.
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    const std::string made = makeUuid();
    // _exit keeps the child from running the parent's exit handlers or the remaining tests.
    _exit(write(link[1], made.data(), made.size()) == static_cast<ssize_t>(made.size()) ? 0 : 1);
  }
  // With the parent's write end closed, read() returns 0 if the child dies without writing,
  // instead of blocking forever.
  close(link[1]);
  char text[UUID::TEXT_LENGTH] = {};
  const ssize_t got = read(link[0], text, sizeof text);
  close(link[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(static_cast<ssize_t>(sizeof text), got);
  // The pipe carries no terminator, so the length is given.
  const std::string childs(text, sizeof text);
  EXPECT_TRUE(hasVersionOneForm(childs)) << childs;
  EXPECT_NE(nodeOf(first), nodeOf(childs));
}
