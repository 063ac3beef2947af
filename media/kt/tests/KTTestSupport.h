// What the KeyTrunk engine's tests share: configurations over the
// catalogue's defaults, a registry and a host name of the test's own, the
// simulated board reset around each test, a media image and tone files on
// disk, and a waiter for the engine's task states.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/FunctionRequest>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterInfoDB>
#include <quorvel/SndRecvEndpointSpec>
#include <quorvel/TaskStateObserver>

#include "KTMediaEngine.h"
#include "KTMediaEngineImpl.h"
#include "ktsim/control.h"
#include "simmedia/Journal.h"
#include "simmedia/Simulation.h"
#include "net/HostInfo.h"
#include "quorvel-testing/CapturingAppender.h"
#include "registry/RegistryStore.h"

namespace KTTesting {

using namespace Quorvel;
using Settings = std::vector<std::pair<std::string, ParameterValue>>;

// The catalogue's defaults, then the settings; a setting with no value
// removes the key.
inline TSHandle<ROConfiguration> makeConfig(const Settings& settings) {
  auto* config = new ParameterHashMap;
  const TSHandle<ROConfiguration> handle(config);
  ParameterInfoDB::getInstance().addDefaultsToConfig(*config);
  for (const auto& [name, value] : settings) config->setParameter(name.c_str(), value);
  return handle;
}

class FakeHost : public Net::HostQuery {
public:
  bool hostname(std::string& name) const override {
    if (!m_bFound) return false;
    name = m_strName;
    return true;
  }
  void set(bool found, std::string name) {
    m_bFound = found;
    m_strName = std::move(name);
  }

private:
  bool m_bFound = true;
  std::string m_strName = "gw1";
};

// Whether a message at that level holds the part (call loggers put the
// call's id first).
inline bool logged(const Testing::LogCapture& capture, LogLevel level, const std::string& part) {
  for (const std::string& message : capture.messages(level))
    if (message.find(part) != std::string::npos) return true;
  return false;
}

// The board's journal now, and the board calls since such a mark, by
// name, with their fields.
inline std::uint64_t mark() { return qsim::kt::journal().lastSequence(); }
inline std::vector<qsim::JournalEntry> since(std::uint64_t mark, const std::string& function) {
  std::vector<qsim::JournalEntry> out;
  for (const qsim::JournalEntry& entry : qsim::kt::journal().latest(10000, function))
    if (entry.sequence > mark) out.push_back(entry);
  return out;
}
// The first call of the function after the mark, waited for within a bound
// no loaded machine reaches.
inline std::optional<qsim::JournalEntry> awaitBoardCall(const std::string& function, std::uint64_t after) {
  return qsim::kt::journal().waitFor([&](const qsim::JournalEntry& e) { return e.function == function; },
                                     std::chrono::seconds(60), after);
}

// A board of the test's own, allocated and opened with no host and no
// engine; 0 when the board refuses.
inline KTAPI_HANDLE openOwnBoard() {
  static const char image[] = "media image";
  KTAPI_BOARD_OPEN_PARAMS open{};
  open.version = KTAPI_OPEN_VERSION;
  KTApiBoardOpenDef(&open);
  open.mediaImage = image;
  open.mediaImageSize = sizeof image;
  KTAPI_BOARD_ALLOC_PARAMS alloc{};
  KTApiBoardAllocDef(&alloc);
  alloc.boardOpenParams = &open;
  alloc.fixed4 = 1;
  KTAPI_HANDLE instance = 0;
  if (KTApiBoardAlloc(&instance, &alloc) != 0 || KTApiBoardOpen(instance, &open) != 0) return 0;
  return instance;
}

// Runs the function on the engine task, behind what is queued there.
inline void onEngine(KTMediaEngineImpl& engine, const std::function<void()>& function) {
  std::promise<void> done;
  ASSERT_TRUE(Task::enqueue(engine.getActivationQueue(), new FunctionRequest([&] {
                              function();
                              done.set_value();
                            }),
                            "test"));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// Moves the simulation's manual clock on by that many ticks.
inline void tick(int count) { qsim::Simulation::instance().clock().advance(qsim::kTickMs * count); }

// Tells whether it was deleted.
class DeletionFlag {
public:
  explicit DeletionFlag(std::shared_ptr<bool> deleted) : m_deleted(std::move(deleted)) {}
  ~DeletionFlag() { *m_deleted = true; }

private:
  std::shared_ptr<bool> m_deleted;
};

class FlaggedCallback : public MediaEndpointCallback, private DeletionFlag {
public:
  using DeletionFlag::DeletionFlag;
  bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity*) override { return true; }
  bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
  bool configureStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool startStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool stopStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
  bool notifyEvent(MediaNotificationEvent*) override { return true; }
};

class FlaggedSpec : public SndRecvEndpointSpec, private DeletionFlag {
public:
  using DeletionFlag::DeletionFlag;
};

// The states a task went through, waited for from the test's thread.
class StateWaiter : public TaskStateObserver {
public:
  void newTaskState(const char*, Task::State state) override {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_states.push_back(state);
    m_changed.notify_all();
  }
  // The nth time the state is reached (1 for the first); false at a bound
  // no loaded machine reaches.
  bool waitFor(Task::State state, std::size_t nth = 1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
      std::size_t seen = 0;
      for (const Task::State s : m_states) seen += s == state ? 1 : 0;
      return seen >= nth;
    });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Task::State> m_states;
};

