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

TEST(UUIDTest, ThreadsNeverGetTheSameIdentifier) {
  constexpr int kThreads = 8;
  // Each identifier costs a system query and a digest: 80,000 in all keep
  // the test within a few seconds under the address sanitizer.
  constexpr int kPerThread = 10000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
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
