// The parties of a call for tests that run the real call engine: legs
// that note what they are told, out-leg engines whose legs' callbacks the
// test plays from its own thread, and a routing engine on its own task
// that answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/OverloadConnectionFailureType>
#include <quorvel/RoutingResult>

#include "CallEngineTestSupport.h"

namespace Quorvel::GW::Testing {

// What the fake legs and engines were asked, in order, from every thread.
class CallLog {
public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(entry);
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  std::size_t count(const std::string& entry) const {
    std::size_t n = 0;
    for (const auto& e : entries()) n += e == entry ? 1 : 0;
    return n;
  }
  bool waitFor(const std::string& entry, std::size_t times = 1) const {
    return eventually([&] { return count(entry) >= times; });
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

template <class Base>
class FakeLeg : public Base {
public:
  FakeLeg(CallLog& log, std::string who, const char* engineName)
      : m_log(log), m_strWho(std::move(who)), m_pEngineName(engineName) {}
  bool inviteAccepted(RingType) override { return note("inviteAccepted"); }
  bool inviteRejected(ConnectionFailureType failure) override {
    return note(std::string("inviteRejected ") + getConnFailTypeString(failure) +
                (isOverload(failure) ? " (overload)" : ""));
  }
  bool remoteConnected(Call::ConnectionType) override { return note("remoteConnected"); }
  bool remoteConnectionFailed(ConnectionFailureType failure) override {
    return note(std::string("remoteConnectionFailed ") + getConnFailTypeString(failure));
  }
  bool mediaAvailable() override { return note("mediaAvailable"); }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return note("sendInfoMsg"); }
  bool hangup() override { return note("hangup"); }
  const char* getEngineName() const override { return m_pEngineName; }

protected:
  bool note(const std::string& what) {
    m_log.add(m_strWho + ": " + what);
    return true;
  }

private:
  CallLog& m_log;
  std::string m_strWho;
  const char* m_pEngineName;
};

class FakeOutLegEngine;

// Owns its callback, as a plug-in's leg does: the callback goes with the leg.
class FakeOutLeg : public FakeLeg<OutCallLeg> {
public:
  FakeOutLeg(CallLog& log, std::string who, const char* engineName, FakeOutLegEngine& engine, std::size_t index)
      : FakeLeg<OutCallLeg>(log, std::move(who), engineName), m_engine(engine), m_uiIndex(index) {}
  ~FakeOutLeg() override;
  bool invite(const CallInfo&) override { return note("invite"); }

private:
  FakeOutLegEngine& m_engine;
  std::size_t m_uiIndex;
};

// An out-leg engine whose legs' callbacks the test plays from its own
// thread while the legs live.
class FakeOutLegEngine : public OutLegEngine {
public:
  FakeOutLegEngine(CallLog& log, std::string name, const char* engineName)
      : m_log(log), m_strName(std::move(name)), m_pEngineName(engineName) {}
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.emplace_back(callback);
    return new FakeOutLeg(m_log, m_strName, m_pEngineName, *this, m_callbacks.size() - 1);
  }
  // Plays a callback of the n-th leg obtained, unless that leg is gone.
  void play(std::size_t n, const std::function<void(CallOutInterface&)>& callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n < m_callbacks.size() && m_callbacks[n] != nullptr) callback(*m_callbacks[n]);
  }
  void legGone(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.at(n).reset();
  }

private:
  CallLog& m_log;
  std::string m_strName;
  const char* m_pEngineName;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<CallOutInterface>> m_callbacks;
};

inline FakeOutLeg::~FakeOutLeg() { m_engine.legGone(m_uiIndex); }

using OutEnginePtr = RoutedLegInfo::OutLegEnginePtr;

// A routing engine on its own task that answers each request with the next
// result of its script; an empty entry, or an empty script, answers a
// failure. One without rules answers that it has none.
class ScriptRouter : public RoutingEngine {
public:
  ScriptRouter() { m_task.startAndWaitRunning(); }
  ~ScriptRouter() override { shutdown(); }

  // Before the first request.
  void script(std::deque<std::optional<RoutingResult>> results) { m_results = std::move(results); }
  void withoutRules() { m_bWithoutRules = true; }
  RoutingEngineSession* getNewSession(const CallInfo&, const CallLegInfoVector&, RoutingEngineSessionCB* callback,
                                      const char*) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.emplace_back(callback);
    return new Session(*this, callback);
  }
  void addOutLegEngine(const char*, const CountedObjPtr<OutLegEngine, TSReferenceCount>&) override {}
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  // Before the call engine stops: the callbacks say goodbye through its queue.
  void shutdown() {
    m_task.stopAndWait();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks.clear();
  }

private:
  class Session : public RoutingEngineSession {
  public:
    Session(ScriptRouter& router, RoutingEngineSessionCB* callback) : m_router(router), m_pCallback(callback) {}
    bool getRoutingResult() override {
      // The request may run after the session is gone: it keeps what it needs.
      return m_router.m_task.enqueue(
          Quorvel::Testing::newMO([router = &m_router, callback = m_pCallback] { router->answer(*callback); }),
          "answer");
    }

  private:
    ScriptRouter& m_router;
    RoutingEngineSessionCB* m_pCallback;
  };

  // On the router's task.
  void answer(RoutingEngineSessionCB& callback) {
    std::optional<RoutingResult> next;
    if (!m_results.empty()) {
      next = std::move(m_results.front());
      m_results.pop_front();
    }
    if (m_bWithoutRules) {
      callback.getRoutingResultUnavailable();
    } else if (next) {
      callback.getRoutingResultSuccess(*next);
    } else {
      callback.getRoutingResultFailure();
    }
  }

  Quorvel::Testing::RunningReactorTask m_task{"script router"};
  std::deque<std::optional<RoutingResult>> m_results;
  bool m_bWithoutRules = false;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<RoutingEngineSessionCB>> m_callbacks;
};

}  // namespace Quorvel::GW::Testing
