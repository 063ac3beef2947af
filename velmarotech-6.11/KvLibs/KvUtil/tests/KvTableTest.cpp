/*
 * Checks the two hash tables and the object vector, mainly through what they return and whom they
 * keep alive. KvTestProbe objects serve as values: their reference counts and the shared death
 * counter reveal when a container takes or drops a reference. The key table is also driven by
 * several threads at once, with totals checked after they have all been joined.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KvKeyTable.h"
#include "KvObjectVector.h"
#include "KvTestSupport.h"
#include "KvTokenTable.h"

TEST(KvKeyTableTest, PutGetRemove) {
  KvHandle<KvKeyTable> table(new KvKeyTable);
  KvHandle<KvObject> a(new KvTestProbe);
  KvHandle<KvObject> b(new KvTestProbe);
  EXPECT_TRUE(table->put("Via", a.get()).isNil());
  EXPECT_EQ(table->put("Via", b.get()).get(), a.get());  // the first value comes back
  EXPECT_EQ(table->size(), 1u);
  EXPECT_EQ(table->get("Via").get(), b.get());
  EXPECT_TRUE(table->get("via").isNil());  // keys are case-sensitive
  EXPECT_TRUE(table->put("via", a.get()).isNil());
  EXPECT_EQ(table->size(), 2u);
  // One reference is the local handle, the other the "via" entry; the replaced "Via" entry no
  // longer counts.
  EXPECT_EQ(a->getRefCount(), 2);
  EXPECT_TRUE(table->containsKey("via"));
  EXPECT_TRUE(table->remove("via"));
  EXPECT_FALSE(table->remove("via"));
  EXPECT_EQ(a->getRefCount(), 1);
  // Looking up an empty key just finds nothing, whereas putting one throws.
  EXPECT_TRUE(table->get("").isNil());
  EXPECT_FALSE(table->containsKey(""));
  EXPECT_EQ(table->asynGet("Via").get(), b.get());
}

TEST(KvKeyTableTest, RefusesEmptyKeysAndContains) {
  KvHandle<KvKeyTable> table(new KvKeyTable);
  EXPECT_EQ(kvThrown([&] { table->put("", nullptr); }), "NULL key value (KvStringBuffer*)");
  EXPECT_EQ(kvThrown([&] { table->put(KvString(), nullptr); }), "NULL key value (KvStringBuffer*)");
  EXPECT_EQ(kvThrown([&] { table->contains(nullptr); }), "Not implemented!");
}

TEST(KvKeyTableTest, SharesTheKeyBufferCopyOnWrite) {
  KvHandle<KvKeyTable> table(new KvKeyTable);
  KvString key("Call-ID");
  table->put(key, nullptr);
  // The table still refers to the old buffer, so the append has to work on a new one. Changed in
  // place, the stored key would no longer match the hash it was filed under.
  key.append("x");
  EXPECT_TRUE(table->containsKey("Call-ID"));
  EXPECT_FALSE(table->containsKey("Call-IDx"));
}

TEST(KvKeyTableTest, CopiesCountTheirEntriesAndClearReleasesThem) {
  std::atomic<int> deaths{0};
  KvHandle<KvKeyTable> table(new KvKeyTable(7, 2));
  // No local handle is kept, so the tables alone decide how long the probes live.
  table->put("a", new KvTestProbe(&deaths));
  table->put("b", new KvTestProbe(&deaths));
  KvHandle<KvKeyTable> copy(static_cast<KvKeyTable*>(table->clone()));
  EXPECT_EQ(copy->size(), 2u);
  table->clear();
  EXPECT_TRUE(table->isEmpty());
  // The clone holds references of its own, so clearing the original destroys nothing; both probes
  // die when the clone goes.
  EXPECT_EQ(deaths, 0);
  EXPECT_FALSE(copy->get("b").isNil());
  copy = nullptr;
  EXPECT_EQ(deaths, 2);
}

TEST(KvKeyTableTest, DisplayListsTheKeys) {
  KvHandle<KvKeyTable> table(new KvKeyTable(1, 1));
  table->put("k", nullptr);
  // A null value is allowed and prints as nothing after the tab.
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { table->display(out); }), "KvKeyTable\n k\t\n");
}

TEST(KvKeyTableTest, StripedTableStaysRightUnderThreads) {
  constexpr int kThreads = 8;
  constexpr int kKeysPerThread = 400;
  KvHandle<KvKeyTable> table(new KvKeyTable(101, 8));
  KvHandle<KvObject> value(new KvTestProbe);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest may be
    // captured by reference since the threads are joined before it goes out of scope.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kKeysPerThread; ++i) {
          // The thread number in the key keeps the threads off each other's entries, so each get
          // and remove has a certain result although the table is shared.
          const std::string key = std::to_string(t) + "-" + std::to_string(i);
          table->put(key.c_str(), value.get());
          EXPECT_FALSE(table->get(key.c_str()).isNil());
          if (i % 2 == 1) {
            EXPECT_TRUE(table->remove(key.c_str()));
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Odd keys are removed again in each round and even ones replaced, so 8 * 400 / 2 = 1600 entries
  // remain. Each holds the one shared value, which with the local handle makes 1601 references.
  EXPECT_EQ(table->size(), static_cast<unsigned>(kThreads * kKeysPerThread / 2));
  EXPECT_EQ(value->getRefCount(), 1 + kThreads * kKeysPerThread / 2);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      const std::string key = std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(table->containsKey(key.c_str()), i % 2 == 0) << key;
    }
  }
}

TEST(KvTokenTableTest, PutReplacesAndRemoveReleases) {
  std::atomic<int> deaths{0};
  KvHandle<KvTokenTable> table(new KvTokenTable);
  KvHandle<KvObject> a(new KvTestProbe(&deaths));
  EXPECT_TRUE(table->put(7, a.get()).isNil());
  EXPECT_EQ(table->put(7, new KvTestProbe(&deaths)).get(), a.get());
  EXPECT_NE(table->get(7).get(), a.get());
  EXPECT_TRUE(table->remove(7));
  // Only the second probe dies; the first was replaced in the table but is still held by the local
  // handle.
  EXPECT_EQ(deaths, 1);
  EXPECT_FALSE(table->remove(7));
  EXPECT_FALSE(table->containsKey(7));
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { table->display(out); }), "KvTokenTable\n");
  KvHandle<KvTokenTable> copy(new KvTokenTable(*table));
  EXPECT_TRUE(copy->isEmpty());
}

TEST(KvTokenTableTest, IteratesBucketsInIndexOrder) {
  KvHandle<KvTokenTable> table(new KvTokenTable(10));
  // With 10 buckets, 12 falls into 12 % 10 = 2. The walk therefore gives 2, 12, 5 and not the
  // order of insertion.
  table->put(5, nullptr);
  table->put(2, nullptr);
  table->put(12, nullptr);  // bucket 2, after 2 in its chain
  KvTokenTable::Iterator entries = table->keys();
  std::vector<unsigned> order;
  while (entries.hasMoreElements()) order.push_back(entries.next()->key);
  EXPECT_EQ(order, (std::vector<unsigned>{2, 12, 5}));
  // Past the end next() returns null and may still be called; reset() starts again at the first
  // entry.
  EXPECT_EQ(entries.next(), nullptr);
  entries.reset();
  EXPECT_EQ(entries.next()->key, 2u);
}

TEST(KvObjectVectorTest, GrowsByDoubling) {
  KvHandle<KvObjectVector> vector(new KvObjectVector(3));
  EXPECT_EQ(vector->size(), 3u);
  EXPECT_TRUE(vector->at(2).isNil());
  KvHandle<KvObject> a(new KvTestProbe);
  vector->push_back(a);
  // The three initial nil handles fill the vector, so one more doubles the capacity from 3 to 6.
  EXPECT_EQ(vector->capacity(), 6u);
  KvHandle<KvObjectVector> full(new KvObjectVector);
  for (int i = 0; i < 4; ++i) full->push_back(a);
  ASSERT_EQ(full->capacity(), 4u);
  full->push_back(a);
  EXPECT_EQ(full->capacity(), 8u);
}

TEST(KvObjectVectorTest, InsertEraseAndAssign) {
  KvHandle<KvObject> a(new KvTestProbe);
  KvHandle<KvObject> b(new KvTestProbe);
  KvHandle<KvObjectVector> vector(new KvObjectVector);
  vector->assign(2, a);
  EXPECT_EQ(vector->capacity(), 2u);
  vector->push_back(b);
  // The inserted value is an element of the same vector, so the insert must cope with an argument
  // that lives in its own storage. The contents become a, a, a, b.
  KvObjectVector::Handle* inserted = vector->insert(vector->begin() + 1, *vector->begin());
  EXPECT_EQ(inserted->get(), a.get());
  EXPECT_EQ(vector->size(), 4u);
  KvObjectVector::Handle* next = vector->erase(vector->begin());
  EXPECT_EQ(next, vector->begin());
  EXPECT_EQ(vector->end() - vector->begin(), 3);
  // After the erase the vector holds a, a, b; this makes it b, a, b, and the range erase below
  // leaves the last b.
  vector->at(0, b);
  EXPECT_EQ(vector->at(0).get(), b.get());
  vector->erase(vector->begin(), vector->begin() + 2);
  EXPECT_EQ(vector->size(), 1u);
  // Unlike std::vector's assign, this keeps what is there and puts the new handles in front.
  vector->assign(1, a);  // before the existing handle
  EXPECT_EQ(vector->at(0).get(), a.get());
  EXPECT_EQ(vector->at(1).get(), b.get());
  vector->clear();
  EXPECT_EQ(a->getRefCount(), 1);
}
