// Proxies that post events to an event processor of another task, run here
// by hand as that task would: the engine-endpoint proxy of engines with a
// task of their own and the in-memory media device proxy; and the texts
// and identifiers of the media proxies.
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ace/Message_Queue.h>
#include <ace/Synch_Traits.h>

#include <quorvel/ActivationQueue>
#include <quorvel/InMemoryMediaDeviceProxy>
#include <quorvel/InMemoryMediaEvent>
#include <quorvel/MediaCallData>
#include <quorvel/MediaCallDataEventImpl>
#include <quorvel/MediaEngEptProxyNoT>
#include <quorvel/MediaIDGenerator>
#include <quorvel/OpStatusMediaEvent>
#include <quorvel/SetCapacityMediaEvent>
#include <quorvel/StackIDGenerator>
#include <quorvel/TaskObjectContainer>

#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ChildProcess.h"

namespace {

using namespace Quorvel;
using Quorvel::Testing::LogCapture;

// Checks proxies that turn method calls into events queued for another task. OwnerTask plays that
// task: a proxy posts to its queue, runAll() runs the requests by hand, and each request looks up
// its processor in the container by the proxy's identifier. A RecordingProcessor bound there keeps
// copies of the events for the test to inspect. Callbacks that count their own destruction show
// who still holds them at each step.
std::string text(const OutputStreamable& event) {
  std::ostringstream os;
  os << event;
  return os.str();
}

// Keeps a copy of every event it is given.
class RecordingProcessor : public EventProcessor<CloneableEvent> {
public:
  bool processEvent(const CloneableEvent& event) override {
    // The event is only lent for the length of this call, and its request is destroyed right after
    // it has run, so a clone is stored. A clone also keeps the callbacks it shares alive until
    // m_events is cleared.
    m_events.emplace_back(event.clone());
    return true;
  }
  std::vector<std::unique_ptr<Cloneable>> m_events;
};

// The other task: its queue, run by hand, and its container of processors.
class OwnerTask {
public:
  // What proxies posted as they ended still runs.
  ~OwnerTask() { runAll(); }

  // Runs every queued request; the number run.
  int runAll() {
    int n = 0;
    // Emptiness is tested anew before each request, so requests posted by the ones being run are
    // run and counted as well.
    while (!m_queue.queue()->is_empty()) {
      std::unique_ptr<ACE_Method_Request> request(m_queue.dequeue());
      request->call();
      ++n;
    }
    return n;
  }
  // Puts a new processor under the identifier, as the task would for a real endpoint or device.
  // The container's counted pointer owns it, so the returned reference holds only as long as that
  // entry does.
  RecordingProcessor& bind(unsigned id) {
    auto* processor = new RecordingProcessor;
    m_container.insertObject(id, TaskObjectContainer<EventProcessor<CloneableEvent>>::ObjPtr(processor));
    return *processor;
  }

