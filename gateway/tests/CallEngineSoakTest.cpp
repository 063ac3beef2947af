// Thousands of calls through the real engine, each on a random plan: when
// each out leg answers, fails or hangs up, when the inbound side gives up,
// and now and then the engine stopped or killed with calls in progress.
// Every run must end with no active call, no leg left and pools no larger
// than the peak of concurrent calls; the sanitizers watch for leaks.
// QUORVEL_SOAK_SEED replays a failed seed; QUORVEL_SOAK_CALLS soaks longer
// than the test command's 3000 calls (each run draws a new seed).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>

#include "CallEngineTestSupport.h"
#include "CallSMTestSupport.h"
#include "GWCallSMImplBase.h"
#include "quorvel-testing/AgreeingCallLeg.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using namespace Quorvel::GW::Testing;

namespace {

using SoakClock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

// The network side of the calls: actions run at their time, in time order,
// on one thread. Actions left at destruction are dropped.
class Timeline {
public:
  Timeline() : m_thread([this] { run(); }) {}
  ~Timeline() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStop = true;
    }
    m_wakeUp.notify_all();
    m_thread.join();
  }

  void after(Micros delay, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_actions.emplace(SoakClock::now() + delay, std::move(action));
    m_wakeUp.notify_all();
  }
  // Bounded: false when actions are still left.
  bool waitIdle() {
    return eventually([this] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_actions.empty() && !m_bBusy;
    });
  }

private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
      if (m_actions.empty()) {
        m_wakeUp.wait(lock);
        continue;
      }
      const auto first = m_actions.begin();
      if (first->first > SoakClock::now()) {
        m_wakeUp.wait_until(lock, first->first);
        continue;
      }
      const std::function<void()> action = std::move(first->second);
      m_actions.erase(first);
      m_bBusy = true;
      lock.unlock();
      action();
      lock.lock();
      m_bBusy = false;
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wakeUp;
  std::multimap<SoakClock::time_point, std::function<void()>> m_actions;
  bool m_bStop = false;
  bool m_bBusy = false;
  std::thread m_thread;
};

// What one out leg does once invited, a step after each delay.
enum class OutLegPlay { Busy, NeverAnswers, FailsWhenAccepted, HangsUpRinging, Answers, AnswersThenHangsUp };

struct OutLegPlan {
  OutLegPlay play = OutLegPlay::Answers;
  std::vector<Micros> delays;
};

struct CallPlan {
  // In the order the call obtains its out legs; the later ones answer.
  std::vector<OutLegPlan> outLegs;
  Micros inboundGivesUpAfter{0};
};

// One call as its network interfaces see it. Its inbound proxy is made,
// used and destroyed on the timeline's thread, as a network interface
// does on its own.
class SoakCall {
public:
  explicit SoakCall(CallPlan plan) : m_plan(std::move(plan)) {}

  OutLegPlan nextOutLegPlan() {
    const unsigned n = m_uiNextOutLeg++;
    return n < m_plan.outLegs.size() ? m_plan.outLegs[n] : OutLegPlan{OutLegPlay::Answers, {Micros(0), Micros(0)}};
  }
  const CallPlan& plan() const { return m_plan; }

  void offer(CallEngineImplNoT& engine, InCallLeg* leg, const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pInProxy.reset(engine.getCall(leg, callId.c_str()));
    CallLegInfoImpl info;
    info.setParameter("sip.in.from", ParameterValue(callId.c_str()));
    if (m_pInProxy != nullptr) m_pInProxy->invite(info);
  }
  void inboundHangsUp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pInProxy != nullptr) m_pInProxy->remoteHungUp();
    m_pInProxy.reset();
  }
  // The inbound network interface lets the proxy go.
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pInProxy.reset();
  }

private:
  const CallPlan m_plan;
  std::atomic<unsigned> m_uiNextOutLeg{0};
  std::mutex m_mutex;
  std::unique_ptr<CallInInterface> m_pInProxy;
};

// The calls of one run by call id, and how many inbound legs live.
class SoakCalls {
public:
  void add(const std::string& callId, const std::shared_ptr<SoakCall>& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.emplace(callId, call);
  }
  std::shared_ptr<SoakCall> find(const std::string& callId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_calls.find(callId);
    return found == m_calls.end() ? nullptr : found->second;
  }
  // Released outside the table's lock: a release can end an inbound leg,
  // which counts itself under that lock.
  void releaseAll() {
    std::vector<std::shared_ptr<SoakCall>> calls;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& entry : m_calls) calls.push_back(entry.second);
    }
    for (const auto& call : calls) call->release();
  }

  void inLegMade() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_iLiveInLegs;
  }
  void inLegGone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_iLiveInLegs;
    m_inLegGone.notify_all();
  }
  int liveInLegs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iLiveInLegs;
  }
  // Bounded: false when as many legs still live.
  bool waitForFewerInLegs(int limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_inLegGone.wait_for(lock, kWaitBound, [&] { return m_iLiveInLegs < limit; });
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_inLegGone;
  int m_iLiveInLegs = 0;
  std::unordered_map<std::string, std::shared_ptr<SoakCall>> m_calls;
};

