// What the plug-in's tests share: stand-ins for the call engine and the
// media engine that record what the plug-in asks of them, a machine that
// records the events it is handed, and the plug-in started on a loopback
// port with its SIP stack, in a child process of the test (the stack's
// shutdown is one-way for a process).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <quorvel/CallInterface>
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/ManageableTask>
#include <quorvel/TaskStateObserver>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/MediaEngine>
#include <quorvel/RedirectRxEndpointSpec>

#include "InStateMachine.h"
#include "KvTimerThread.h"
#include "KvVoipGatewayNetIf.h"
#include "SilentCallIn.h"
#include "SipStackTestSupport.h"
#include "VoipMediaTestSupport.h"
#include "quorvel-testing/ChildProcess.h"
#include "quorvel-testing/LoopbackPort.h"
#include "quorvel-testing/StateWaiter.h"
#include "quorvel-testing/TaskCall.h"
#include "quorvel-testing/TempDir.h"

namespace Quorvel::Testing {

// A task without a thread: it reports each change to its observer at once,
// as the plug-in's task manager expects of its sub-tasks.
class IdleTask : public virtual ManageableTask {
public:
  bool start() override { return report(Task::RUNNING_STATE); }
  bool stop() override { return report(Task::STOPPED_STATE); }
  bool kill() override { return report(Task::STOPPED_STATE); }
  bool waitUntilDone() override { return true; }
  const char* getTaskName() const override { return "idle test task"; }
  Task::State getTaskState() const override { return m_state; }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& state) override {
    m_pObserver = observer;
    state = m_state;
    return true;
  }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver>) override {
    m_pObserver = nullptr;
    return true;
  }

private:
  bool report(Task::State state) {
    m_state = state;
    if (!m_pObserver.isNull()) m_pObserver->newTaskState(getTaskName(), state);
    return true;
  }

  std::atomic<Task::State> m_state{Task::STOPPED_STATE};
  LimitedObjPtr<TaskStateObserver> m_pObserver;
};

// The call engine's side of an outbound leg: records the rejections.
class RecordingCallOut : public CallOutInterface {
public:
  explicit RecordingCallOut(std::vector<ConnectionFailureEnum>& rejections) : m_rejections(rejections) {}
  bool redirectionRequested(const CallLegInfoVector&) override { return true; }
  bool inviteProceeding() override { return true; }
  bool inviteAccepted(RingType) override { return true; }
  bool inviteRejected(ConnectionFailureType failure) override {
    m_rejections.push_back(failure.getValue());
    return true;
  }
  bool remoteConnected(Call::ConnectionType) override { return true; }
  bool remoteConnectionFailed(ConnectionFailureType) override { return true; }
  bool transfer(const CallLegInfo&) override { return true; }
  bool remoteHungUp() override { return true; }
  bool mediaAvailable() override { return true; }
  bool receivedInfoMsg(const std::vector<Parameter>&) override { return true; }
  bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return true; }

private:
  std::vector<ConnectionFailureEnum>& m_rejections;
};

// Keeps every leg it is offered and answers with a call interface that
// does nothing; `refuse` makes it refuse the calls.
class RecordingCallEngine : public CallEngine, public IdleTask {
public:
  struct Offer {
    std::string callId;
    std::string engineName;
    InCallLeg* leg;
  };

  CallInInterface* getCall(InCallLeg* leg, const char* callId) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offers.push_back({callId, leg->getEngineName(), leg});
    m_legs.emplace_back(leg);
    if (refuse) return nullptr;
    return new SilentCallIn;
  }
  std::vector<Offer> offers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offers;
  }
  // As the engine does when its call ends: the leg goes.
  void dropLegs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_legs.clear();
  }

  bool refuse = false;

private:
  mutable std::mutex m_mutex;
  std::vector<Offer> m_offers;
  std::vector<std::unique_ptr<InCallLeg>> m_legs;
};

// Records how each endpoint was asked for and keeps its callback; makes
// no endpoint, or with `makeEndpoints` one that records what it is asked
// into `endpoints` and answers nothing (the test gives the capacity).
class RecordingMediaEngine : public MediaEngine, public IdleTask {
public:
  struct Request {
    std::string kind;     // "sndrecv", "forktx", "redirectrx"
    std::string target;   // the media identifier a fork or redirect names
    std::string id;
  };

  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
  MediaEndpoint* getEndpoint(MediaEndpointCallback* callback, const char*, const char* id,
                             MediaEndpointSpec* spec) override {
    Request request{"sndrecv", "", id};
    if (auto* fork = dynamic_cast<ForkTxEndpointSpec*>(spec)) request = {"forktx", fork->getTargetEptId(), id};
    if (auto* redirect = dynamic_cast<RedirectRxEndpointSpec*>(spec)) {
      request = {"redirectrx", redirect->getTargetEptId(), id};
    }
    delete spec;
    requests.push_back(request);
    callbacks.emplace_back(callback);
    return makeEndpoints ? new RecordingEndpoint(endpoints, static_cast<unsigned>(requests.size() - 1)) : nullptr;
  }

