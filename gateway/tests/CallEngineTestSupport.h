// What the call engine's tests share: a call machine that records the
// events it is given, recording legs, and an engine over the recording
// machines that runs on its own thread. Every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/UUID>

#include "GWCallEngineImpl.h"
#include "GWCallOutProxyFactory.h"
#include "TaskTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

namespace Quorvel::GW::Testing {

using Quorvel::Testing::Gate;
using Quorvel::Testing::kWaitBound;

// Waits until the condition holds; false past the bound.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What the recording machines saw, per call identifier; shared by the
// engine thread and the test.
class CallJournal {
public:
  void record(const std::string& callId, const std::string& entry,
              const Fallible<CallSMProxyData>& destination = Fallible<CallSMProxyData>()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries[callId].push_back(entry);
    m_destinations[callId].push_back(destination);
  }
  // The proxy data each entry came with (invalid for none).
  std::vector<Fallible<CallSMProxyData>> destinations(const std::string& callId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_destinations.find(callId);
    return found == m_destinations.end() ? std::vector<Fallible<CallSMProxyData>>() : found->second;
  }
  std::vector<std::string> entries(const std::string& callId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(callId);
    return found == m_entries.end() ? std::vector<std::string>() : found->second;
  }
  std::size_t numCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
  }
  // Calls whose machine refuses to initialise.
  void failInitialize(const std::string& callId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failing.push_back(callId);
  }
  bool initializeFails(const std::string& callId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& failing : m_failing) {
      if (failing == callId) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_destinations.clear();
    m_failing.clear();
  }

  static CallJournal& instance() {
    static CallJournal journal;
    return journal;
  }

private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<std::string>> m_entries;
  std::map<std::string, std::vector<Fallible<CallSMProxyData>>> m_destinations;
  std::vector<std::string> m_failing;
};

// One line per event: its type name, then what its record carries.
std::string describe(const CallEngineEvent& event);

// Stands in for the per-call machine: records every event and every
// operation the engine calls in the journal, under its call identifier.
class RecordingCallSM : public CallSMInterface {
public:
  RecordingCallSM() : m_strName("SM" + std::string(UUID())) {}

  bool processTimeout(const ACE_Time_Value& /*time*/, const TimeoutData* /*data*/) override { return true; }
  bool initialize(const char* callId, InCallLeg* inLeg, const CallSMProxyData& /*inLegProxyData*/,
                  CallEngineImplNoT* /*engine*/, TimerScheduler* /*scheduler*/,
                  ObjectPool<EstablishOutLegSM>* /*establishPool*/, RoutingSessionFactory* routingSessionFactory,
                  CallOutProxyFactory* callOutProxyFactory, ROConfiguration* /*config*/) override {
    if (CallJournal::instance().initializeFails(callId)) return false;
    m_strCallId = callId;
    m_pInLeg.reset(inLeg);
    m_pRoutingSessionFactory = routingSessionFactory;
    m_pCallOutProxyFactory = callOutProxyFactory;
    CallJournal::instance().record(m_strCallId, "initialize " + m_strName);
    return true;
  }
  void setStartTime(const ACE_Time_Value& time) override { m_startTime = time; }
  const ACE_Time_Value& getStartTime() const override { return m_startTime; }
  CallOutInterface* newCallOutProxy(const CallSMProxyData& /*establishProxyData*/,
                                    CallSMProxyData& /*outProxyData*/) override {
    return nullptr;
  }
  RoutingEngineSession* newRoutingSession(const CallSMProxyData& /*establishProxyData*/,
                                          const CallInfo& /*callInfo*/, const CallLegInfoVector& /*inLegs*/,
                                          CallSMProxyData& /*outProxyData*/) override {
    return nullptr;
  }
  // As the per-call machine does: the proxy leaves its container.
  void disableProxy(CallSMProxyData& proxyData) override {
    proxyData.getObjContainer()->releaseObject(proxyData.getProxyID());
    proxyData.setProxyActive(false);
    CallJournal::instance().record(m_strCallId, "disableProxy", proxyData);
  }
  void establishProxyDisabled(const CallSMProxyData& /*proxyData*/) override {}
  const char* getName() const override { return m_strName.c_str(); }
  const char* getCallId() const override { return m_strCallId.c_str(); }
  void stop() override {
    CallJournal::instance().record(m_strCallId, "stop");
    m_pInLeg.reset();
    m_strCallId.clear();
  }
  bool processEvent(const CallEngineEvent& event) override {
    const auto* withProxyData = dynamic_cast<const ProxyDataCallEngineEvent*>(&event);
    CallJournal::instance().record(m_strCallId, describe(event),
                                   withProxyData != nullptr ? withProxyData->getProxyData() : Fallible<CallSMProxyData>());
    return true;
  }

  // What the engine gave the call, for the tests that act as the machine.
  RoutingSessionFactory& getRoutingSessionFactory() const { return *m_pRoutingSessionFactory; }
  CallOutProxyFactory& getCallOutProxyFactory() const { return *m_pCallOutProxyFactory; }

private:
  std::string m_strName;
  std::string m_strCallId;
  std::unique_ptr<InCallLeg> m_pInLeg;
  ACE_Time_Value m_startTime;
  RoutingSessionFactory* m_pRoutingSessionFactory = nullptr;
  CallOutProxyFactory* m_pCallOutProxyFactory = nullptr;
};

