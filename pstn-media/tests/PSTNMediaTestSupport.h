// What the PSTN media engine's tests share: a journal that records, across
// threads, what the engine told its callbacks and did to the board; a
// board factory whose answers each test sets; CT-bus, in-memory and tone
// devices that record their use; a small software CT bus; and a started
// engine on which a test runs code and waits for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <ace/Method_Request.h>

#include <gtest/gtest.h>

#include <quorvel/CTBusMediaDevice>
#include <quorvel/CTBusPeerData>
#include <quorvel/InMemoryMediaDevice>
#include <quorvel/InMemoryMediaEvent>
#include <quorvel/MediaCallData>
#include <quorvel/MediaDeviceFactory>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEngineImplNoT>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/ParameterHashMap>
#include <quorvel/ToneDetectionCallback>
#include <quorvel/ToneDetectedEvent>
#include <quorvel/ToneDetectorFactory>

#include "PSTNMediaEngine.h"
#include "PSTNMediaEngineImpl.h"
#include "PSTNMediaEptSM.h"

namespace PSTNMediaTesting {

using namespace Quorvel;
using namespace std::chrono_literals;

// Lines in the order things happened, from any thread.
class Journal {
public:
  void add(std::string line) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
  }
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  // The lines added since the mark.
  std::vector<std::string> since(std::size_t mark) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return {m_lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, m_lines.size())), m_lines.end()};
  }
  std::size_t size() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
  }
  // Bounded wait for a line; the bound only keeps a broken test from hanging.
  bool waitFor(const std::string& line, std::chrono::milliseconds bound = 20s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return count_i(line) > 0; });
  }
  bool waitForCount(const std::string& line, std::size_t count, std::chrono::milliseconds bound = 20s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return count_i(line) >= count; });
  }
  std::size_t count(const std::string& line) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return count_i(line);
  }

private:
  std::size_t count_i(const std::string& line) const {
    return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

inline std::string dirText(MediaEndpoint::Direction direction) { return MediaEndpoint::getDirectionString(direction); }

// The in-memory peer data the endpoints sent, kept for the test.
class PeerDataShelf {
public:
  void keep(PSTNMediaEngineImpl::InMemoryMediaDriverPeerData* peerData) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.emplace_back(peerData);
  }
  const PSTNMediaEngineImpl::InMemoryMediaDriverPeerData* at(std::size_t index) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_kept.size() ? m_kept[index].get() : nullptr;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<PSTNMediaEngineImpl::InMemoryMediaDriverPeerData>> m_kept;
};

// The endpoint callback of the media framework, as a journal of answers.
// Peer data of in-memory devices is kept for the test to use.
class RecordingCallback : public MediaEngineEndpointCallback {
public:
  RecordingCallback(std::shared_ptr<Journal> journal, std::string tag, std::shared_ptr<PeerDataShelf> shelf = {})
      : m_journal(std::move(journal)), m_tag(std::move(tag)), m_shelf(std::move(shelf)) {}
  ~RecordingCallback() override { m_journal->add(m_tag + " callback deleted"); }

  bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity*) override { return true; }
  bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
  bool configureStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return answer("configureStatus", direction, status);
  }
  bool startStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return answer("startStatus", direction, status);
  }
  bool stopStatus(MediaEndpoint::Direction direction, EptOpStatus status) override {
    return answer("stopStatus", direction, status);
  }
  bool notifyEvent(MediaNotificationEvent* notification) override {
    std::ostringstream text;
    text << m_tag << " notifyEvent " << *notification;
    delete notification;
    m_journal->add(text.str());
    return m_bAnswer;
  }
  bool sendPeerData(MediaEndpoint::Direction direction, MediaPeerData* peerData) override {
    std::string line = m_tag + " sendPeerData " + dirText(direction);
    if (auto* ctBus = dynamic_cast<CTBusPeerData*>(peerData)) {
      line += " slot " + std::to_string(ctBus->getTimeslot());
      delete peerData;
    } else if (auto* inMemory = dynamic_cast<PSTNMediaEngineImpl::InMemoryMediaDriverPeerData*>(peerData)) {
      line += " in-memory " + inMemory->getCallId() + "/" + std::to_string(inMemory->getEndpointIndex());
      if (m_shelf) {
        m_shelf->keep(inMemory);
      } else {
        delete peerData;
      }
    } else {
      delete peerData;
    }
    m_journal->add(line);
    return true;
  }

  void setAnswer(bool answer) { m_bAnswer = answer; }