  // The queue works on m_messages and is therefore declared after it. Tests declare the OwnerTask
  // before their proxy: the proxy then ends first, and the destructor above can still run what it
  // posted.
  ACE_Message_Queue<ACE_MT_SYNCH> m_messages;
  ActivationQueue m_queue{&m_messages};
  StackIDGenerator m_ids;
  TaskObjectVector<EventProcessor<CloneableEvent>> m_container;
};

TEST(MediaEngEptProxy, PostsEachRequestAsAnEventForTheEngineEndpoint) {
  OwnerTask owner;
  auto proxy = std::make_unique<MediaEngEptProxyNoT>(nullptr, "ept-b", owner.m_ids, owner.m_queue, owner.m_container);
  RecordingProcessor& endpoint = owner.bind(proxy->getID());
  MediaCallData callData;
  // Two entries make the call data recognizable, so the check on the start event below can tell
  // that it arrived with the event.
  callData.m_vEptData.resize(2);
  EXPECT_TRUE(proxy->getCapacity(MediaEndpoint::RX_DIRECTION));
  EXPECT_TRUE(proxy->configure(MediaEndpoint::TX_DIRECTION, nullptr, callData));
  EXPECT_TRUE(proxy->start(MediaEndpoint::TX_DIRECTION, callData));
  EXPECT_TRUE(proxy->stop(MediaEndpoint::RX_DIRECTION));
  EXPECT_EQ(owner.runAll(), 4);
  ASSERT_EQ(endpoint.m_events.size(), 4u);
  std::vector<std::string> texts;
  for (const auto& event : endpoint.m_events) texts.push_back(text(dynamic_cast<const MediaEvent&>(*event)));
  EXPECT_EQ(texts, (std::vector<std::string>{"eGET_CAPACITY dir=RX_DIRECTION", "eCONFIGURE dir=TX_DIRECTION",
                                             "eSTART_ENDPOINT dir=TX_DIRECTION", "eSTOP_ENDPOINT dir=RX_DIRECTION"}));
  // The call data is read from the event itself, as the processor on the other task has no access
  // to the caller's variable.
  const auto* start = dynamic_cast<const MediaCallDataEventImpl*>(endpoint.m_events[2].get());
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->getMediaCallData().m_vEptData.size(), 2u);
  EXPECT_STREQ(proxy->getEptId(), "ept-b");
}

TEST(MediaEngEptProxy, AStartWithoutCallDataIsNotImplemented) {
  OwnerTask owner;
  MediaEngEptProxyNoT proxy(nullptr, "ept-b", owner.m_ids, owner.m_queue, owner.m_container);
  const LogCapture capture;
  EXPECT_FALSE(proxy.start(MediaEndpoint::RX_DIRECTION));
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{
                "Assertion failed (Not implemented : MediaEngineEndpointNoT::start) file=MediaEngineEndpointNoT.cpp"});
  // A refused start must leave nothing behind for the engine's task to run.
  EXPECT_EQ(owner.runAll(), 0);
}

// Its end releases the engine's endpoint object and the identifier on the
// engine's task.
TEST(MediaEngEptProxy, ItsEndReleasesTheEndpointOnTheEngineTask) {
  OwnerTask owner;
  auto proxy = std::make_unique<MediaEngEptProxyNoT>(nullptr, "ept-b", owner.m_ids, owner.m_queue, owner.m_container);
  const unsigned id = proxy->getID();
  owner.bind(id);
  proxy.reset();
  // The end of the proxy only posts a request, so the endpoint is still bound here. Running that
  // one request on the owner's side removes it.
  EXPECT_FALSE(owner.m_container.getObject(id).isNull());
  EXPECT_EQ(owner.runAll(), 1);
  EXPECT_TRUE(owner.m_container.getObject(id).isNull());
  // The identifier went back to the generator along with the endpoint, so the next one drawn is
  // the same number again.
  EXPECT_EQ(owner.m_ids.getID(), id);
}

TEST(MediaProxyEvents, WriteTheirTexts) {
  const TaskObjectProxyData<MediaCallSM> data;
  EXPECT_EQ(text(SetCapacityMediaEvent(MediaEndpoint::RX_DIRECTION, data, nullptr)),
            "SetCapacityMediaEvent eSET_CAPACITY dir=RX_DIRECTION");
  EXPECT_EQ(text(OpStatusMediaEvent(MediaEvent::eSTART_ENDPOINT_STATUS, MediaEndpoint::TX_DIRECTION, data,
                                    MediaEndpointCallback::EPT_OP_FAILED)),
            "eSTART_ENDPOINT_STATUS dir=TX_DIRECTION EPT_OP_FAILED");
}

