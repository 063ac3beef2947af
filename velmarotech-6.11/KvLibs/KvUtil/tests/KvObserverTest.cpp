#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KvAggregatedObserver.h"
#include "KvMultiSourceObserver.h"
#include "KvObservable.h"
#include "KvString.h"
#include "KvRuntimeSupport.h"
#include "KvTestSupport.h"

namespace {

// Remembers who spoke and what the data was.
class KvRecordingObserver : public KvObserver {
public:
  struct Heard {
    KvObservable* source;
    KvObject* data;
    std::string message;  // of an exception
  };

  void onNotification(KvHandle<KvObservable> source, KvHandle<KvObject> data) override {
    std::string message;
    if (auto* exception = dynamic_cast<KvException*>(data.get())) message = exception->getExceptionMessage();
    m_Heard.push_back({source.get(), data.get(), message});
  }

  std::vector<Heard> m_Heard;
};

// Holds an observer inside itself, which hands what it hears on.
class KvOwningObserver : public KvObserver {
public:
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override { ++m_Heard; }

  KvAggregatedObserver m_Inner{this};
  int m_Heard = 0;
};

class KvObserverTest : public ::testing::Test {
protected:
  // Undoes the links, which count both ways, so that everything is freed.
  void TearDown() override {
    if (KvObservable* observable = m_Observer->getObservable()) observable->detachObserver(m_Observer.get());
  }

  KvHandle<KvRecordingObserver> m_Observer{new KvRecordingObserver};
};

}  // namespace

TEST_F(KvObserverTest, OneSourceLinksBothWays) {
  KvHandle<KvObservable> source(new KvObservable);
  EXPECT_EQ(source->countObservers(), 0u);
  source->attachObserver(m_Observer.get());
  EXPECT_EQ(source->countObservers(), 1u);
  EXPECT_EQ(m_Observer->getObservable(), source.get());
  KvHandle<KvObject> data(new KvTestProbe);
  source->notifyObservers(data);
  ASSERT_EQ(m_Observer->m_Heard.size(), 1u);
  EXPECT_EQ(m_Observer->m_Heard[0].source, source.get());
  EXPECT_EQ(m_Observer->m_Heard[0].data, data.get());
  source->detachObserver(m_Observer.get());
  EXPECT_EQ(source->countObservers(), 0u);
  EXPECT_EQ(m_Observer->getObservable(), nullptr);
}

TEST_F(KvObserverTest, ASecondObservableHasOnlyOneObserver) {
  KvHandle<KvObservable> source(new KvObservable);
  source->attachObserver(m_Observer.get());
  KvHandle<KvRecordingObserver> second(new KvRecordingObserver);
  EXPECT_EQ(kvThrown([&] { source->attachObserver(second.get()); }),
            "KvObservable::attachObserver() ... The current implementation only allows a single observer");
  EXPECT_EQ(source->getObserver().get(), m_Observer.get());
  EXPECT_EQ(second->getObservable(), nullptr);
}

TEST_F(KvObserverTest, SeveralSourcesShareOneFanInThatNamesTheSpeaker) {
  KvHandle<KvObservable> first(new KvObservable);
  KvHandle<KvObservable> second(new KvObservable);
  KvHandle<KvObservable> third(new KvObservable);
  first->attachObserver(m_Observer.get());
  second->attachObserver(m_Observer.get());
  auto* fanIn = dynamic_cast<KvMultiSourceObserver*>(m_Observer->getObservable());
  ASSERT_NE(fanIn, nullptr);
  third->attachObserver(m_Observer.get());
  EXPECT_EQ(m_Observer->getObservable(), fanIn);  // the same fan-in took the third

  second->notifyObservers(KvHandle<KvObject>());
  first->notifyObservers(KvHandle<KvObject>());
  third->notifyObservers(KvHandle<KvObject>());
  ASSERT_EQ(m_Observer->m_Heard.size(), 3u);
  EXPECT_EQ(m_Observer->m_Heard[0].source, second.get());
  EXPECT_EQ(m_Observer->m_Heard[1].source, first.get());
  EXPECT_EQ(m_Observer->m_Heard[2].source, third.get());

  fanIn->removeSource(second.get());
  EXPECT_EQ(second->countObservers(), 0u);
  second->notifyObservers(KvHandle<KvObject>());
  EXPECT_EQ(m_Observer->m_Heard.size(), 3u);
}

TEST_F(KvObserverTest, DetachingTheFinalObserverFreesTheSources) {
  KvHandle<KvObservable> first(new KvObservable);
  KvHandle<KvObservable> second(new KvObservable);
  first->attachObserver(m_Observer.get());
  second->attachObserver(m_Observer.get());
  m_Observer->getObservable()->detachObserver(m_Observer.get());
  EXPECT_EQ(m_Observer->getObservable(), nullptr);
  EXPECT_EQ(first->countObservers(), 0u);
  EXPECT_EQ(second->countObservers(), 0u);
  EXPECT_EQ(first->getRefCount(), 1);
}

