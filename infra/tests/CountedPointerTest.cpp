/*
 * Tests three pointer types by watching when their targets are destroyed: a counted pointer under
 * both count policies, a handle that converts between interfaces of one object, and a pointer that
 * owns nothing. Targets increment an atomic counter in their destructor, so a test can tell early,
 * missing and repeated deletion apart. Holders that must go at a chosen moment are themselves made
 * with new and deleted by hand. The last handle tests release shares from several threads at once.
 */
#include <quorvel/CountedObjPtr>
#include <quorvel/LimitedObjPtr>
#include <quorvel/TSHandle>

#include <atomic>
#include <barrier>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace Quorvel;

namespace {

// Counts its own destructions, so a test sees "deleted exactly once".
class Probe : public virtual Object {
public:
  explicit Probe(std::atomic<int>& deleted) : m_deleted(deleted) {}
  ~Probe() override { ++m_deleted; }

private:
  std::atomic<int>& m_deleted;
};

class Greeter : public virtual Object {
public:
  virtual const char* greet() const = 0;
};

// Has no class in common with Probe but Object, so converting a Probe handle to it must give null.
class Unrelated : public virtual Object {};

// Object is a virtual base on both paths, so there is a single Object inside and the conversion to
// it is unambiguous.
class GreetingProbe : public Probe, public Greeter {
public:
  using Probe::Probe;
  const char* greet() const override { return "hello"; }
};

template <class RC>
class CountedObjPtrTest : public ::testing::Test {
protected:
  using Ptr = CountedObjPtr<Probe, RC>;
  // The framework makes a new fixture for each test, so the counter starts at 0 every time.
  std::atomic<int> deleted{0};
};

using CountPolicies = ::testing::Types<ReferenceCount, TSReferenceCount>;
TYPED_TEST_SUITE(CountedObjPtrTest, CountPolicies);

}  // namespace

TYPED_TEST(CountedObjPtrTest, DefaultIsNullOwnsItsCountAndDeletesNothing) {
  typename TestFixture::Ptr empty;
  EXPECT_TRUE(empty.isNull());
  EXPECT_FALSE(empty);
  EXPECT_TRUE(empty.unique());
  typename TestFixture::Ptr copy(empty);
  // A null pointer has a count too, and its copy joins it: two holders, so neither is unique.
  EXPECT_FALSE(empty.unique());
}

TYPED_TEST(CountedObjPtrTest, OnlyTheLastHolderDeletes) {
  auto* first = new typename TestFixture::Ptr(new Probe(this->deleted));
  // Four holders now. Deleting first leaves 3, the two pop_back calls leave 1, and clear() drops
  // the last one and deletes the probe.
  std::vector<typename TestFixture::Ptr> copies(3, *first);
  delete first;
  EXPECT_EQ(this->deleted, 0);
  copies.pop_back();
  copies.pop_back();
  EXPECT_EQ(this->deleted, 0);
  EXPECT_TRUE(copies.back().unique());
  copies.clear();
  EXPECT_EQ(this->deleted, 1);
}

TYPED_TEST(CountedObjPtrTest, AssigningTheSameObjectChangesNothing) {
  typename TestFixture::Ptr a(new Probe(this->deleted));
  typename TestFixture::Ptr b(a);
  a = b;
  a = a;
  b = b;
  EXPECT_EQ(a.get(), b.get());
  // The self-assignments left the count at 2, so b leaving brings it to 1. A share lost or gained
  // on the way would show here as an early deletion or as a pointer that is not unique.
  b = typename TestFixture::Ptr();
  EXPECT_EQ(this->deleted, 0);
  EXPECT_TRUE(a.unique());
  a = nullptr;
  EXPECT_EQ(this->deleted, 1);
}