class SoakInLeg : public Quorvel::Testing::AgreeingCallLeg<InCallLeg> {
public:
  SoakInLeg(std::shared_ptr<SoakCall> call, Timeline& timeline, SoakCalls& calls)
      : m_pCall(std::move(call)), m_timeline(timeline), m_calls(calls) {
    m_calls.inLegMade();
  }
  // Its network interface hears that the leg is gone.
  ~SoakInLeg() override {
    m_timeline.after(Micros(0), [call = m_pCall] { call->release(); });
    m_calls.inLegGone();
  }

private:
  std::shared_ptr<SoakCall> m_pCall;
  Timeline& m_timeline;
  SoakCalls& m_calls;
};

// The callback of an out leg, gone with the leg.
class OutSide {
public:
  explicit OutSide(CallOutInterface* callback) : m_pCallback(callback) {}
  void play(const std::function<void(CallOutInterface&)>& step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pCallback != nullptr) step(*m_pCallback);
  }
  void gone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pCallback.reset();
  }

private:
  std::mutex m_mutex;
  std::unique_ptr<CallOutInterface> m_pCallback;
};

class SoakOutLeg : public OutCallLeg {
public:
  SoakOutLeg(CallOutInterface* callback, OutLegPlan plan, Timeline& timeline)
      : m_pSide(std::make_shared<OutSide>(callback)), m_plan(std::move(plan)), m_timeline(timeline) {}
  ~SoakOutLeg() override { m_pSide->gone(); }

  bool invite(const CallInfo&) override {
    using Step = std::function<void(CallOutInterface&)>;
    const Step accept = [](CallOutInterface& callback) { callback.inviteAccepted(RingType()); };
    const Step hangUp = [](CallOutInterface& callback) { callback.remoteHungUp(); };
    std::vector<Step> steps;
    switch (m_plan.play) {
      case OutLegPlay::Busy:
        steps = {[](CallOutInterface& callback) { callback.inviteRejected(ConnectionFailureType(BUSY_CONN_FAILURE)); }};
        break;
      case OutLegPlay::NeverAnswers: steps = {accept}; break;
      case OutLegPlay::FailsWhenAccepted:
        steps = {accept, [](CallOutInterface& callback) {
                   callback.remoteConnectionFailed(ConnectionFailureType(NO_ANSWER_CONN_FAILURE));
                 }};
        break;
      case OutLegPlay::HangsUpRinging: steps = {accept, hangUp}; break;
      case OutLegPlay::Answers:
      case OutLegPlay::AnswersThenHangsUp:
        steps = {accept, [](CallOutInterface& callback) { callback.remoteConnected(Call::ConnectionType()); }};
        if (m_plan.play == OutLegPlay::AnswersThenHangsUp) steps.push_back(hangUp);
        break;
    }
    Micros at(0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      at += i < m_plan.delays.size() ? m_plan.delays[i] : Micros(0);
      m_timeline.after(at, [side = m_pSide, step = steps[i]] { side->play(step); });
    }
    return true;
  }
  bool hangup() override { return true; }
  bool mediaAvailable() override { return true; }
  bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }

private:
  std::shared_ptr<OutSide> m_pSide;
  OutLegPlan m_plan;
  Timeline& m_timeline;
};

// Gives each leg the plan of the call it belongs to.
class SoakOutLegEngine : public OutLegEngine {
public:
  SoakOutLegEngine(SoakCalls& calls, Timeline& timeline) : m_calls(calls), m_timeline(timeline) {}
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char* callId) override {
    const std::shared_ptr<SoakCall> call = m_calls.find(callId);
    return new SoakOutLeg(callback, call != nullptr ? call->nextOutLegPlan() : OutLegPlan(), m_timeline);
  }

private:
  SoakCalls& m_calls;
  Timeline& m_timeline;
};

enum class RunEnd { AllCallsEnd, Stop, Kill };

class CallEngineSoak : public ::testing::Test {
protected:
  static constexpr int kCallsPerRun = 500;
  static constexpr int kConcurrentCalls = 100;

  CallEngineSoak() : m_capture("quorvel", ERROR), m_rng(seed()), m_iCalls(calls()) {}

  static int calls() {
    const char* given = std::getenv("QUORVEL_SOAK_CALLS");
    return given != nullptr ? std::max(1, std::atoi(given)) : 3000;
  }

  unsigned seed() {
    const char* given = std::getenv("QUORVEL_SOAK_SEED");
    m_uiSeed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device()();
    return m_uiSeed;
  }
  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
  Micros delay(int maxMicros) { return Micros(uniform(0, maxMicros)); }