TEST(MediaIDGenerator, CountsFromZeroAndIsDistinctOverThreads) {
  EXPECT_STREQ(MediaIDGenerator::getCallInfoKey(), "internal.mediaStreamId");
  // The count belongs to the whole process, so 0 and 1 can be expected only where nothing has
  // drawn an identifier yet.
  const auto result = Quorvel::Testing::runInChild([] {
    const long first = MediaIDGenerator::getID();
    const long second = MediaIDGenerator::getID();
    std::printf("ids=%ld,%ld\n", first, second);
  });
  EXPECT_NE(result.output.find("ids=0,1"), std::string::npos) << result.output;

  std::vector<std::vector<long>> drawn(8);
  std::vector<std::thread> threads;
  for (auto& ids : drawn) {
    // Each thread fills its own vector, and the outer vector has its full size before the first
    // thread starts, so the references stay valid and no lock is needed.
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i) ids.push_back(MediaIDGenerator::getID());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<long> all;
  for (const auto& ids : drawn) all.insert(ids.begin(), ids.end());
  // A set drops duplicates: 8 threads with 1000 draws each give 8000 entries only if no number
  // came twice.
  EXPECT_EQ(all.size(), 8000u);
}

// A status callback and an audio callback that count their ends.
class CountingStatus : public OpStatusCallback {
public:
  explicit CountingStatus(std::atomic<int>& ends) : m_ends(ends) {}
  ~CountingStatus() override { ++m_ends; }
  bool opSuccess() override { return true; }
  bool opFailure() override { return true; }

private:
  // Written to by the destructor, so the counter has to outlive the last holder of the callback.
  // It is atomic because that holder may be on another thread.
  std::atomic<int>& m_ends;
};

class CountingAudio : public InMemoryAudioCallback {
public:
  explicit CountingAudio(std::atomic<int>& ends) : m_ends(ends) {}
  ~CountingAudio() override { ++m_ends; }
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcmu; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcmu; }
  int read(char*, unsigned) override { return 0; }
  int write(const char*, unsigned count) override { return static_cast<int>(count); }

private:
  std::atomic<int>& m_ends;
};

using AudioPtr = InMemoryMediaDevice::AudioCallbackPtr;

struct DeviceCase {
  const char* name;
  // A plain function pointer, to which a lambda without captures converts. All operations share
  // one signature, so the stop cases simply leave the audio callback unused.
  bool (*operation)(InMemoryMediaDeviceProxy&, const AudioPtr&, OpStatusCallback*);
  InMemoryMediaEvent::Type type;
  MediaEndpoint::Direction direction;
  const char* text;
};

// GoogleTest finds this by argument lookup and shows the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class InMemoryDeviceOperations : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(InMemoryDeviceOperations, PostTheirEventToTheDevice) {
  OwnerTask owner;
  InMemoryMediaDeviceProxy proxy(owner.m_ids, owner.m_queue, owner.m_container);
  RecordingProcessor& device = owner.bind(proxy.getID());
  std::atomic<int> statusEnds{0};
  std::atomic<int> audioEnds{0};
  // The status callback is handed over as a raw pointer and is from then on owned by the event.
  // The audio pointer is a temporary: in the stop cases nothing else holds it, so that callback
  // ends with this statement.
  EXPECT_TRUE(GetParam().operation(proxy, AudioPtr(new CountingAudio(audioEnds)), new CountingStatus(statusEnds)));
  EXPECT_EQ(owner.runAll(), 1);
  ASSERT_EQ(device.m_events.size(), 1u);
  const auto& event = dynamic_cast<const InMemoryMediaEvent&>(*device.m_events.front());
  EXPECT_EQ(event.getType(), GetParam().type);
  EXPECT_EQ(event.getDirection(), GetParam().direction);
  EXPECT_EQ(text(event), GetParam().text);
  EXPECT_EQ(statusEnds.load(), 0);   // the device's copy still holds it
  // Destroys the recorded clone, the last holder of the status callback. The reference named event
  // points into this vector and must not be used from here on.
  device.m_events.clear();
  EXPECT_EQ(statusEnds.load(), 1);
  EXPECT_EQ(audioEnds.load(), 1);
}