private:
  bool answer(const char* what, MediaEndpoint::Direction direction, EptOpStatus status) {
    m_journal->add(m_tag + " " + what + " " + dirText(direction) + " " + getOpStatusString(status));
    return m_bAnswer;
  }

  std::shared_ptr<Journal> m_journal;
  std::string m_tag;
  std::shared_ptr<PeerDataShelf> m_shelf;
  std::atomic<bool> m_bAnswer = true;
};

// The requester of an in-memory streaming operation.
class RecordingStatus : public OpStatusCallback {
public:
  RecordingStatus(std::shared_ptr<Journal> journal, std::string tag) : m_journal(std::move(journal)), m_tag(std::move(tag)) {}
  bool opSuccess() override {
    m_journal->add(m_tag + " opSuccess");
    return true;
  }
  bool opFailure() override {
    m_journal->add(m_tag + " opFailure");
    return true;
  }

private:
  std::shared_ptr<Journal> m_journal;
  std::string m_tag;
};

class TestAudio : public InMemoryAudioCallback {
public:
  Media::Format::Type getPlaybackFormat() const override { return Media::Format::pcmu; }
  Media::Format::Type getRecordFormat() const override { return Media::Format::pcmu; }
  int read(char*, unsigned) override { return 0; }
  int write(const char*, unsigned count) override { return static_cast<int>(count); }
};

// The software CT bus: each time slot holds the frames put on it.
class SoftCTBus {
public:
  void put(unsigned long slot, const std::string& frame) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[slot].push_back(frame);
  }
  std::vector<std::string> frames(unsigned long slot) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_slots.find(slot);
    return found == m_slots.end() ? std::vector<std::string>() : found->second;
  }

private:
  mutable std::mutex m_mutex;
  std::map<unsigned long, std::vector<std::string>> m_slots;
};

// A CT-bus device: its line's audio goes out on its receive slot; listen
// makes the line receive a slot of the bus.
class FakeCTBusDevice : public CTBusMediaDevice {
public:
  // Listen and unlisten answer as the board's flags say at the time.
  using Flag = std::shared_ptr<const std::atomic<bool>>;
  FakeCTBusDevice(std::shared_ptr<Journal> journal, unsigned long rxSlot, std::shared_ptr<SoftCTBus> bus, Flag listenOk,
                  Flag unlistenOk)
      : m_journal(std::move(journal)), m_rxSlot(rxSlot), m_bus(std::move(bus)), m_bListenOk(std::move(listenOk)),
        m_bUnlistenOk(std::move(unlistenOk)) {}
  ~FakeCTBusDevice() override { m_journal->add("ctbus " + std::to_string(m_rxSlot) + " deleted"); }

  bool getRxTimeslot(unsigned long& slot) override {
    slot = m_rxSlot;
    return true;
  }
  bool listen(unsigned long slot) override {
    m_journal->add("ctbus listen " + std::to_string(slot));
    if (!*m_bListenOk) return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_listened = static_cast<long>(slot);
    return true;
  }
  bool unlisten() override {
    m_journal->add("ctbus unlisten");
    if (!*m_bUnlistenOk) return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_listened = -1;
    return true;
  }

  // What the line says goes out on the receive slot.
  void lineSays(const std::string& frame) { m_bus->put(m_rxSlot, frame); }
  // What the line hears: the frames of the slot listened to.
  std::vector<std::string> lineHears() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_listened < 0 ? std::vector<std::string>() : m_bus->frames(static_cast<unsigned long>(m_listened));
  }
  unsigned long getRxSlot() const { return m_rxSlot; }

private:
  std::shared_ptr<Journal> m_journal;
  unsigned long m_rxSlot;
  std::shared_ptr<SoftCTBus> m_bus;
  Flag m_bListenOk;
  Flag m_bUnlistenOk;
  mutable std::mutex m_mutex;
  long m_listened = -1;
};