TYPED_TEST(CountedObjPtrTest, AssignmentReleasesTheOldObject) {
  // Declared before the pointers, so it still exists when b's destructor deletes the second probe
  // at the end of the test.
  std::atomic<int> otherDeleted{0};
  typename TestFixture::Ptr a(new Probe(this->deleted));
  typename TestFixture::Ptr b(new Probe(otherDeleted));
  a = b;                 // a was the last holder of the first probe
  EXPECT_EQ(this->deleted, 1);
  EXPECT_EQ(otherDeleted, 0);
  a = new Probe(this->deleted);   // drops a's share of the second probe only
  EXPECT_EQ(otherDeleted, 0);
  EXPECT_TRUE(b.unique());
  EXPECT_TRUE(a.unique());
}

TYPED_TEST(CountedObjPtrTest, DerivedPointerConvertsAndSharesTheCount) {
  using RC = TypeParam;
  CountedObjPtr<GreetingProbe, RC> derived(new GreetingProbe(this->deleted));
  CountedObjPtr<Greeter, RC> base(derived);
  EXPECT_STREQ(base->greet(), "hello");
  // base now holds the only share, through a different static type than the one the object was
  // created under.
  derived = CountedObjPtr<GreetingProbe, RC>();
  EXPECT_EQ(this->deleted, 0);
  base = CountedObjPtr<Greeter, RC>();   // deleted through Greeter's virtual destructor
  EXPECT_EQ(this->deleted, 1);
}

namespace {

// A list link: the head holds the only pointer to the next link.
struct Link : Object {
  explicit Link(std::atomic<int>& deleted) : m_deleted(deleted) {}
  ~Link() override { ++m_deleted; }
  std::atomic<int>& m_deleted;
  CountedObjPtr<Link, ReferenceCount> m_next;
};

}  // namespace

TEST(CountedObjPtr, AssigningFromInsideTheObjectItReleases) {
  std::atomic<int> deleted{0};
  CountedObjPtr<Link, ReferenceCount> head(new Link(deleted));
  head->m_next = new Link(deleted);
  head = head->m_next;   // releasing the old head destroys the pointer being assigned from
  EXPECT_EQ(deleted, 1);
  // The second link was held by m_next and by head. The first link took its m_next along when it
  // was destroyed, which leaves head alone.
  EXPECT_TRUE(head.unique());
  EXPECT_TRUE(head->m_next.isNull());
}

TEST(TSHandle, ConvertsToARelatedInterfaceSharingTheCount) {
  std::atomic<int> deleted{0};
  auto* probe = new GreetingProbe(deleted);
  auto* object = new TSHandle<Object>(probe);
  TSHandle<Greeter> greeter(*object);
  ASSERT_FALSE(greeter.isNull());
  // A handle keeps two views of one object: get() gives the interface pointer and getObject() the
  // Object base. With several bases these can be different addresses, so each is compared with its
  // own cast.
  EXPECT_EQ(greeter.get(), static_cast<Greeter*>(probe));
  EXPECT_EQ(greeter.getObject(), static_cast<Object*>(probe));
  TSHandle<Probe> back = greeter;   // and across to another interface of the same object
  EXPECT_EQ(back.get(), static_cast<Probe*>(probe));
  delete object;
  back = nullptr;
  EXPECT_EQ(deleted, 0);
  // object and back have given up their shares, so greeter is the last of three holders.
  EXPECT_TRUE(greeter.unique());
}

TEST(TSHandle, UnrelatedConversionIsNullButHoldsItsShare) {
  std::atomic<int> deleted{0};
  auto* source = new TSHandle<Probe>(new Probe(deleted));
  auto* unrelated = new TSHandle<Unrelated>(*source);
  EXPECT_TRUE(unrelated->isNull());
  EXPECT_FALSE(*unrelated);
  EXPECT_EQ(unrelated->getObject(), nullptr);
  // The failed conversion still joined the count, which makes two holders although one of them
  // shows null.
  EXPECT_FALSE(source->unique());
  delete source;
  EXPECT_EQ(deleted, 0);
  // The null handle is the last holder: the object must not be lost.
  delete unrelated;
  EXPECT_EQ(deleted, 1);
}