// A fresh registry, host name and simulated board for each test, and a
// directory for its files.
class KTTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QUORVEL_SIM_CLOCK", "manual", 0);
    m_store = std::make_shared<registry::RegistryStore>();
    registry::RegistryStore::setInstance(m_store);
    Net::setHostQuery(&m_host);
    qsim::kt::reset();
    m_dir = std::filesystem::temp_directory_path() /
            ("ktmedia-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "tones");
    writeFile("image.bin", 64);
    writeFile("tones/tone_1_ulaw.raw", 1000);
  }

  void TearDown() override {
    qsim::kt::reset();
    EXPECT_EQ(qsim::kt::counters().handles, 0u);
    Net::setHostQuery(nullptr);
    registry::RegistryStore::setInstance(nullptr);
    std::filesystem::remove_all(m_dir);
  }

  void writeFile(const std::string& name, std::size_t size) {
    std::ofstream out(m_dir / name, std::ios::binary | std::ios::trunc);
    out << std::string(size, '\x7f');
  }

  // A board with a static address on port A, its media image and tones.
  Settings boardSettings() const {
    return {{"quorvel.media.defaultCtBusAudioFormat", std::string("ulaw")},
            {"quorvel.media.kt.dhcp", false},
            {"quorvel.media.kt.ipAddress", std::string("192.0.2.50")},
            {"quorvel.media.kt.netmask", std::string("255.255.255.0")},
            {"quorvel.media.kt.defaultIPGateway", std::string("192.0.2.1")},
            {"quorvel.media.kt.ctBusTimeSlots", std::string("10-12")},
            {"quorvel.registry.ktMediaFile", (m_dir / "image.bin").string()},
            {"quorvel.media.audioToneDirectory", (m_dir / "tones").string()}};
  }

  static Settings with(Settings settings, const Settings& more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
  }

  std::shared_ptr<registry::RegistryStore> m_store;
  FakeHost m_host;
  std::filesystem::path m_dir;
};

// A test on an engine that runs: started with the test's settings,
// stopped and waited for at the end.
class KTRunningEngineTest : public KTTest {
protected:
  void startEngine(const Settings& settings) {
    ASSERT_TRUE(m_engine.configure(makeConfig(settings)));
    Task::State current;
    ASSERT_TRUE(m_engine.addTaskStateObserver(&m_waiter, current));
    ASSERT_TRUE(m_engine.start());
    ASSERT_TRUE(m_waiter.waitFor(Task::RUNNING_STATE));
  }
  void TearDown() override {
    EXPECT_TRUE(m_engine.stop());
    EXPECT_TRUE(m_waiter.waitFor(Task::STOPPED_STATE));
    EXPECT_TRUE(m_engine.waitUntilDone());
    KTTest::TearDown();
  }

  KTMediaEngineImpl& engine() { return m_engine.getImpl(); }

  KTMediaEngine m_engine;
  StateWaiter m_waiter;
};

}  // namespace KTTesting