// An in-memory device. With `answerFromThread`, every accepted stop is
// answered by a thread of the device's own; otherwise the status callback is
// kept (and freed with the device) and the test answers for it.
class FakeInMemoryDevice : public InMemoryMediaDevice {
public:
  FakeInMemoryDevice(std::shared_ptr<Journal> journal, bool accept, bool answerFromThread)
      : m_journal(std::move(journal)), m_bAccept(accept), m_bAnswerFromThread(answerFromThread) {}
  ~FakeInMemoryDevice() override {
    for (std::thread& thread : m_threads) thread.join();
    m_journal->add("inmem deleted");
  }

  bool startPlayback(const AudioCallbackPtr&, OpStatusCallback* status) override { return start("startPlayback", status); }
  bool startRecord(const AudioCallbackPtr&, OpStatusCallback* status) override { return start("startRecord", status); }
  bool stopPlayback(OpStatusCallback* status) override { return stop("stopPlayback", status); }
  bool stopRecord(OpStatusCallback* status) override { return stop("stopRecord", status); }

private:
  bool start(const char* what, OpStatusCallback* status) {
    delete status;
    m_journal->add(std::string("inmem ") + what);
    return m_bAccept;
  }
  bool stop(const char* what, OpStatusCallback* status) {
    m_journal->add(std::string("inmem ") + what + (status != nullptr ? "" : " without callback"));
    std::unique_ptr<OpStatusCallback> held(status);
    if (!m_bAccept) return false;
    if (m_bAnswerFromThread) {
      m_threads.emplace_back([held = std::shared_ptr<OpStatusCallback>(std::move(held))] {
        if (held) held->opSuccess();
      });
    } else {
      m_kept.push_back(std::move(held));
    }
    return true;
  }

  std::shared_ptr<Journal> m_journal;
  bool m_bAccept;
  bool m_bAnswerFromThread;
  std::vector<std::unique_ptr<OpStatusCallback>> m_kept;
  std::vector<std::thread> m_threads;
};

// A tone detector: keeps the callback it is started with; a test detects
// tones through it from a thread of its own.
class FakeToneDetector : public ToneDetector {
public:
  FakeToneDetector(std::shared_ptr<Journal> journal, bool startOk) : m_journal(std::move(journal)), m_bStartOk(startOk) {}
  ~FakeToneDetector() override { m_journal->add("detector deleted"); }

  // Journalled once the callback is kept: a test that saw the start may detect at once.
  bool startToneDetection(ToneDetectionCallback* callback) override {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_pCallback.reset(callback);
    }
    m_journal->add("detector start");
    return m_bStartOk;
  }
  bool stopToneDetection() override {
    m_journal->add("detector stop");
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_pCallback.reset();
    return true;
  }
  // What the board would do on its thread; false when detection is off.
  bool detect(unsigned toneId, unsigned toneEventId) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pCallback != nullptr && m_pCallback->toneDetected(toneId, toneEventId);
  }

private:
  std::shared_ptr<Journal> m_journal;
  bool m_bStartOk;
  std::mutex m_mutex;
  std::unique_ptr<ToneDetectionCallback> m_pCallback;
};

// The board's factory, with the answers a test sets. The CT-bus device of a
// line ("Line Dev") is made on first use with the next receive slot, then
// given again for that line.
class FakeBoard : public MediaDeviceFactory, public ToneDetectorFactory {
public:
  struct Answers {
    bool inMemorySupported = false;
    bool ctBusSupported = true;
    int ctBusResult = 0;
    int inMemoryResult = 0;
    int toneResult = 0;
    bool listenOk = true;
    bool unlistenOk = true;
    bool inMemoryAccepts = true;
    bool answerFromThread = false;
    bool detectorStartOk = true;
  };

  explicit FakeBoard(std::shared_ptr<Journal> journal, unsigned long firstSlot = 10)
      : m_journal(std::move(journal)), m_bus(std::make_shared<SoftCTBus>()), m_nextSlot(firstSlot) {}

