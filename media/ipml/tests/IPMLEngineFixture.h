// The IP media engine as the tests start it: over a fresh simulated board,
// its endpoints made on the test's thread as the shared media task would,
// and work run on the engine's own thread behind what is queued there.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEngineEndpointCallback>

#include "DialogicIPMLMediaEngine.h"
#include "IPMLTestSupport.h"
#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"
#include "quorvel-testing/ManualTimerScheduler.h"

namespace IPMLTesting {

using Quorvel::Testing::LogCapture;

inline constexpr const char* kManagerLogger = "quorvel.pstn.dialogic.IPML.deviceManager";

// Waits for a condition another thread brings about, within a bound that a
// loaded machine cannot cross.
inline bool eventually(const std::function<bool()>& condition) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs the work on the engine's thread, behind what is queued there.
inline void runOn(IPMLMediaEngine& engine, std::function<void()> work) {
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  ASSERT_TRUE(engine.UserDefHandlerOrderTaskManager::enqueue(Quorvel::Testing::newMO([finished, work] {
    work();
    finished->set_value();
  }), "test"));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The lines that hold the part, in order.
inline std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Whether a line at that level holds the text; the endpoint's lines carry
// the call's ids in front.
inline bool logged(const LogCapture& log, LogLevel level, const std::string& text) {
  return !linesWith(log.messages(level), text).empty();
}

// Exactly one line, which starts with the prefix.
inline void expectOneLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
}

class NullCallback : public MediaEngineEndpointCallback {
public:
  bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity* capacity) override {
    delete capacity;
    return true;
  }
  bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
  bool configureStatus(MediaEndpoint::Direction, MediaEndpointCallback::EptOpStatus) override { return true; }
  bool startStatus(MediaEndpoint::Direction, MediaEndpointCallback::EptOpStatus) override { return true; }
  bool stopStatus(MediaEndpoint::Direction, MediaEndpointCallback::EptOpStatus) override { return true; }
  bool notifyEvent(MediaNotificationEvent*) override { return true; }
  bool sendPeerData(MediaEndpoint::Direction, MediaPeerData* peerData) override {
    delete peerData;
    return true;
  }
};

// The handles the manager logged under that prefix, in order.
inline std::vector<int> loggedHandles(const LogCapture& log, const std::string& prefix) {
  std::vector<int> handles;
  for (const std::string& message : log.messages(DEBUG)) {
    if (message.rfind(prefix, 0) == 0) handles.push_back(std::stoi(message.substr(prefix.size())));
  }
  return handles;
}

// A started engine over `channels` channels; endpoints are made on the
// test's thread as the shared media task would.
class IPMLEngineFixture : public ::testing::Test {
protected:
  // A configured engine, not started, over a fresh board.
  void makeEngine(unsigned channels, const std::vector<std::pair<std::string, std::string>>& strings = {},
                  bool enableClose = false) {
    makeEngineWith(channels, config(strings, enableClose));
  }
  void makeEngineWith(unsigned channels, const TSHandle<ROConfiguration>& configuration) {
    configureBoard(channels, m_firstRtpPort);
    m_engine = std::make_unique<IPMLMediaEngine>();
    m_engine->setTimerScheduler(&m_timers);
    ASSERT_TRUE(m_engine->configure(configuration));
  }
  void start(unsigned channels, const std::vector<std::pair<std::string, std::string>>& strings = {},
             bool enableClose = false) {
    startWith(channels, config(strings, enableClose));
  }
  void startWith(unsigned channels, const TSHandle<ROConfiguration>& configuration) {
    makeEngineWith(channels, configuration);
    ASSERT_TRUE(m_engine->start());
    ASSERT_TRUE(eventually([&] { return m_engine->getTaskState() == Task::RUNNING_STATE; }));
  }
  void TearDown() override {
    m_endpoints.clear();
    stop();
    qsim::dlg::reset();
  }
  void stop() {
    if (!m_engine) return;
    m_engine->stop();
    m_engine->waitUntilDone();
  }
  // Takes the callback; none gives a callback that answers true to all.
  MediaEngineEndpointNoT* endpoint(const std::string& tag, const char* callId = "call", unsigned index = 0,
                                   MediaEngineEndpointCallback* callback = nullptr) {
    MediaEngineEndpointNoT* proxy = m_engine->newEngineEndpoint(
        callId, index, callback != nullptr ? callback : new NullCallback, nullptr, tag.c_str());
    m_endpoints[tag].reset(proxy);
    return proxy;
  }
  // Runs the work on the engine's thread with the endpoint's machine.
  void onMachine(const std::string& tag, const std::function<void(IPMLEptSM&)>& work) {
    const unsigned id = dynamic_cast<TaskObjectProxyNoT*>(m_endpoints.at(tag).get())->getID();
    runOn(*m_engine, [&] {
      const auto object = m_engine->getEptSMPool().getProxyDataAt(IPMLMediaEngine::EPT_PROXY_SET).getObject(id);
      auto* machine = dynamic_cast<IPMLEptSM*>(object.get());
      ASSERT_NE(machine, nullptr) << tag;
      work(*machine);
    });
  }
  std::string stateOf(const std::string& tag) {
    std::string name;
    onMachine(tag, [&](IPMLEptSM& machine) { name = machine.getCurrentStateName(); });
    return name;
  }
  // The machine gets there on the engine's thread, after device events.
  bool reaches(const std::string& tag, const std::string& state) {
    return eventually([&] { return stateOf(tag) == state; });
  }
  // Every machine ever made is back in the pool, its device given back.
  bool allPooled() {
    return eventually([&] {
      bool pooled = false;
      runOn(*m_engine, [&] {
        pooled = m_engine->getEptSMPool().getNumIdleObject() == m_engine->getEptSMPool().getNumNewObject();
      });
      return pooled;
    });
  }
  // Fires the one pending state timer on the engine's thread.
  void fireTimer() {
    runOn(*m_engine, [&] {
      ASSERT_EQ(m_timers.m_timers.size(), 1u);
      m_timers.fire(m_timers.m_timers.begin()->first);
    });
  }
  void release(const std::string& tag) { m_endpoints.erase(tag); }
  void sync() { runOn(*m_engine, [] {}); }
  unsigned active() {
    unsigned count = 0;
    runOn(*m_engine, [&] { count = m_engine->getNumActiveIPMLSM(); });
    return count;
  }
  std::string dump() {
    std::ostringstream text;
    runOn(*m_engine, [&] { text << *m_engine; });
    return text.str();
  }

  // The channels' first RTP port; 0: the inventory's default.
  unsigned m_firstRtpPort = 0;
  // Used on the engine's thread only; outlives the machines it times.
  Quorvel::Testing::ManualTimerScheduler m_timers;
  std::unique_ptr<IPMLMediaEngine> m_engine;
  std::map<std::string, std::unique_ptr<MediaEngineEndpointNoT>> m_endpoints;
};

}  // namespace IPMLTesting