TEST(TSHandle, NullHandleConvertsToNull) {
  TSHandle<Object> none;
  TSHandle<Greeter> converted(none);
  EXPECT_TRUE(converted.isNull());
  // Joining the count on conversion holds for a null source as well.
  EXPECT_FALSE(none.unique());
}

TEST(TSHandle, AssignmentKeepsTheHandleConsistent) {
  std::atomic<int> deleted{0};
  TSHandle<Probe> a(new Probe(deleted));
  TSHandle<Probe> b(new Probe(deleted));
  a = b;
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(a.getObject(), b.getObject());
  // The second probe now has three holders: a, b and this null handle. Clearing a and b therefore
  // leaves deleted at 1, from the first probe, and replacing the null handle raises it to 2.
  TSHandle<Greeter> unrelatedNull(a);   // Probe is no Greeter
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(deleted, 1);
  unrelatedNull = TSHandle<Greeter>();
  EXPECT_EQ(deleted, 2);
}

TEST(TSHandle, CopiesDestroyedOnManyThreadsDeleteOnce) {
  constexpr int kThreads = 16;
  constexpr int kCopiesPerThread = 200;
  std::atomic<int> deleted{0};
  // This handle keeps its share until all threads are joined, so the count cannot reach zero while
  // they run and the deletion happens in the main thread.
  auto* shared = new TSHandle<Object>(new Probe(deleted));
  // Holds each thread back until all 16 have arrived, so that their copying overlaps.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      std::vector<TSHandle<Object>> copies;
      for (int i = 0; i < kCopiesPerThread; ++i) {
        copies.push_back(*shared);
        // Converting to Probe and assigning back makes each pass take and drop several shares.
        // With 16 threads of 200 passes, 3200 passes work on one count.
        TSHandle<Probe> converted(copies.back());
        copies.back() = converted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(deleted, 0);
  delete shared;
  EXPECT_EQ(deleted, 1);
}

TEST(TSHandle, LastTwoHoldersReleasedTogetherDeleteExactlyOnce) {
  constexpr int kRounds = 200;
  std::atomic<int> deleted{0};
  // Plain pointers need no lock here: the main thread writes them before the first barrier of a
  // round, and the releasers read them after it.
  TSHandle<Probe>* holders[2] = {};
  std::barrier sync(3);   // the two releasing threads and this one
  const auto releaser = [&](int i) {
    for (int round = 0; round < kRounds; ++round) {
      sync.arrive_and_wait();   // both holders are ready
      delete holders[i];
      sync.arrive_and_wait();   // both are released
    }
  };
  std::thread a(releaser, 0);
  std::thread b(releaser, 1);
  for (int round = 0; round < kRounds; ++round) {
    holders[0] = new TSHandle<Probe>(new Probe(deleted));
    holders[1] = new TSHandle<Probe>(*holders[0]);
    // The first arrival lets both releasers go at the same moment, the second waits until both
    // deletes are done. Only then may deleted be read and the holders be replaced. Both loops must
    // run the same number of rounds, or one side would wait at the barrier for ever.
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(deleted, round + 1);
  }
  a.join();
  b.join();
}

TEST(LimitedObjPtr, NeverDeletesItsTarget) {
  std::atomic<int> deleted{0};
  // Lives on the stack, so no pointer may ever delete it. The check after the inner block runs
  // when all pointers are gone but the probe is not yet destroyed, hence 0.
  Probe probe(deleted);
  {
    LimitedObjPtr<Probe> first(&probe);
    std::vector<LimitedObjPtr<Probe>> copies(5, first);
    LimitedObjPtr<const Probe> readOnly(&probe);
    EXPECT_EQ(readOnly.get(), &probe);
    first = nullptr;
    EXPECT_TRUE(first.isNull());
    // Clearing first does not reach its copies, as each holds the address by itself.
    EXPECT_EQ(copies[4].get(), &probe);
  }
  EXPECT_EQ(deleted, 0);
}