  void setAnswers(const Answers& answers) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_answers = answers;
    *m_listenOk = answers.listenOk;
    *m_unlistenOk = answers.unlistenOk;
  }

  bool isDeviceTypeSupported(std::int32_t type, const ROConfiguration&) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return type == IN_MEMORY_MEDIA_DEVICE ? m_answers.inMemorySupported
                                          : type == CTBUS_MEDIA_DEVICE && m_answers.ctBusSupported;
  }
  int acquireDevice(std::int32_t type, const ROConfiguration& spec, DeviceHandle& out_device) override {
    out_device = DeviceHandle();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_journal->add("acquire " + std::to_string(type));
    if (type == CTBUS_MEDIA_DEVICE) {
      if (m_answers.ctBusResult != 0) return m_answers.ctBusResult;
      int line = 0;
      spec.getIntParameter("Line Dev", line);
      auto found = m_lines.find(line);
      if (found == m_lines.end()) {
        auto* device = new FakeCTBusDevice(m_journal, m_nextSlot++, m_bus, m_listenOk, m_unlistenOk);
        found = m_lines.emplace(line, std::make_pair(device, DeviceHandle(device))).first;
      }
      out_device = found->second.second;
      return 0;
    }
    if (type == IN_MEMORY_MEDIA_DEVICE) {
      if (m_answers.inMemoryResult != 0) return m_answers.inMemoryResult;
      out_device = DeviceHandle(new FakeInMemoryDevice(m_journal, m_answers.inMemoryAccepts, m_answers.answerFromThread));
      return 0;
    }
    return 1;
  }
  int acquireToneDetectorForMedia(const ROConfiguration&, const ToneTypeSet& toneTypes,
                                  ToneDetectorHandle& out_detector) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_journal->add(std::string("acquire detector ") + ToneDetector::getToneTypeString(*toneTypes.begin()));
    if (m_answers.toneResult != 0) return m_answers.toneResult;
    m_pDetector = new FakeToneDetector(m_journal, m_answers.detectorStartOk);
    out_detector = ToneDetectorHandle(m_pDetector);
    return 0;
  }

  // The CT-bus device of a line, once an endpoint acquired it.
  FakeCTBusDevice* ctBusDevice(int line) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.at(line).first;
  }
  FakeToneDetector* lastDetector() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pDetector;
  }

private:
  std::shared_ptr<Journal> m_journal;
  std::shared_ptr<SoftCTBus> m_bus;
  std::mutex m_mutex;
  Answers m_answers;
  std::shared_ptr<std::atomic<bool>> m_listenOk = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> m_unlistenOk = std::make_shared<std::atomic<bool>>(true);
  unsigned long m_nextSlot;
  std::map<int, std::pair<FakeCTBusDevice*, DeviceHandle>> m_lines;
  FakeToneDetector* m_pDetector = nullptr;
};

// Runs a function on a task's thread and waits for it.
class Run_MO : public ACE_Method_Request {
public:
  explicit Run_MO(std::function<void()> work) : m_work(std::move(work)) {}
  int call() override {
    m_work();
    m_done.set_value();
    return 0;
  }
  std::future<void> done() { return m_done.get_future(); }

private:
  std::function<void()> m_work;
  std::promise<void> m_done;
};

inline void runOn(PSTNMediaEngineImpl& engine, std::function<void()> work) {
  auto* request = new Run_MO(std::move(work));
  std::future<void> done = request->done();
  ASSERT_TRUE(engine.StaticReactorTaskImpl::enqueue(request, "test"));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
}

// A two-endpoint call in which endpoint `rxIndex` has started its receive
// side with the CT-bus time slot `slot`.
inline MediaCallData callWithStartedRx(unsigned rxIndex, unsigned long slot) {
  MediaCallData call;
  call.m_vEptData.resize(2);
  for (unsigned i = 0; i < 2; ++i) {
    MediaCallEndpointData& entry = call.m_vEptData[i];
    entry.m_uiEptIndex = i;
    entry.m_strEptId = "ept" + std::to_string(i);
    entry.m_vRxPeerIndex.push_back(1 - i);
    entry.m_vTxPeerIndex.push_back(1 - i);
  }
  call.m_vEptData[rxIndex].m_bRxStarted = true;
  call.m_vEptData[rxIndex].setPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(slot));
  return call;
}

