// A fixture for tests of memory accounts: they run in the test processes
// that have QUORVEL_MEM_ACCOUNTING set (the switch is decided once per
// process) and are skipped in the others.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include <quorvel/StaticAccountMemAllocator>
#include <quorvel/StaticMemAllocator>

namespace Quorvel::Testing {

class AccountingTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!StaticMemAllocator::isMemAccountingOn()) GTEST_SKIP() << "QUORVEL_MEM_ACCOUNTING is not set";
  }

  // The bytes booked to the account and not yet released.
  static int32_t balance(const char* account) {
    MemAccountInfo info;
    return StaticAccountMemAllocator::getMemAccountInfo(account, info) ? info.m_iBytesAllocated : 0;
  }
};

}  // namespace Quorvel::Testing