// Playback is the device's transmit direction and recording its receive direction. Start and stop
// differ in the event type alone, so type and direction together tell the four operations apart.
INSTANTIATE_TEST_SUITE_P(
    InMemory, InMemoryDeviceOperations,
    ::testing::Values(
        DeviceCase{"StartPlayback",
                   [](InMemoryMediaDeviceProxy& p, const AudioPtr& a, OpStatusCallback* s) { return p.startPlayback(a, s); },
                   InMemoryMediaEvent::eSTART_STREAMING, MediaEndpoint::TX_DIRECTION, "eSTART_STREAMING TX_DIRECTION"},
        DeviceCase{"StartRecord",
                   [](InMemoryMediaDeviceProxy& p, const AudioPtr& a, OpStatusCallback* s) { return p.startRecord(a, s); },
                   InMemoryMediaEvent::eSTART_STREAMING, MediaEndpoint::RX_DIRECTION, "eSTART_STREAMING RX_DIRECTION"},
        DeviceCase{"StopPlayback",
                   [](InMemoryMediaDeviceProxy& p, const AudioPtr&, OpStatusCallback* s) { return p.stopPlayback(s); },
                   InMemoryMediaEvent::eSTOP_STREAMING, MediaEndpoint::TX_DIRECTION, "eSTOP_STREAMING TX_DIRECTION"},
        DeviceCase{"StopRecord",
                   [](InMemoryMediaDeviceProxy& p, const AudioPtr&, OpStatusCallback* s) { return p.stopRecord(s); },
                   InMemoryMediaEvent::eSTOP_STREAMING, MediaEndpoint::RX_DIRECTION, "eSTOP_STREAMING RX_DIRECTION"}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

TEST(InMemoryMediaEvent, ACloneSharesBothCallbacks) {
  std::atomic<int> statusEnds{0};
  std::atomic<int> audioEnds{0};
  auto original = std::make_unique<InMemoryStartStreamingEvent>(
      MediaEndpoint::TX_DIRECTION, new CountingStatus(statusEnds), AudioPtr(new CountingAudio(audioEnds)));
  std::unique_ptr<InMemoryStartStreamingEvent> copy(original->clone());
  // Cloning through the base class must still yield a full start event, or the second copy would
  // lose its share of the audio callback.
  const InMemoryMediaEvent* asBase = copy.get();
  std::unique_ptr<InMemoryMediaEvent> second(asBase->clone());
  EXPECT_EQ(copy->getAudioCallback().get(), original->getAudioCallback().get());
  EXPECT_EQ(copy->getOpStatusCallback().get(), original->getOpStatusCallback().get());
  // Three events share the callbacks. The counts have to stay at 0 while one of them is left and
  // go to 1, not 3, with the last.
  original.reset();
  EXPECT_EQ(audioEnds.load(), 0);
  EXPECT_EQ(statusEnds.load(), 0);
  copy.reset();
  EXPECT_EQ(statusEnds.load(), 0);
  second.reset();
  EXPECT_EQ(statusEnds.load(), 1);
  EXPECT_EQ(audioEnds.load(), 1);
}

TEST(InMemoryMediaEvent, AnEventForADeviceThatIsGoneIsDropped) {
  OwnerTask owner;
  std::atomic<int> statusEnds{0};
  // Nothing is bound under this proxy's identifier, so the request finds no device. It still runs
  // and is counted, and its destruction in runAll() takes the event and the callback with it.
  InMemoryMediaDeviceProxy proxy(owner.m_ids, owner.m_queue, owner.m_container);
  EXPECT_TRUE(proxy.stopRecord(new CountingStatus(statusEnds)));
  EXPECT_EQ(owner.runAll(), 1);
  EXPECT_EQ(statusEnds.load(), 1);   // dropped with its request
}

TEST(InMemoryMediaEvent, NamesItsTypes) {
  EXPECT_STREQ(InMemoryMediaEvent::getTypeString(InMemoryMediaEvent::eDEVICE_CTOR), "eDEVICE_CTOR");
  EXPECT_STREQ(InMemoryMediaEvent::getTypeString(InMemoryMediaEvent::eUNDEF), "eUNDEF");
  // A value outside the named types must give a fallback text, so that logging an odd event still
  // has a string to write.
  EXPECT_STREQ(InMemoryMediaEvent::getTypeString(static_cast<InMemoryMediaEvent::Type>(11)), "???");
}

}  // namespace
