// What the tests of the media engine task share: a user callback that
// records its answers across threads, a way to run code on a task and wait
// for it, and an engine whose endpoints answer at once or when the test
// lets them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <quorvel/CTBusPeerData>
#include <quorvel/DynlibObjectFactory>
#include <quorvel/ManageableTaskImplBase>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/MediaEngineEndpoint>
#include <quorvel/MediaEngineEndpointCallback>
#include <quorvel/MediaEngineEndpointImpl>
#include <quorvel/MediaEngineSendPeerDataImpl>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/ParameterHashMap>

#include "MediaTestSupport.h"
#include "quorvel-testing/TaskCall.h"

namespace MediaTaskTesting {

using namespace Quorvel;
using namespace std::chrono_literals;

// What a SyncCallback was told, readable from the test's thread.
class SyncRecord {
public:
  void add(std::string answer) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(std::move(answer));
    m_changed.notify_all();
  }
  void markDeleted() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bDeleted = true;
    m_changed.notify_all();
  }
  // Waits, boundedly, until the answer is there.
  bool waitFor(const std::string& answer, std::chrono::milliseconds bound = 20s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return count_i(answer) > 0; });
  }
  // Waits, boundedly, until at least n answers hold the text.
  bool waitForCount(const std::string& text, std::size_t n, std::chrono::milliseconds bound = 20s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] {
      std::size_t found = 0;
      for (const std::string& a : m_answers) found += a.find(text) != std::string::npos ? 1 : 0;
      return found >= n;
    });
  }
  bool waitDeleted(std::chrono::milliseconds bound = 20s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_bDeleted; });
  }
  std::size_t count(const std::string& answer) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return count_i(answer);
  }
  std::vector<std::string> answers() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
  }
  bool deleted() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDeleted;
  }

private:
  std::size_t count_i(const std::string& answer) const {
    std::size_t n = 0;
    for (const std::string& a : m_answers) n += a == answer ? 1 : 0;
    return n;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_answers;
  bool m_bDeleted = false;
};

// A user's callback whose answers the test reads on its own thread.
class SyncCallback : public MediaTesting::TextCallback<MediaEndpointCallback> {
public:
  explicit SyncCallback(std::shared_ptr<SyncRecord> record) : m_record(std::move(record)) {}
  ~SyncCallback() override { m_record->markDeleted(); }

protected:
  void record(std::string answer) override { m_record->add(std::move(answer)); }

private:
  std::shared_ptr<SyncRecord> m_record;
};

// A media-engine plug-in loaded from its library, configured with the time
// slot of its first endpoint in a call.
inline DynLibObjPtr<MediaEngine> loadEngine(const char* library, int timeslot) {
  auto* config = new ParameterHashMap;
  const TSHandle<ROConfiguration> handle(config);
  config->setStringParameter("test.media.engineLib", library);
  config->setIntParameter("test.media.timeslot", timeslot);
  return DynlibObjectFactory<MediaEngine>().createFromConfig("test.media.engineLib", handle, "LoadMethod");
}

using Quorvel::Testing::FunctionMO;
using Quorvel::Testing::runOn;

// Answers an engine endpoint owes, kept until the test lets them go.
class HeldAnswers {
public:
  void hold(bool held) {
    std::vector<std::function<void()>> due;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_bHeld = held;
      if (!held) due.swap(m_pending);
    }
    for (auto& answer : due) answer();
  }
  // Runs it now, or later when answers are held.
  void answer(std::function<void()> answer) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bHeld) {
        m_pending.push_back(std::move(answer));
        return;
      }
    }
    answer();
  }
  std::size_t numPending() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
  }

private:
  mutable std::mutex m_mutex;
  bool m_bHeld = false;
  std::vector<std::function<void()>> m_pending;
};

// An engine endpoint that answers every request with success, at once or
// when the engine's answers are let go; its receive side publishes a time
// slot when it starts.
class ManualEndpoint : public MediaEngineEndpoint<CTBusPeerData>, public MediaEngineEndpointImpl {
public:
  using CallbackPtr = std::shared_ptr<MediaEngineEndpointCallback>;

  ManualEndpoint(MediaEndpointSpec* spec, const char* id, MediaEngineEndpointCallback* callback,
                 unsigned long timeslot, HeldAnswers& answers)
      : MediaEngineEndpointImpl(spec, id), m_pCallback(callback), m_timeslot(timeslot), m_answers(answers) {}

  using MediaEngineEndpointNoT::configure;
  using MediaEngineEndpointNoT::start;

  bool getCapacity(Direction direction) override {
    return later([direction](MediaEngineEndpointCallback& c) { c.setCapacity(direction, new MediaEndpointCapacity); });
  }
  bool configure(Direction direction, MediaEndpointConfig* config, const MediaCallData&) override {
    delete config;
    return later([direction](MediaEngineEndpointCallback& c) { c.configureStatus(direction, MediaEndpointCallback::EPT_OP_OK); });
  }
  bool start(Direction direction, const MediaCallData&) override {
    const unsigned long timeslot = m_timeslot;
    return later([direction, timeslot](MediaEngineEndpointCallback& c) {
      if (direction == RX_DIRECTION) c.sendPeerData(direction, new CTBusPeerData(timeslot));
      c.startStatus(direction, MediaEndpointCallback::EPT_OP_OK);
    });
  }
  bool stop(Direction direction) override {
    return later([direction](MediaEngineEndpointCallback& c) { c.stopStatus(direction, MediaEndpointCallback::EPT_OP_OK); });
  }
  bool sendPeerData(Direction, const CTBusPeerData&) override { return true; }

private:
  // The callback lives as long as an answer still owes it.
  bool later(std::function<void(MediaEngineEndpointCallback&)> answer) {
    CallbackPtr callback = m_pCallback;
    m_answers.answer([callback, answer] { answer(*callback); });
    return true;
  }

  CallbackPtr m_pCallback;
  unsigned long m_timeslot;
  HeldAnswers& m_answers;
};

// Endpoint n of a call transmits on time slot 100 + n; an identifier
// starting with "none" gets no endpoint.
class ManualEngine : public MediaEngineSendPeerDataImpl<CTBusPeerData> {
public:
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  MediaEngineEndpointNoT* newEngineEndpoint(const char*, unsigned int index, MediaEngineEndpointCallback* callback,
                                            MediaEndpointSpec* spec, const char* id) override {
    if (std::string(id).rfind("none", 0) == 0) {
      delete callback;
      delete spec;
      return nullptr;
    }
    return new ManualEndpoint(spec, id, callback, 100 + index, m_answers);
  }
  bool start() override { return true; }
  bool stop() override { return true; }
  bool kill() override { return true; }
  bool waitUntilDone() override { return true; }

  HeldAnswers m_answers;
};

}  // namespace MediaTaskTesting