// A configuration for one endpoint direction.
inline MediaEndpointConfig* lineConfig(int lineDev) {
  auto* config = new MediaEndpointConfig;
  config->setIntParameter("Line Dev", lineDev);
  return config;
}

// A started engine on a fake board, with endpoints the test makes and
// releases by tag; every answer goes to the journal under the tag.
class PSTNEngineFixture : public ::testing::Test {
protected:
  void SetUp() override {
    m_board = CountedObjPtr<FakeBoard, TSReferenceCount>(new FakeBoard(m_journal));
    m_engine = std::make_unique<PSTNMediaEngine>();
    auto* config = new ParameterHashMap;
    config->setBoolParameter("quorvel.media.PSTNEngine.doPostConnectToneRelay", m_bToneRelay);
    ASSERT_TRUE(m_engine->configure(TSHandle<ROConfiguration>(config)));
    m_engine->setMediaDeviceFactory(CountedObjPtr<MediaDeviceFactory, TSReferenceCount>(m_board));
    m_engine->setToneDetectorFactory(CountedObjPtr<ToneDetectorFactory, TSReferenceCount>(m_board));
    ASSERT_TRUE(m_engine->start());
    sync();
    ASSERT_EQ(impl().getTaskState(), Task::RUNNING_STATE);
  }
  void TearDown() override {
    m_endpoints.clear();
    if (m_engine) {
      m_engine->stop();
      m_engine->waitUntilDone();
    }
  }

  PSTNMediaEngineImpl& impl() { return m_engine->getImpl(); }
  void sync() { runOn(impl(), [] {}); }

  // Endpoint `index` of the call, answering under `tag` (or to `callback`).
  MediaEngineEndpointNoT* endpoint(const std::string& tag, const char* callId, unsigned index,
                                   RecordingCallback* callback = nullptr) {
    if (callback == nullptr) callback = new RecordingCallback(m_journal, tag, m_shelf);
    MediaEngineEndpointNoT* proxy = impl().newEngineEndpoint(callId, index, callback, nullptr, tag.c_str());
    m_endpoints[tag].reset(proxy);
    return proxy;
  }
  // The media framework is done with the endpoint.
  void release(const std::string& tag) { m_endpoints.erase(tag); }

  // The machine behind an endpoint proxy, once its binding has run.
  PSTNMediaEptSM* machine(MediaEngineEndpointNoT* proxy) {
    PSTNMediaEptSM* found = nullptr;
    const unsigned id = dynamic_cast<TaskObjectProxyNoT*>(proxy)->getID();
    runOn(impl(), [&] {
      found = dynamic_cast<PSTNMediaEptSM*>(
          impl().getEptPool().getProxyDataAt(PSTNMediaEngineImpl::EPT_PROXY_CONTAINER).getObject(id).get());
    });
    return found;
  }
  // Hands the machine an event on the engine's thread.
  bool deliver(PSTNMediaEptSM* sm, const CloneableEvent& event) {
    bool result = false;
    runOn(impl(), [&] { result = sm->processEvent(event); });
    return result;
  }
  std::pair<std::string, std::string> states(PSTNMediaEptSM* sm) {
    std::pair<std::string, std::string> names;
    runOn(impl(), [&] { names = {sm->getRxSM().getCurrentStateName(), sm->getTxSM().getCurrentStateName()}; });
    return names;
  }
  void setAnswers(const FakeBoard::Answers& answers) { m_board->setAnswers(answers); }

  bool m_bToneRelay = false;
  std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
  std::shared_ptr<PeerDataShelf> m_shelf = std::make_shared<PeerDataShelf>();
  CountedObjPtr<FakeBoard, TSReferenceCount> m_board;
  std::unique_ptr<PSTNMediaEngine> m_engine;
  std::map<std::string, std::unique_ptr<MediaEngineEndpointNoT>> m_endpoints;
};

}  // namespace PSTNMediaTesting