TEST_F(KvObserverTest, DestroyingAnObservableDeliversOneDisconnecting) {
  {
    KvObservable source;
    source.attachObserver(m_Observer.get());
  }
  ASSERT_EQ(m_Observer->m_Heard.size(), 1u);
  EXPECT_EQ(m_Observer->m_Heard[0].message, "Disconnecting");
  EXPECT_EQ(m_Observer->getObservable(), nullptr);
}

TEST_F(KvObserverTest, DestroyingOneOfSeveralSourcesNamesIt) {
  KvHandle<KvObservable> kept(new KvObservable);
  KvObservable* gone = nullptr;
  {
    KvObservable source;
    gone = &source;
    kept->attachObserver(m_Observer.get());
    source.attachObserver(m_Observer.get());
  }
  ASSERT_EQ(m_Observer->m_Heard.size(), 1u);
  EXPECT_EQ(m_Observer->m_Heard[0].source, gone);
  EXPECT_EQ(m_Observer->m_Heard[0].message, "Disconnecting");
  kept->notifyObservers(KvHandle<KvObject>());
  EXPECT_EQ(m_Observer->m_Heard.size(), 2u);
}

TEST_F(KvObserverTest, DestroyingAnObserverDetachesIt) {
  KvHandle<KvObservable> source(new KvObservable);
  {
    KvRecordingObserver local;
    source->attachObserver(&local);
    EXPECT_EQ(source->countObservers(), 1u);
  }
  EXPECT_EQ(source->countObservers(), 0u);
  EXPECT_EQ(source->getRefCount(), 1);
}

TEST_F(KvObserverTest, ARelayingObservableBlocksOnItsSourceAndNotifies) {
  KvHandle<KvObservable> source(new KvObservable);
  KvHandle<KvObservable> relay(new KvObservable);
  source->attachObserver(relay.get());
  relay->attachObserver(m_Observer.get());
  KvHandle<KvObject> data(new KvTestProbe);
  source->notifyObservers(data);
  EXPECT_TRUE(relay->block());
  ASSERT_EQ(m_Observer->m_Heard.size(), 3u);
  EXPECT_EQ(m_Observer->m_Heard[0].source, relay.get());  // relayed with itself as source
  EXPECT_EQ(m_Observer->m_Heard[0].data, data.get());
  EXPECT_EQ(m_Observer->m_Heard[1].data, nullptr);  // from the source's block, relayed
  EXPECT_EQ(m_Observer->m_Heard[2].data, nullptr);  // the relay's own
  source->detachObserver(relay.get());
}

namespace {

class KvCountingObserver : public KvObserver {
public:
  void onNotification(KvHandle<KvObservable>, KvHandle<KvObject>) override { ++m_Heard; }
  std::atomic<int> m_Heard{0};
};

}  // namespace

// A notification copies the observer's handle while another thread detaches
// and drops that observer: the copy must be of a live observer.
TEST(KvAggregatedObserverTest, HandlesOnAnInnerObserverCountItsOwner) {
  KvHandle<KvOwningObserver> owner(new KvOwningObserver);
  {
    KvHandle<KvObserver> inner(&owner->m_Inner);
    const KvHandle<KvObserver> copy = inner;
    EXPECT_EQ(owner->getRefCount(), 3);
    EXPECT_EQ(owner->m_Inner.getRefCount(), 0);
  }
  EXPECT_EQ(owner->getRefCount(), 1);
  // A source's link to the inner observer counts the owner too.
  KvHandle<KvObservable> source(new KvObservable);
  source->attachObserver(&owner->m_Inner);
  EXPECT_EQ(owner->getRefCount(), 2);
  source->notifyObservers(KvHandle<KvObject>());
  EXPECT_EQ(owner->m_Heard, 1);
  source->detachObserver(&owner->m_Inner);
  EXPECT_EQ(owner->getRefCount(), 1);
}

TEST(KvObserverThreads, DetachingWhileAnotherThreadNotifiesFreesNoObserverInUse) {
  KvHandle<KvObservable> source(new KvObservable);
  std::atomic<bool> done{false};
  std::thread notifier([&] {
    while (!done) source->notifyObservers(KvHandle<KvObject>());
  });
  for (int i = 0; i < 500; ++i) {
    KvHandle<KvCountingObserver> observer(new KvCountingObserver);
    source->attachObserver(observer.get());
    // Detached only once the notifier is at work on this one.
    ASSERT_TRUE(kvEventually([&] { return observer->m_Heard > 0; }));
    source->detachObserver(observer.get());
  }
  done = true;
  notifier.join();
  EXPECT_EQ(source->countObservers(), 0u);
}