// Records the calls the engine or a wrapper makes on it, with their
// arguments, and counts its destruction.
template <class Base>
class RecordingLeg : public Base {
public:
  explicit RecordingLeg(std::vector<std::string>* calls = nullptr, std::atomic<int>* deletions = nullptr)
      : m_pCalls(calls), m_pDeletions(deletions) {}
  ~RecordingLeg() override {
    if (m_pDeletions != nullptr) ++*m_pDeletions;
  }

  bool inviteAccepted(RingType ringType) override { return record("inviteAccepted", ringType); }
  bool inviteRejected(ConnectionFailureType failure) override { return record("inviteRejected", failure.getValue()); }
  bool remoteConnected(Call::ConnectionType type) override { return record("remoteConnected", type); }
  bool remoteConnectionFailed(ConnectionFailureType failure) override {
    return record("remoteConnectionFailed", failure.getValue());
  }
  bool mediaAvailable() override { return record("mediaAvailable"); }
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override {
    return record("sendInfoMsg", static_cast<int>(parameters.size()));
  }
  bool hangup() override { return record("hangup"); }
  bool transferAccepted(RingType ringType) override { return record("transferAccepted", ringType); }
  bool transferFailure(ConnectionFailureType failure) override { return record("transferFailure", failure.getValue()); }
  bool transferSuccess() override { return record("transferSuccess"); }

private:
  bool record(const char* operation, int argument) {
    return record((std::string(operation) + "(" + std::to_string(argument) + ")").c_str());
  }
  bool record(const char* call) {
    if (m_pCalls != nullptr) m_pCalls->push_back(call);
    return true;
  }

  std::vector<std::string>* m_pCalls;
  std::atomic<int>* m_pDeletions;
};

using RecordingInLeg = RecordingLeg<InCallLeg>;

class RecordingOutLeg : public RecordingLeg<OutCallLeg> {
public:
  using RecordingLeg<OutCallLeg>::RecordingLeg;
  bool invite(const CallInfo& /*callInfo*/) override { return true; }
};

// The engine of recording machines; a test may look at its thread's
// container and identifier generator.
class TestCallEngine : public CallEngineImpl<RecordingCallSM> {
public:
  using CallEngineImpl<RecordingCallSM>::CallEngineImpl;
  using CallEngineImpl<RecordingCallSM>::getThreadProxyData;
};

// A leg information with one parameter set.
inline CallLegInfoImpl legInfo(const char* name, const char* value) {
  CallLegInfoImpl info;
  info.setParameter(name, ParameterValue(value));
  return info;
}

// A started engine over recording machines, with an adjustable clock. Its
// log capture on "quorvel.gw" is attached before the engine's threads run
// and detached after they have ended: attached while they log, it would
// race with them.
class CallEngineFixture {
public:
  explicit CallEngineFixture(LogLevel captureLevel = TRACE)
      : m_capture("quorvel.gw", captureLevel),
        m_engine(ManageableTaskImplBase::getDefaultConfiguration(), [this] {
          const long long usec = m_llClockUsec;
          return ACE_Time_Value(static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000));
        }) {
    CallJournal::instance().clear();
    Task::State current;
    m_engine.addTaskStateObserver(&m_waiter, current);
  }
  ~CallEngineFixture() {
    if (m_engine.getTaskState() != Task::STOPPED_STATE) {
      m_engine.stop();
      Quorvel::Testing::waitUntilDoneWithinBound(m_engine);
    }
    m_engine.removeTaskStateObserver(&m_waiter);
  }

  bool start() { return m_engine.start() && m_waiter.waitFor(Task::RUNNING_STATE); }
  void setClock(long long seconds, long long microseconds = 0) { m_llClockUsec = seconds * 1000000 + microseconds; }

  // Runs the function on the engine thread and waits for it.
  void onEngineThread(std::function<void()> body) {
    Gate done;
    m_engine.enqueue(Quorvel::Testing::newMO([&] {
                       body();
                       done.open();
                     }),
                     "test");
    done.wait();
  }
  // Waits until every request posted so far has run.
  void drain() {
    onEngineThread([] {});
  }
  // The name of the machine that runs the call.
  std::string callSMName(const std::string& callId) {
    const auto entries = CallJournal::instance().entries(callId);
    return entries.empty() ? std::string() : entries.front().substr(std::string("initialize ").size());
  }

  TestCallEngine& engine() { return m_engine; }
  Quorvel::Testing::LogCapture& capture() { return m_capture; }
  // Engine thread: the recording machine of the call.
  RecordingCallSM& callSM(const std::string& callId) {
    return dynamic_cast<RecordingCallSM&>(*m_engine.findCall(callSMName(callId).c_str()));
  }

protected:
  Quorvel::Testing::LogCapture m_capture;
  // The injected clock, in microseconds.
  std::atomic<long long> m_llClockUsec{1000000000LL};
  TestCallEngine m_engine;
  Quorvel::Testing::StateWaiter m_waiter;
};

}  // namespace Quorvel::GW::Testing
