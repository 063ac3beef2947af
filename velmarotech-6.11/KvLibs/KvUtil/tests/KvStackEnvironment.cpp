// The stack's threads end, and are joined, before the test program exits.
#include <gtest/gtest.h>

#include "KvThread.h"

namespace {

class KvStackEnvironment : public ::testing::Environment {
public:
  void TearDown() override { KvThread::sShutdown(); }
};

[[maybe_unused]] ::testing::Environment* const g_stackEnvironment =
    ::testing::AddGlobalTestEnvironment(new KvStackEnvironment);

}  // namespace
