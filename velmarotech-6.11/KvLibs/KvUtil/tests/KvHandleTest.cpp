/*
 * Pins down the reference counting of KvHandle and KvObject: when a count moves, when an object
 * dies and which conversions are refused. Many tests hand their probes a pointer to a death
 * counter and read it together with getRefCount after a step, so a lost or doubled release shows
 * up there. The counter has to outlive the probes, which is why it is declared before the handles.
 * Later tests cover object identity and display, exceptions thrown as handles, serialisation, and
 * the block cache, including objects made on one thread and released on another.
 */
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>

#include "KvAssertionFailure.h"
#include "KvBlockCache.h"
#include "KvObservable.h"
#include "KvSerializable.h"
#include "KvString.h"
#include "KvSystemError.h"
#include "KvTestSupport.h"

using Quorvel::Testing::LogCapture;

namespace {

// Holds another object, so that it may be reachable only through this one.
class KvTestHolder : public KvObject {
public:
  // The handle member counts the object, so a new one passed in raw belongs to this holder alone.
  explicit KvTestHolder(KvObject* inner) : m_Inner(inner) {}
  KvHandle<KvObject> m_Inner;
};

// A probe whose KvObject does not start the object: converting handles
// must move the pointer.
class KvTestMixin {
public:
  virtual ~KvTestMixin() = default;
  int m_iValue = 0;
};
class KvTestLaterProbe : public KvTestMixin, public KvTestProbe {};

class KvTestSerializable : public KvSerializable {
public:
  void serialize(KvOutputStream& stream) const override { stream << "v=0" << '\n'; }
};

// rfind with position 0 is a prefix test: the text in brackets must match in full, while whatever
// the message says after it may vary.
bool loggedAssertion(const LogCapture& capture, const std::string& text) {
  for (const std::string& message : capture.messages(Quorvel::ERROR)) {
    if (message.rfind("Assertion failed (" + text + ")", 0) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(KvHandleTest, NilHandlesReleaseNothing) {
  KvHandle<KvObject> nil(static_cast<KvObject*>(nullptr));
  EXPECT_TRUE(nil.isNil());
  KvHandle<KvObject> other;
  nil = other;
  EXPECT_TRUE(nil.isNil());
  // Nil converts down to a derived class without an assertion, unlike an object of the wrong
  // class.
  KvHandle<KvTestProbe> converted(nil);
  EXPECT_TRUE(converted.isNil());
}

TEST(KvHandleTest, AssigningTheHeldObjectChangesNoCount) {
  std::atomic<int> deaths{0};
  KvHandle<KvTestProbe> handle(new KvTestProbe(&deaths));
  KvTestProbe* object = handle.get();
  // Both assignments name the object already held. Releasing before counting would take its count
  // from 1 to 0 and delete it.
  handle = object;
  handle = handle;
  EXPECT_EQ(object->getRefCount(), 1);
  EXPECT_EQ(deaths, 0);
}

TEST(KvHandleTest, NewObjectIsCountedBeforeTheOldIsReleased) {
  std::atomic<int> deaths{0};
  KvHandle<KvObject> handle(new KvTestHolder(new KvTestProbe(&deaths)));
  // The probe is reachable only through the holder the handle lets go of.
  handle = static_cast<KvTestHolder*>(handle.get())->m_Inner;
  // The handle's own count took the probe from 1 to 2; the dying holder then dropped m_Inner and
  // brought it back to 1. Releasing the holder first would have deleted the probe before it was
  // counted.
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(handle->getRefCount(), 1);
  handle = KvHandle<KvObject>();
  EXPECT_EQ(deaths, 1);
}

TEST(KvHandleTest, AMoveHandsTheCountOverAndLeavesTheSourceNil) {
  std::atomic<int> deaths{0};
  KvHandle<KvTestProbe> source(new KvTestProbe(&deaths));
  KvTestProbe* object = source.get();
  KvHandle<KvTestProbe> moved(std::move(source));
  EXPECT_TRUE(source.isNil());  // NOLINT: the moved-from state is the point
  EXPECT_EQ(moved.get(), object);
  EXPECT_EQ(object->getRefCount(), 1);
  // A move normally empties its source, but a move onto itself must keep the object and its count.
  KvHandle<KvTestProbe>& self = moved;
  moved = std::move(self);
  EXPECT_EQ(moved.get(), object);
  EXPECT_EQ(object->getRefCount(), 1);
  // The object the target held goes; the one it takes keeps its count.
  KvHandle<KvTestProbe> other(new KvTestProbe(&deaths));
  moved = std::move(other);
  EXPECT_EQ(deaths, 1);
  EXPECT_TRUE(other.isNil());  // NOLINT
  EXPECT_EQ(moved->getRefCount(), 1);
}

TEST(KvHandleTest, AMoveFromWithinTheOldObjectKeepsWhatItTakes) {
  std::atomic<int> deaths{0};
  KvHandle<KvObject> handle(new KvTestHolder(new KvTestProbe(&deaths)));
  // The source lives in the holder that the move lets go of.
  handle = std::move(static_cast<KvTestHolder*>(handle.get())->m_Inner);
  // The pointer must leave m_Inner before the holder is released, because that release destroys
  // the source handle itself.
  EXPECT_EQ(deaths, 0);
  EXPECT_NE(dynamic_cast<KvTestProbe*>(handle.get()), nullptr);
  EXPECT_EQ(handle->getRefCount(), 1);
  handle = KvHandle<KvObject>();
  EXPECT_EQ(deaths, 1);
}

// Up to a base (no check at run time) and back down (checked), by
// construction and by assignment: the one object, counted once per handle.
TEST(KvHandleTest, ConvertingBetweenBaseAndDerivedKeepsTheObject) {
  std::atomic<int> deaths{0};
  KvHandle<KvTestLaterProbe> probe(new KvTestLaterProbe);
  KvTestLaterProbe* object = probe.get();
  KvHandle<KvTestProbe> base(probe);
  KvHandle<KvObject> root;
  root = probe;
  // The expected pointers are cast as well: the KvTestProbe part does not start the object, so its
  // address differs from that of the whole.
  EXPECT_EQ(base.get(), static_cast<KvTestProbe*>(object));
  EXPECT_EQ(root.get(), static_cast<KvObject*>(object));
  KvHandle<KvTestLaterProbe> down(root);
  KvHandle<KvTestLaterProbe> assignedDown;
  assignedDown = base;
  EXPECT_EQ(down.get(), object);
  EXPECT_EQ(assignedDown.get(), object);
  // Five handles share the object: probe, base, root, down and assignedDown.
  EXPECT_EQ(object->getRefCount(), 5);
  KvHandle<KvTestProbe> other(new KvTestProbe(&deaths));
  other = probe;   // the old object goes
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(other.get(), base.get());
}

TEST(KvHandleTest, ConvertingToTheWrongClassThrowsAfterTheAssertionIsLogged) {
  LogCapture capture("quorvel", Quorvel::TRACE);
  KvHandle<KvObject> probe(new KvTestProbe);
  EXPECT_EQ(kvThrown([&] { KvHandle<KvObservable> wrong(probe); }), "dynamic_cast failed on KvHandle construction");
  EXPECT_TRUE(loggedAssertion(capture, "dynamic_cast failed on KvHandle construction"));
  KvHandle<KvObservable> target;
  EXPECT_EQ(kvThrown([&] { target = probe; }), "dynamic_cast failed on KvHandle assignment");
  EXPECT_TRUE(target.isNil());
  // A handler matches the type of the handle, not the class of the object inside. The failure is
  // therefore caught as KvHandle<KvException>, and its real class is asked for afterwards.
  try {
    KvHandle<KvObservable> wrong(probe);
    FAIL() << "no exception";
  } catch (KvHandle<KvException>& exception) {
    EXPECT_NE(dynamic_cast<KvAssertionFailure*>(exception.get()), nullptr);
  }
  // None of the refused conversions may leave a count behind, so probe is again the only holder.
  EXPECT_EQ(probe->getRefCount(), 1);
}

TEST(KvHandleTest, ReleaseDeletesAtZeroOnlyWhenAsked) {
  std::atomic<int> deaths{0};
  auto* probe = new KvTestProbe(&deaths);
  // A new object starts at 0, hence the 1 here. Release(false) goes back to 0 but leaves the
  // object alive, so it can be counted again; only Release(true) deletes it on reaching 0.
  EXPECT_EQ(probe->AddRef(), 1u);
  EXPECT_EQ(probe->Release(false), 0u);
  EXPECT_EQ(deaths, 0);
  probe->AddRef();
  EXPECT_EQ(probe->Release(true), 0u);
  EXPECT_EQ(deaths, 1);
}

TEST(KvHandleTest, ThreadsCopyingOneObjectDeleteItExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kCopiesPerThread = 125000;  // 10^6 copies and releases in all
  std::atomic<int> deaths{0};
  KvHandle<KvTestProbe> shared(new KvTestProbe(&deaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < kCopiesPerThread; ++i) KvHandle<KvTestProbe> copy(shared);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every copy added one and took one away, so only the count of shared is left. An update lost to
  // a race would leave another number or delete the object early.
  EXPECT_EQ(shared->getRefCount(), 1);
  // Eight elements and shared make a count of 9. Clearing shared before the threads start leaves
  // exactly one count for each releaser, so the last release happens on one of them.
  std::vector<KvHandle<KvTestProbe>> lastHolders(kThreads, shared);
  shared = nullptr;
  std::vector<std::thread> releasers;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own element, so the threads compete for nothing but the object's
    // count.
    releasers.emplace_back([&lastHolders, t] { lastHolders[t] = nullptr; });
  }
  for (std::thread& thread : releasers) thread.join();
  EXPECT_EQ(deaths, 1);
}

TEST(KvObjectTest, DestroyingALiveObjectIsReportedNotThrown) {
  LogCapture capture("quorvel", Quorvel::TRACE);
  auto* probe = new KvTestProbe;
  probe->AddRef();
  // The count is still 1 here. An exception leaving a destructor ends the program unless the
  // destructor is declared to allow it, so the failure is logged and not thrown.
  EXPECT_NO_THROW(delete probe);
  EXPECT_TRUE(loggedAssertion(capture, "Destructing KvObject with live references"));
}

TEST(KvObjectTest, CloningIsNotSupportedByTheBase) {
  KvHandle<KvTestProbe> probe(new KvTestProbe);
  EXPECT_EQ(kvThrown([&] { probe->clone(); }), "cloning is not supported");
}

TEST(KvObjectTest, DisplayWritesCountAndClassName) {
  KvHandle<KvTestProbe> first(new KvTestProbe);
  KvHandle<KvTestProbe> second(first);
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { first->display(out, false); }), "2\tKvTestProbe");
  // The part in brackets is not fixed, so only the two ends are compared. The tail is 13
  // characters: the bracket, the tab and the 11 letters of the class name.
  const std::string verbose = kvWritten([&](KvOutputStream& out) { first->display(out, true); });
  EXPECT_EQ(verbose.rfind("2 \t(", 0), 0u) << verbose;
  EXPECT_EQ(verbose.substr(verbose.size() - 13), ")\tKvTestProbe");
}

TEST(KvObjectTest, DistinctObjectsNeverCompareEqual) {
  KvHandle<KvTestProbe> a(new KvTestProbe);
  KvHandle<KvTestProbe> b(new KvTestProbe);
  EXPECT_EQ(a->compare(a.get()), 0);
  EXPECT_TRUE(a->equals(a.get()));
  EXPECT_FALSE(a->equals(b.get()));
  // Which object comes first is not known beforehand; the test only asks that the two directions
  // agree.
  EXPECT_EQ(a->compareWith(b.get()) < 0, b->compareWith(a.get()) > 0);
  EXPECT_TRUE(a->isSameClass(b.get()));
}

// Two objects whose addresses differ only above the low 32 bits.
TEST(KvObjectTest, AddressesDifferingInTheHighWordStayDistinct) {
  // The addresses lie exactly 2^32 apart and both low words are 0, so a comparison cut to 32 bits
  // would call the objects equal.
  auto* const low = reinterpret_cast<void*>(0x7ef000000000ULL);
  auto* const high = reinterpret_cast<void*>(0x7ef100000000ULL);
  void* first = mmap(low, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  void* second = mmap(high, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // MAP_FIXED_NOREPLACE fails if the range is taken, but a kernel that does not know the flag may
  // map elsewhere. Comparing with the wanted address covers both cases, and whichever mapping did
  // succeed is undone before the skip.
  if (first != low || second != high) {
    if (first != MAP_FAILED) munmap(first, 4096);
    if (second != MAP_FAILED) munmap(second, 4096);
    GTEST_SKIP() << "the fixed addresses are not free here";
  }
  // Built in place in the mapped pages, so the destructors are called by hand and the pages
  // unmapped afterwards. No handle may hold these objects: its last release would delete memory
  // that never came from the heap.
  auto* a = new (first) KvTestProbe;
  auto* b = new (second) KvTestProbe;
  EXPECT_LT(a->compareWith(b), 0);
  EXPECT_GT(b->compareWith(a), 0);
  EXPECT_NE(a->hashCode(), b->hashCode());
  a->~KvTestProbe();
  b->~KvTestProbe();
  munmap(first, 4096);
  munmap(second, 4096);
}

TEST(KvExceptionTest, ThrownAsHandlesWithTheirTexts) {
  EXPECT_EQ(kvThrown([] { KvException::sThrow(static_cast<const char*>(nullptr)); }), "Unknown Exception");
  EXPECT_EQ(kvThrown([] { KvException::sThrow("bad input"); }), "bad input");
  // The default text belongs to sThrow; an exception built without a message keeps a null one.
  KvHandle<KvException> empty(new KvException);
  EXPECT_EQ(empty->getExceptionMessage(), nullptr);
}

TEST(KvExceptionTest, SystemErrorTakesTheThreadsLastError) {
  try {
    // With 0 as the second argument the number is taken from errno, so errno is set right before
    // the call, where nothing can overwrite it.
    errno = ENOENT;
    KvSystemError::sThrow("open", 0);
  } catch (KvHandle<KvException>& exception) {
    KvHandle<KvSystemError> error(exception);
    EXPECT_EQ(error->getErrNo(), ENOENT);
    const std::string shown = kvWritten([&](KvOutputStream& out) { error->display(out); });
    // The first 2 is the reference count, held by exception and error; the 2 in brackets is
    // ENOENT.
    EXPECT_EQ(shown, "!! Exception !!\n2\tKvSystemError\nopen: No such file or directory (2)");
  }
}

TEST(KvExceptionTest, AssertionFailureDisplaysItsPlace) {
  KvHandle<KvAssertionFailure> failure(new KvAssertionFailure("broken", "KvHere.cpp", 12, "today"));
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { failure->display(out); }),
            "!! Exception !!\n1\tKvAssertionFailure\nbroken\nKvHere.cpp line 12\nCompilation : today\n");
}

TEST(KvSerializableTest, InsertsTheSerialisedBytesIntoAStandardStream) {
  std::ostringstream os;
  os << KvTestSerializable();
  EXPECT_EQ(os.str(), "v=0\n");
}

TEST(KvBlockCacheTest, AReleasedBlockServesTheNextRequestOfItsSize) {
  KvBlockCache cache;
  void* block = cache.allocate(40);
  // The size given back decides where the block is filed, so it must match the class the block was
  // allocated for.
  cache.release(block, 40);
  EXPECT_EQ(cache.kept(40), 1u);
  // Any size of the same class gets it, and with room for that size.
  void* again = cache.allocate(KvBlockCache::kGrain * 3);
  EXPECT_EQ(again, block);
  std::memset(again, 0x5a, KvBlockCache::kGrain * 3);
  EXPECT_EQ(cache.kept(40), 0u);
  cache.release(again, KvBlockCache::kGrain * 3);
}

TEST(KvBlockCacheTest, KeepsABoundedNumberAndNoLargeBlocks) {
  KvBlockCache cache;
  std::vector<void*> blocks;
  // All blocks are allocated before the first is released, so none is a reused one and five more
  // than the cache keeps come back.
  for (unsigned i = 0; i < KvBlockCache::kKept + 5; ++i) blocks.push_back(cache.allocate(24));
  for (void* block : blocks) cache.release(block, 24);
  EXPECT_EQ(cache.kept(24), KvBlockCache::kKept);
  // Sizes on either side of the range that is kept: both requests still get a block, but releasing
  // it leaves nothing in the cache.
  for (const std::size_t size : {std::size_t{0}, KvBlockCache::kLargest + 1}) {
    void* block = cache.allocate(size);
    ASSERT_NE(block, nullptr);
    cache.release(block, size);
    EXPECT_EQ(cache.kept(size), 0u);
  }
  // The blocks still kept go back to the heap with the cache.
}

TEST(KvBlockCacheTest, ObjectsOfAThreadThatEndedGoBackSafely) {
  std::atomic<int> deaths{0};
  KvHandle<KvObject> survivor;
  std::thread maker([&] {
    survivor = new KvTestHolder(new KvTestProbe(&deaths));
    KvHandle<KvObject> passing(new KvTestProbe(&deaths));
  });
  // The join also makes the thread's write to survivor visible here. The one death so far is that
  // of passing, which went out of scope as the thread ended.
  maker.join();
  EXPECT_EQ(deaths, 1);
  // Made on the ended thread, released on this one.
  survivor = KvHandle<KvObject>();
  EXPECT_EQ(deaths, 2);
  // Allocates again after the release from the other thread. Each handle dies at the end of its
  // round, which takes the deaths from 2 to 5.
  for (int i = 0; i < 3; ++i) KvHandle<KvObject> reused(new KvTestProbe(&deaths));
  EXPECT_EQ(deaths, 5);
}

TEST(KvHandleTest, AnObjectKeptForeverOutlivesEveryHandleOnEveryThread) {
  // Static because the probe keeps a pointer to it and outlives the test body.
  static std::atomic<int> deaths{0};
  // Reachable for good, as the shared texts that use it are.
  static KvTestProbe* const kept = [] {
    auto* probe = new KvTestProbe(&deaths);
    probe->keepForever();
    return probe;
  }();
  // Read, not assumed: the test only needs the count to be the same once all handles are gone.
  const int32_t count = kept->getRefCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        KvHandle<KvTestProbe> first(kept);
        KvHandle<KvTestProbe> second(first);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  { KvHandle<KvTestProbe> last(kept); }
  EXPECT_EQ(kept->getRefCount(), count);
  EXPECT_EQ(deaths, 0);
}