  CallPlan randomPlan() {
    CallPlan plan;
    const int numOutLegs = uniform(1, 4);
    for (int i = 0; i < numOutLegs; ++i) {
      plan.outLegs.push_back({static_cast<OutLegPlay>(uniform(0, 5)), {delay(3000), delay(3000), delay(5000)}});
    }
    plan.inboundGivesUpAfter = delay(10000);
    return plan;
  }
  // Failures, empty results and rules of one to three legs, the second of
  // which may be a recording leg.
  std::deque<std::optional<RoutingResult>> randomScript(int size, const RoutedLegInfo::OutLegEnginePtr& sip,
                                                        const RoutedLegInfo::OutLegEnginePtr& pstn) {
    std::deque<std::optional<RoutingResult>> script;
    for (int i = 0; i < size; ++i) {
      const int draw = uniform(0, 99);
      if (draw < 8) {
        script.emplace_back();
        continue;
      }
      RoutingResult result;
      const int legs = draw < 12 ? 0 : draw < 85 ? 1 : draw < 95 ? 2 : 3;
      for (int leg = 0; leg < legs; ++leg) {
        result.getRoutedLegInfoVector().emplace_back(CallLegInfoImpl(), uniform(0, 1) == 0 ? sip : pstn,
                                                     leg == 1 && uniform(0, 1) == 0);
      }
      script.emplace_back(std::move(result));
    }
    return script;
  }

  // One engine's life: calls offered until the run ends as drawn.
  void run(int numCalls, RunEnd end) {
    SoakCalls calls;
    const RoutedLegInfo::OutLegEnginePtr sip(new SoakOutLegEngine(calls, m_timeline));
    const RoutedLegInfo::OutLegEnginePtr pstn(new SoakOutLegEngine(calls, m_timeline));
    auto* router = new ScriptRouter;
    const CallEngineImplNoT::RoutingEnginePtr routerOwner(router);
    router->script(randomScript(3 * numCalls, sip, pstn));
    CallEngineImpl<CallSM> engine(ManageableTaskImplBase::getDefaultConfiguration());
    engine.setRoutingEngine(routerOwner);
    Quorvel::Testing::StateWaiter waiter;
    Task::State current;
    engine.addTaskStateObserver(&waiter, current);
    ASSERT_TRUE(engine.start() && waiter.waitFor(Task::RUNNING_STATE));

    const int offered = end == RunEnd::AllCallsEnd ? numCalls : uniform(numCalls / 4, numCalls - 1);
    for (int i = 0; i < offered; ++i) {
      if (!calls.waitForFewerInLegs(kConcurrentCalls)) {
        ADD_FAILURE() << "calls do not end";
        break;
      }
      const auto call = std::make_shared<SoakCall>(randomPlan());
      const std::string callId = "soak-" + std::to_string(m_iOffered++);
      calls.add(callId, call);
      // The inbound side's proxies are used and destroyed on its own thread.
      auto* leg = new SoakInLeg(call, m_timeline, calls);
      m_timeline.after(Micros(0), [this, call, callId, &engine, leg] {
        call->offer(engine, leg, callId);
        m_timeline.after(call->plan().inboundGivesUpAfter, [call] { call->inboundHangsUp(); });
      });
    }
    switch (end) {
      case RunEnd::AllCallsEnd:
        EXPECT_TRUE(eventually([&] { return calls.liveInLegs() == 0 && engine.getNumActiveCalls() == 0; }))
            << calls.liveInLegs() << " inbound legs and " << engine.getNumActiveCalls() << " active calls left";
        engine.stop();
        break;
      case RunEnd::Stop: engine.stop(); break;
      case RunEnd::Kill: engine.kill(); break;
    }
    EXPECT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(engine));
    router->shutdown();
    EXPECT_TRUE(m_timeline.waitIdle());
    EXPECT_TRUE(calls.waitForFewerInLegs(1)) << calls.liveInLegs() << " inbound legs left";
    // Whatever is left goes before the engine.
    m_timeline.after(Micros(0), [&calls] { calls.releaseAll(); });
    EXPECT_TRUE(m_timeline.waitIdle());
    EXPECT_EQ(engine.getNumActiveCalls(), 0u);
    EXPECT_LE(engine.getNumCallSMMade(), engine.getMaxNumActiveCalls());
    EXPECT_LE(engine.getNumEstablishmentsMade(), engine.getMaxNumActiveCalls());
    engine.removeTaskStateObserver(&waiter);
  }

  Quorvel::Testing::LogCapture m_capture;
  unsigned m_uiSeed = 0;
  std::mt19937 m_rng;
  const int m_iCalls;
  int m_iOffered = 0;
  Timeline m_timeline;
};

TEST_F(CallEngineSoak, RandomCallsEndCleanly) {
  // Also for what the leak checker reports at exit.
  std::cout << "QUORVEL_SOAK_SEED=" << m_uiSeed << std::endl;
  SCOPED_TRACE(::testing::Message() << "QUORVEL_SOAK_SEED=" << m_uiSeed);
  while (m_iOffered < m_iCalls && !::testing::Test::HasFailure()) {
    const int draw = uniform(0, 3);
    const RunEnd end = draw < 2 ? RunEnd::AllCallsEnd : draw == 2 ? RunEnd::Stop : RunEnd::Kill;
    run(std::min(kCallsPerRun, m_iCalls - m_iOffered), end);
  }
  EXPECT_EQ(m_iOffered, m_iCalls);
  for (const auto& line : m_capture.messages()) ADD_FAILURE() << line;
}

}  // namespace
