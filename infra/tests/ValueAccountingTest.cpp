// Memory accounts of values, string vectors and tries. Runs in the test
// processes that have QUORVEL_MEM_ACCOUNTING set; skipped in the others.
#include <quorvel/LoggingIdLogger>
#include <quorvel/ParameterValue>
#include <quorvel/StringVector>
#include <quorvel/Trie>
#include <quorvel/TrieConfiguration>

#include <memory>

#include <gtest/gtest.h>

#include "quorvel-testing/AccountingTest.h"

using namespace Quorvel;

using ValueAccounting = Quorvel::Testing::AccountingTest;

TEST_F(ValueAccounting, TextsAreReleasedByEveryAssignment) {
  // Accounts are compared with a starting balance, since other objects in the process may already
  // hold memory under the same name.
  const int32_t before = balance("ParameterValue");
  ParameterValue value("some text");
  EXPECT_GT(balance("ParameterValue"), before);
  // Self-assignment must not release the text before copying it.
  value = value;
  EXPECT_STREQ(static_cast<const char*>(value), "some text");
  // A number needs no text storage, so the balance falls back to where it began.
  value = 5;
  EXPECT_EQ(balance("ParameterValue"), before);
  value.initFromText("a b", ParameterValue::UNDEF_TYPE, true);
  value.clear();
  EXPECT_EQ(balance("ParameterValue"), before);
}

TEST_F(ValueAccounting, HeapValuesSingleAndArray) {
  const int32_t before = balance("ParameterValue");
  auto* single = new ParameterValue(3);
  EXPECT_EQ(balance("ParameterValue"), before + static_cast<int32_t>(sizeof(ParameterValue)));
  auto* array = new ParameterValue[4];
  // Five objects are alive, one single and four in the array. The check is a lower bound because
  // an array allocation may also store its element count.
  EXPECT_GE(balance("ParameterValue"), before + static_cast<int32_t>(5 * sizeof(ParameterValue)));
  delete single;
  delete[] array;
  EXPECT_EQ(balance("ParameterValue"), before);
}

TEST_F(ValueAccounting, StringVectorStorageAndObjects) {
  const int32_t before = balance("StringVector");
  {
    // The inner block destroys the logger before the final balance is read.
    LoggingIdLogger logger("quorvel.test.Accounting");
    logger.addLoggingId("a");
    logger.logCallId("b");
    EXPECT_GT(balance("StringVector"), before);
  }
  EXPECT_EQ(balance("StringVector"), before);
}

TEST_F(ValueAccounting, TrieNodesTablesAndStorage) {
  const int32_t nodes = balance("Trie"), tables = balance("InternalHashMap"), storage = balance("LMVector<T>");
  {
    Trie<char, int> trie;
    for (char c = 'a'; c <= 'z'; ++c) trie.insert(std::vector<char>{c, 'x'}, 1);
    // 26 letters with one child each make 52 nodes. The root is a local variable and does not
    // count.
    EXPECT_EQ(balance("Trie"), nodes + static_cast<int32_t>(52 * sizeof(Trie<char, int>)));
    // The root's table and 26 one-bucket tables.
    EXPECT_EQ(balance("InternalHashMap") - tables, static_cast<int32_t>(27 * sizeof(Trie<char, int>::Table)));
    const int32_t grown = balance("LMVector<T>");
    for (char c = 'a'; c <= 'y'; ++c) trie.erase(trie.find(c));
    // Erasing leaves the root's table at its size for 26 children; shrink cuts it down to the one
    // that remains.
    trie.shrink();
    EXPECT_LT(balance("LMVector<T>"), grown);
  }
  EXPECT_EQ(balance("Trie"), nodes);
  EXPECT_EQ(balance("InternalHashMap"), tables);
  EXPECT_EQ(balance("LMVector<T>"), storage);
}

TEST_F(ValueAccounting, TrieConfigurationObjects) {
  const int32_t before = balance("TrieConfiguration");
  const std::unique_ptr<Configuration> config(new TrieConfiguration);
  // The account must show the size of the derived class, although the pointer is to its base.
  EXPECT_EQ(balance("TrieConfiguration"), before + static_cast<int32_t>(sizeof(TrieConfiguration)));
}