  std::vector<Request> requests;
  std::vector<std::unique_ptr<MediaEndpointCallback>> callbacks;
  bool makeEndpoints = false;
  RecordingEndpointFactory endpoints;
};

// The call thread's active outbound machine of the call, null when none;
// on that thread.
inline SipCallTask::OutSMPtr activeOutMachine(const SipCallTask& calls, const std::string& callId) {
  for (const auto& [uuid, machine] : calls.getActiveOutSMHash()) {
    if (!machine.isNull() && callId == machine->getCallId()) return machine;
  }
  return {};
}

// A machine that keeps a copy of every event it is handed.
template <class Machine>
class RecordingMachine : public Machine {
public:
  bool processEvent(const VoipEvent& event) override {
    events.emplace_back(event.clone());
    return Machine::processEvent(event);
  }
  std::vector<std::unique_ptr<VoipEvent>> events;
};
using RecordingInMachine = RecordingMachine<InStateMachine>;

// The plug-in's configuration on the loopback UDP port with T1 scaled
// down (25 ms unless told), its media engine the stub module, one call
// thread unless `extra` names more (so a test reaches every call on one
// thread). A stop waits for a refusal's ACK up to Timer H, not the shipped
// 2 s: a loaded machine may take longer to send it.
inline TSHandle<ROConfiguration> runConfig(const TempDir& dir, unsigned port, const std::string& extra = "",
                                           unsigned t1 = 25) {
  // The stack remembers an answered request for 64 ticks: with the tick at
  // 4 T1 a slowed peer's repeat is still within 64 T1 of its first send.
  KvTimerThread::sSetTickMilliseconds(4 * t1);
  return SipStackTest::configFromFile(dir, "quorvel.sip.mediaLibName = " QUORVEL_STUB_SIP_MEDIA "\n"
                                           "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" +
                                               std::to_string(port) +
                                               "/udp\n"
                                               "quorvel.sip.TimerT1 = " + std::to_string(t1) + "\n"
                                               "quorvel.sip.TimerT2 = " + std::to_string(std::max(t1, 400U)) + "\n"
                                               "quorvel.sip.stopAckWaitMs = 600000\n" +
                                               (extra.find("quorvel.sip.callThreads") == std::string::npos
                                                    ? "quorvel.sip.callThreads = 1\n"
                                                    : "") +
                                               extra);
}

// The plug-in on a free loopback UDP port (runConfig); started by start().
class NetIfRun {
public:
  // With the recording engine instead of the stub module when `engine`.
  explicit NetIfRun(RecordingMediaEngine* engine = nullptr, const std::string& extra = "", unsigned t1 = 25)
      : m_uiPort(freeLoopbackPort()) {
    config = runConfig(m_dir, m_uiPort, extra, t1);
    netIf.reset(new KvVoipGatewayNetIf);
    if (engine != nullptr) netIf->setMediaEngine(DynLibObjPtr<MediaEngine>(engine, DynLibObjPtr<MediaEngine>::DllPtr()));
    EXPECT_TRUE(netIf->configure(config));
    netIf->setCallEngine(&callEngine);
    Task::State current = Task::STOPPED_STATE;
    EXPECT_TRUE(netIf->addTaskStateObserver(&m_states, current));
  }
  // Machines still in their call would hold a stop: a kill ends it.
  ~NetIfRun() {
    if (netIf->getTaskState() != Task::STOPPED_STATE) {
      netIf->kill();
      EXPECT_TRUE(reaches(Task::STOPPED_STATE));
    }
    netIf->waitUntilDone();
    netIf->removeTaskStateObserver(&m_states);
    callEngine.dropLegs();
  }
  NetIfRun(const NetIfRun&) = delete;
  NetIfRun& operator=(const NetIfRun&) = delete;

  bool start() { return netIf->start() && reaches(Task::RUNNING_STATE); }
  // Waits, bounded, until the interface has entered the state (told by the
  // interface itself, so no poll of its state).
  bool reaches(Task::State state) { return m_states.waitFor(state); }
  // Runs the body on the call thread (the first, where runConfig's calls
  // all live) and waits for it.
  void onTask(const std::function<void()>& body) { ASSERT_TRUE(runOn(calls(), body)); }
  SipCallTask& calls() { return netIf->getCallTask(0); }
  unsigned port() const { return m_uiPort; }

  TSHandle<ROConfiguration> config;
  RecordingCallEngine callEngine;
  std::unique_ptr<KvVoipGatewayNetIf> netIf;

private:
  TempDir m_dir;
  unsigned m_uiPort;
  StateWaiter m_states;
};

// Runs the body in a child process of the test; the child's failures fail
// the test, with what it printed.
inline void inChild(const std::function<void()>& body) {
  const ChildResult result = runInChild([&] {
    // The stack's DEBUG lines would flood the child's output.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    body();
    std::fflush(nullptr);
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
}

}  // namespace Quorvel::Testing
