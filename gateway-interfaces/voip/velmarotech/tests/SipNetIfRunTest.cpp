// The plug-in started with its SIP stack on the loopback address, each test
// in a child process: its start, stop and kill, its pools and call tables,
// and new calls from the stack. Several suites (a ctest entry each) keep each
// entry short on a loaded machine.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallEngineSimulator>
#include <quorvel/QueueWaitPolicy>

#include "InSipLegInterfaceProxy.h"
#include "KvSipGatewayNetIf.h"
#include "KvSipCallTestSupport.h"
#include "KvSipReferMessage.h"
#include "KvSipServerTransaction.h"
#include "KvUDPIDispatcher.h"
#include "NewSipCallInterface.h"
#include "RtpCallbackProxy.h"
#include "SipNetIfTestSupport.h"
#include "SipTestMessages.h"
#include "VoipInCallLegProxy.h"
#include "quorvel-testing/CapturingAppender.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define SIPNETIF_LEAK_CHECK 1
#endif
#endif

namespace Quorvel::Testing {
namespace {

// Leaves what is allocated in its scope out of the leak check.
#ifdef SIPNETIF_LEAK_CHECK
using LeakCheckOff = __lsan::ScopedDisabler;
#else
struct LeakCheckOff {};
#endif

// The position of the first message that holds the text; -1 when none.
long positionOf(const std::vector<std::string>& messages, const std::string& text) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].find(text) != std::string::npos) return static_cast<long>(i);
  }
  return -1;
}

long countOf(const std::vector<std::string>& messages, const std::string& text) {
  return std::count_if(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// Acquires an inbound machine for the call on its call thread as a stack
// adapter would, under a fresh identifier of the adapters' container;
// gives the identifier.
unsigned acquireIn(NetIfRun& run, const std::string& callId) {
  SipCallTask& calls = run.netIf->callTaskFor(callId);
  const unsigned id = calls.getKvThreadSafeIDGenerator().getID();
  EXPECT_TRUE(runOn(calls, [&] {
    EXPECT_EQ(MOCALL_SUCCESS, calls.acquireInStateMachine(calls.getKvObjectContainer(), id, callId));
  }));
  return id;
}

// The active machine of the call; its count stays its call thread's.
InStateMachine* activeIn(NetIfRun& run, const std::string& callId) {
  InStateMachine* found = nullptr;
  EXPECT_TRUE(runOn(run.netIf->callTaskFor(callId), [&] {
    for (const auto& [uuid, machine] : run.netIf->callTaskFor(callId).getActiveInSMHash()) {
      if (callId == machine->getCallId()) found = machine.get();
    }
  }));
  return found;
}

// Ends the call's machine on its call thread, as its call's end would.
void killIn(NetIfRun& run, const std::string& callId) {
  InStateMachine* machine = activeIn(run, callId);
  ASSERT_NE(nullptr, machine);
  EXPECT_TRUE(runOn(run.netIf->callTaskFor(callId), [&] { machine->kill(); }));
}

// The index of the call thread the call lives on.
unsigned callThreadOf(KvVoipGatewayNetIf& netIf, const std::string& callId) {
  for (unsigned index = 0; index < netIf.getNumCallTasks(); ++index) {
    if (&netIf.getCallTask(index) == &netIf.callTaskFor(callId)) return index;
  }
  ADD_FAILURE() << callId << " has no call thread";
  return 0;
}

TEST(SipNetIfRun, AStopWithNoMachineStopsTheSubTasksThenTheStack) {
  inChild([] {
    NetIfRun run;
    ASSERT_TRUE(run.start());
    EXPECT_FALSE(run.netIf->setMediaEngine(run.netIf->getMediaEngine()));
    LogCapture log("quorvel", DEBUG);
    run.netIf->stop();
    ASSERT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
    const auto messages = log.messages();
    const long allStopped = positionOf(messages, "All active state machines are already stopped.");
    const long shutdown = positionOf(messages, "Performing SIP stack shutdown");
    ASSERT_GE(allStopped, 0);
    // The two sub-tasks stop between the two.
    std::vector<long> subTaskStops;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].rfind("Stopping task ", 0) == 0) subTaskStops.push_back(static_cast<long>(i));
    }
    ASSERT_EQ(2U, subTaskStops.size());
    EXPECT_GT(subTaskStops.front(), allStopped);
    EXPECT_GT(shutdown, subTaskStops.back());
  });
}

TEST(SipNetIfRun, AStopCompletesOnlyWhenTheLastActiveMachineIsOutOfService) {
  inChild([] {
    NetIfRun run;
    ASSERT_TRUE(run.start());
    for (const char* callId : {"call-1", "call-2", "call-3"}) acquireIn(run, callId);
    LogCapture log("quorvel.voip.KvVoipGatewayNetIf", DEBUG);
    run.netIf->stop();
    ASSERT_TRUE(log.waitFor(DEBUG, "3 active in state machine(s)"));
    // Each machine ends its call; the stop waits for the third.
    for (const char* callId : {"call-1", "call-2"}) killIn(run, callId);
    EXPECT_EQ(Task::STOPPING_STATE, run.netIf->getTaskState());
    // A second stop tells the machines again and completes nothing.
    run.netIf->stop();
    // Besides the two stops, each killed machine's binding to its stack
    // adapter is given back at its call's end and that release reports the
    // count too (the pool cannot take the machine yet).
    ASSERT_TRUE(log.waitForCount(DEBUG, "3 active in state machine(s)", 4));
    run.onTask([] {});
    EXPECT_EQ(2, countOf(log.messages(), "Pool did NOT take back InStateMachine"));
    EXPECT_EQ(4, countOf(log.messages(), "3 active in state machine(s)"));
    EXPECT_EQ(Task::STOPPING_STATE, run.netIf->getTaskState());
    EXPECT_EQ(-1, positionOf(log.messages(), "stop is completed"));
    killIn(run, "call-3");
    ASSERT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
    const auto messages = log.messages();
    EXPECT_EQ(3, countOf(messages, " is out-of-service. There are "));
    const long completed = positionOf(messages, "All Voip State Machine are out-of-service, stop is completed");
    EXPECT_GT(completed, positionOf(messages, "State machine call-3 is out-of-service. There are 3 OOS state machines"));
    EXPECT_GT(positionOf(messages, "Performing SIP stack shutdown"), completed);
  });
}

// With several call threads, a stop completes once the machines of every
// thread are out of service, whichever thread's last machine goes last.
TEST(SipNetIfRun, AStopWaitsForTheMachinesOfEveryCallThread) {
  inChild([] {
    NetIfRun run(nullptr, "quorvel.sip.callThreads = 3\n");
    ASSERT_EQ(3U, run.netIf->getNumCallTasks());
    ASSERT_TRUE(run.start());
    // The first call identifiers that land on each thread, in thread order.
    std::vector<std::string> callIds(3);
    for (unsigned i = 0; std::any_of(callIds.begin(), callIds.end(), [](const auto& id) { return id.empty(); }); ++i) {
      std::string& slot = callIds[callThreadOf(*run.netIf, "call-" + std::to_string(i))];
      if (slot.empty()) slot = "call-" + std::to_string(i);
    }
    for (const std::string& callId : callIds) acquireIn(run, callId);
    LogCapture log("quorvel.voip.KvVoipGatewayNetIf", DEBUG);
    run.netIf->stop();
    ASSERT_TRUE(run.reaches(Task::STOPPING_STATE));
    // Each thread tells its one machine to stop.
    ASSERT_TRUE(log.waitForCount(DEBUG, "1 active in state machine(s)", 3));
    // Two threads turn quiet; the interface has heard of both (each told
    // it before its kill returned) and still waits for the third.
    killIn(run, callIds[2]);
    killIn(run, callIds[0]);
    ASSERT_TRUE(runOn(*run.netIf, [] {}));
    EXPECT_EQ(Task::STOPPING_STATE, run.netIf->getTaskState());
    EXPECT_EQ(0, countOf(log.messages(), "stop is completed"));
    killIn(run, callIds[1]);
    ASSERT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
    EXPECT_TRUE(log.contains(DEBUG, "All Voip State Machine are out-of-service, stop is completed"));
  });
}

// The stack's UDP input runs on as many lanes as configured, or half as
// many as the call threads: requests of many calls start no more. A single
// lane is the socket's own thread: no lane starts.
void expectInputLanes(const std::string& config, unsigned lanes) {
  inChild([&] {
    NetIfRun run(nullptr, config);
    ASSERT_TRUE(run.start());
    KvSipLlTest::PlainSocket peer(SOCK_DGRAM);
    for (int call = 0; call < 24; ++call) {
      const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-l" +
                              std::to_string(call) + "\r\nMax-Forwards: 70\r\n";
      peer.sendTo(run.port(), KvSipLlTest::requestText("OPTIONS", "sip:gw@127.0.0.1", via,
                                                       "lane-call-" + std::to_string(call)));
      const std::string answer = peer.receive();
      ASSERT_EQ(0U, answer.rfind("SIP/2.0 ", 0)) << answer;
    }
    EXPECT_EQ(lanes, KvUDPIDispatcher::getInstance()->getStartedLaneCount());
  });
}

TEST(SipNetIfRun, ReceivedDatagramsRunOnTheConfiguredInputThreads) {
  expectInputLanes("quorvel.sip.udpInputThreads = 2\n", 2);
}

// Call threads and the input lanes they give, each case in a child of its own.
class SipNetIfInputThreads : public ::testing::TestWithParam<std::pair<unsigned, unsigned>> {};

TEST_P(SipNetIfInputThreads, ReceivedDatagramsRunOnHalfAsManyInputThreadsAsCallThreads) {
  const auto [callThreads, lanes] = GetParam();
  expectInputLanes("quorvel.sip.callThreads = " + std::to_string(callThreads) + "\n", lanes);
}

INSTANTIATE_TEST_SUITE_P(RoundedUp, SipNetIfInputThreads,
                         ::testing::Values(std::pair{4U, 2U}, std::pair{3U, 2U}, std::pair{2U, 0U}, std::pair{1U, 0U}));

TEST(SipNetIfRun, AKillTellsTheMachinesToStopAndStillEndsTheStack) {
  inChild([] {
    NetIfRun run;
    ASSERT_TRUE(run.start());
    acquireIn(run, "call-1");
    LogCapture log("quorvel.voip.KvVoipGatewayNetIf", DEBUG);
    run.netIf->kill();
    ASSERT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
    EXPECT_TRUE(log.contains(DEBUG, "1 active in state machine(s)"));
    EXPECT_TRUE(log.contains(DEBUG, "Performing SIP stack shutdown"));
  });
}

TEST(SipNetIfRun, AnIdleInterfaceInAProcessWhoseStackHasRunRefusesToStart) {
  inChild([] {
    {
      NetIfRun first;
      ASSERT_TRUE(first.start());
    }
    NetIfRun second;
    LogCapture log("quorvel.voip.KvVoipGatewayNetIf", ERROR);
    EXPECT_TRUE(second.netIf->start());
    EXPECT_TRUE(log.waitFor(ERROR, "the SIP stack has already run in this process: a second start is refused"));
    ASSERT_TRUE(second.reaches(Task::STOPPED_STATE));
    second.netIf->waitUntilDone();
  });
}

// The three holds of an inbound machine, released in every order: the
// call engine's leg, a media callback and the stack adapter.
TEST(SipNetIfRunLegs, AMachineGoesBackToItsPoolOnlyAtTheLastOfItsReleases) {
  inChild([] {
    auto* engine = new RecordingMediaEngine;
    NetIfRun run(engine);
    ASSERT_TRUE(run.start());
    std::array<int, 3> order = {0, 1, 2};
    const InStateMachine* first = nullptr;
    std::string firstUuid;
    do {
      const std::string callId = "call-" + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
      SCOPED_TRACE(callId);
      const unsigned adapterId = acquireIn(run, callId);
      InStateMachine* machine = activeIn(run, callId);
      ASSERT_NE(nullptr, machine);
      if (first == nullptr) {
        first = machine;
        firstUuid = machine->getUUID();
      }
      // Reused: the same object under the same table key.
      EXPECT_EQ(first, machine);
      EXPECT_EQ(firstUuid, machine->getUUID());
      run.onTask([&] {
        EXPECT_EQ(nullptr, run.calls().getEndpoint(callId.c_str(), 0, machine, Media::SENDRECV_MODE, false));
      });
      LogCapture log("quorvel.voip.KvVoipGatewayNetIf", DEBUG);
      for (int release : order) {
        if (release == 0) run.callEngine.dropLegs();
        if (release == 1) engine->callbacks.clear();
        if (release == 2) {
          run.onTask([&] { run.calls().releaseStateMachine(run.calls().getKvObjectContainer(), adapterId); });
          run.calls().getKvThreadSafeIDGenerator().takeBack(adapterId);
        }
        run.onTask([] {});
      }
      const auto messages = log.messages();
      EXPECT_EQ(2, countOf(messages, "Pool did NOT take back InStateMachine (" + callId + ")"));
      EXPECT_EQ(1, countOf(messages, "Pool took back an InStateMachine (" + callId + ")"));
      EXPECT_GT(positionOf(messages, "Pool took back an InStateMachine"),
                positionOf(messages, "Pool did NOT take back InStateMachine"));
      // Still in INITIAL at its release: killed, then pooled.
      EXPECT_TRUE(log.contains(WARN, "Trying to release an inStateMachine that is not in a final state (" + callId + ")"));
      run.onTask([&] {
        EXPECT_TRUE(run.calls().getActiveInSMHash().empty());
        EXPECT_EQ(nullptr, run.calls().findCallData(callId));
        EXPECT_EQ(1U, run.calls().getInSMPool().getNumIdleObject());
        EXPECT_EQ(0U, run.calls().outOfService());
      });
    } while (std::next_permutation(order.begin(), order.end()));
  });
}

TEST(SipNetIfRunLegs, BothLegsOfACallShareOneRecordThatNamesTheirEndpoints) {
  inChild([] {
    auto* engine = new RecordingMediaEngine;
    NetIfRun run(engine);
    ASSERT_TRUE(run.start());
    acquireIn(run, "call-x");
    std::vector<ConnectionFailureEnum> rejections;
    auto& outSlot = run.calls().getOutSMPool().getProxyDataAt(SipCallTask::OUT_CALL_LEG_PROXIES);
    run.onTask([&] {
      EXPECT_EQ(MOCALL_SUCCESS, run.calls().acquireOutStateMachine(outSlot, outSlot.getIDGenerator().getID(),
                                                                  new RecordingCallOut(rejections), "call-x"));
    });
    EXPECT_TRUE(rejections.empty());
    run.onTask([&] {
      const SipCallTask::CallData* call = run.calls().findCallData("call-x");
      ASSERT_NE(nullptr, call);
      EXPECT_EQ(2U, call->m_uiNumSM);
      ASSERT_EQ(1U, run.calls().getActiveOutSMHash().size());
      const VoipStateMachineNoT* in = run.calls().getActiveInSMHash().begin()->second.get();
      const VoipStateMachineNoT* out = run.calls().getActiveOutSMHash().begin()->second.get();
      struct Ask {
        const VoipStateMachineNoT* machine;
        Media::StreamMode mode;
        bool redirect;
        const char* kind;
        bool joinsCall;    // made under the call's media identifier
        bool namesCall;    // its spec names the call's media identifier
      };
      const Ask asks[] = {
          {in, Media::SENDONLY_MODE, false, "forktx", false, true},
          {out, Media::RECVONLY_MODE, true, "redirectrx", false, true},
          {out, Media::SENDRECV_MODE, false, "sndrecv", true, false},
          {in, Media::SENDRECV_MODE, false, "sndrecv", false, false},
          {in, Media::INACTIVE_MODE, false, "sndrecv", false, false},
          {in, Media::SENDONLY_MODE, true, "redirectrx", false, true},
      };
      for (const Ask& ask : asks) run.calls().getEndpoint("call-x", 0, ask.machine, ask.mode, ask.redirect);
      const std::string eptId = call->m_strEptId;
      ASSERT_FALSE(eptId.empty());
      ASSERT_EQ(std::size(asks), engine->requests.size());
      std::set<std::string> ids;
      for (std::size_t i = 0; i < std::size(asks); ++i) {
        SCOPED_TRACE(i);
        const auto& request = engine->requests[i];
        EXPECT_EQ(asks[i].kind, request.kind);
        EXPECT_EQ(asks[i].joinsCall, request.id == eptId);
        EXPECT_EQ(asks[i].namesCall ? eptId : std::string(), request.target);
        ids.insert(request.id);
      }
      EXPECT_EQ(std::size(asks), ids.size());
    });
  });
}

TEST(SipNetIfRunLegs, AnOutLegAskedOfAnInterfaceThatDoesNotRunIsRefused) {
  {
    NetIfRun run;
    std::vector<ConnectionFailureEnum> rejections;
    auto& outSlot = run.calls().getOutSMPool().getProxyDataAt(SipCallTask::OUT_CALL_LEG_PROXIES);
    // Not RUNNING: the task is not started yet.
    run.calls().acquireOutStateMachine(outSlot, 0, new RecordingCallOut(rejections), "call-y");
    EXPECT_EQ(std::vector<ConnectionFailureEnum>{SERVER_SHUTTING_DOWN_CONN_FAILURE}, rejections);
    EXPECT_TRUE(run.calls().getActiveOutSMHash().empty());
  }
}

// The exported wrapper runs its interface: start, observers, stop.
TEST(SipNetIfRun, TheWrapperStartsAndStopsItsInterface) {
  inChild([] {
    TempDir dir;
    KvSipGatewayNetIf wrapper;
    ASSERT_TRUE(wrapper.configure(runConfig(dir, freeLoopbackPort())));
    RecordingCallEngine callEngine;
    wrapper.setCallEngine(&callEngine);
    StateWaiter recorder;
    Task::State current = Task::RUNNING_STATE;
    ASSERT_TRUE(wrapper.addTaskStateObserver(&recorder, current));
    EXPECT_EQ(Task::STOPPED_STATE, current);
    ASSERT_TRUE(wrapper.start());
    ASSERT_TRUE(recorder.waitFor(Task::RUNNING_STATE));
    EXPECT_FALSE(wrapper.setMediaEngine(DynLibObjPtr<MediaEngine>()));
    EXPECT_TRUE(wrapper.stop());
    ASSERT_TRUE(recorder.waitFor(Task::STOPPED_STATE));
    EXPECT_TRUE(wrapper.waitUntilDone());
    EXPECT_TRUE(wrapper.removeTaskStateObserver(&recorder));
    EXPECT_FALSE(wrapper.removeTaskStateObserver(&recorder));
    EXPECT_EQ((std::vector<Task::State>{Task::STARTING_STATE, Task::RUNNING_STATE, Task::STOPPING_STATE,
                                        Task::STOPPED_STATE}),
              recorder.states());
  });
}

// Stands in for the call engine: the simulator, whose offers the test sees.
class WatchedSimulator : public CallEngineSimulator {
public:
  CallInInterface* getCall(InCallLeg* leg, const char* callId) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      offers.push_back({callId, leg->getEngineName(), leg});
    }
    return CallEngineSimulator::getCall(leg, callId);
  }
  std::mutex mutex;
  std::vector<RecordingCallEngine::Offer> offers;
};

// While a stop waits for a machine that is still in its call, a new INVITE
// is still offered to the call engine, and its machine refuses it.
TEST(SipNetIfRunNewCalls, AnInviteFromSippReachesTheSimulatorAsANewCallUnderItsUuid) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([] {
    TempDir dir;
    const std::string script = dir.file("slave.txt");
    std::ofstream(script) << "inviteAccepted\n";
    WatchedSimulator simulator;
    simulator.setSlaveMode(script.c_str(), ACE_Time_Value::zero);
    ASSERT_TRUE(simulator.start());
    {
      NetIfRun run;
      ASSERT_TRUE(run.start());
      run.netIf->setCallEngine(&simulator);
      // Both calls' machines: the simulator answers each on its own time.
      LogCapture log("quorvel.voip.StateMachine.In", DEBUG);
      acquireIn(run, "holding-call");
      run.netIf->stop();
      ASSERT_TRUE(run.reaches(Task::STOPPING_STATE));
      auto sipp = KvSipLlTest::startSipp("netif_invite_refused.xml", false, freeLoopbackPort(),
                                         "127.0.0.1:" + std::to_string(run.port()));
      const ChildResult sippRun = sipp.get();
      EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
      // The simulator's script answers both calls, the holding one and sipp's.
      EXPECT_TRUE(log.waitForCount(DEBUG, "VoipStateMachine processing event eAPI_INVITE_ACCEPTED", 2));
      EXPECT_EQ(1, countOf(log.messages(), "State Machine has been stopped. Rejecting incoming call."));
      std::string callId;
      {
        std::lock_guard<std::mutex> lock(simulator.mutex);
        ASSERT_EQ(2U, simulator.offers.size());
        callId = simulator.offers[1].callId;
        EXPECT_STREQ("SIP IN", simulator.offers[1].engineName.c_str());
      }
      EXPECT_FALSE(callId.empty());
      // The machine logs its call under the engine's call identifier. Having
      // refused the call, it may already be back in its pool.
      EXPECT_EQ(1, countOf(log.messages(), "call-id=" + callId + " State Machine has been stopped. Rejecting"));
      InStateMachine* holder = activeIn(run, "holding-call");
      run.onTask([&] { holder->kill(); });
      EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
      run.netIf->waitUntilDone();
    }
    simulator.stop();
    simulator.waitUntilDone();
  });
}

// While the call thread has a full queue, a new INVITE is answered 503,
// with the configured Retry-After, at once on the stack's thread, and
// neither the task nor the call engine hears of it: the calls already
// taken come first.
// The call thread held busy, its queue past its mark, until released.
class FilledCallThread {
public:
  explicit FilledCallThread(SipCallTask& calls) {
    std::promise<void> entered;
    EXPECT_TRUE(calls.enqueue(new FunctionMO([&entered, released = m_release.get_future().share()] {
                                entered.set_value();
                                released.wait();
                              }),
                              "hold the task"));
    entered.get_future().wait();
    while (!calls.getActivationQueue().queue()->is_full()) calls.enqueue(new FunctionMO([] {}), "fill");
  }
  ~FilledCallThread() { release(); }
  FilledCallThread(const FilledCallThread&) = delete;
  FilledCallThread& operator=(const FilledCallThread&) = delete;

  void release() {
    if (!m_bReleased) m_release.set_value();
    m_bReleased = true;
  }

private:
  std::promise<void> m_release;
  bool m_bReleased = false;
};

TEST(SipNetIfRunNewCalls, AnInviteMetByAFullQueueIsRefusedWith503) {
  if (!Quorvel::Testing::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  inChild([] {
    NetIfRun run(nullptr, "quorvel.sip.in.overloadRetryAfterSec = 7\n");
    ASSERT_TRUE(run.start());
    LogCapture log("quorvel.voip.NewSipCallInterface", WARN);
    FilledCallThread filled(run.calls());
    auto sipp = KvSipLlTest::startSipp("netif_invite_overloaded.xml", false, freeLoopbackPort(),
                                       "127.0.0.1:" + std::to_string(run.port()));
    const ChildResult sippRun = sipp.get();
    filled.release();
    EXPECT_EQ(0, sippRun.exitCode) << sippRun.output;
    ASSERT_TRUE(runOn(run.calls(), [] {}));
    EXPECT_TRUE(run.callEngine.offers().empty());
    EXPECT_EQ(log.messages(WARN),
              std::vector<std::string>{"SIP plug-in overloaded: new calls are refused with 503 until its queue drains"});
    run.netIf->stop();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
  });
}

// OPTIONS outside any call, as proxies ping the gateway: 200 while it takes
// new calls, 503 while a call thread's queue is past its mark or while the
// interface stops. Each ping is a transaction of its own.
TEST(SipNetIfRunNewCalls, OptionsOutsideACallAreRefused503WhileNoNewCallWouldBeTaken) {
  inChild([] {
    NetIfRun run;
    ASSERT_TRUE(run.start());
    KvSipLlTest::PlainSocket peer(SOCK_DGRAM);
    unsigned pings = 0;
    const auto ping = [&] {
      const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-ping" +
                              std::to_string(++pings) + "\r\nMax-Forwards: 70\r\n";
      const std::string callId = "ping-" + std::to_string(pings);
      peer.sendTo(run.port(), KvSipLlTest::requestText("OPTIONS", "sip:gw@127.0.0.1", via, callId));
      const std::string answer = peer.receive();
      return answer.substr(0, answer.find("\r\n"));
    };
    EXPECT_EQ("SIP/2.0 200 Ok", ping());

    FilledCallThread filled(run.calls());
    EXPECT_EQ("SIP/2.0 503 Service Unavailable", ping());
    filled.release();
    ASSERT_TRUE(runOn(run.calls(), [] {}));
    EXPECT_EQ("SIP/2.0 200 Ok", ping());

    // A call up holds the stop, and the stack with it.
    acquireIn(run, "call-1");
    run.netIf->stop();
    ASSERT_TRUE(run.reaches(Task::STOPPING_STATE));
    EXPECT_EQ("SIP/2.0 503 Service Unavailable", ping());
    killIn(run, "call-1");
    ASSERT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
  });
}

// An INVITE of a call and transaction of its own.
KvHandle<KvSipMessage> distinctInvite(const std::string& tag) {
  return sipMessageOf("INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-" + tag + "\r\n"
                      "Max-Forwards: 70\r\n"
                      "To: Bob <sip:bob@127.0.0.1>\r\n"
                      "From: Alice <sip:alice@127.0.0.1>;tag=" + tag + "\r\n"
                      "Call-ID: " + tag + "@127.0.0.1\r\n"
                      "CSeq: 1 INVITE\r\n"
                      "Contact: <sip:alice@127.0.0.1:5070>\r\n"
                      "Content-Length: 0\r\n\r\n");
}

// Stack threads offering calls at once: every call and every adapter gets
// an identifier of its own, and each adapter's later request finds the
// machine its acquisition made. Like the stack's threads they never wait
// for room in the task's queue, so while it is full a new call is refused
// (answered 503, with an adapter of no machine) and goes no further.
TEST(SipNetIfConcurrentCalls, ConcurrentNewCallsEachAcquireTheirMachineBeforeTheirRequests) {
  inChild([] {
    constexpr unsigned kThreads = 8;
    // 250 calls a thread keep the eight racing throughout the offers.
    constexpr unsigned kCalls = 250;
    NetIfRun run;
    ASSERT_TRUE(run.start());
    LogCapture log("quorvel.voip.StateMachine.In", DEBUG);
    KvHandle<NewSipCallInterface> newCalls = new NewSipCallInterface(*run.netIf);
    std::vector<std::vector<KvHandle<KvSipIncomingCall>>> calls(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        QueueWaitPolicy::neverWaitOnThisThread();
        // These INVITEs never came through the transport: no transaction of
        // the stack ends their calls, which the leak check would report.
        [[maybe_unused]] LeakCheckOff unchecked;
        for (unsigned i = 0; i < kCalls; ++i) {
          try {
            const KvHandle<KvSipIncomingCall> call =
                newCalls->newCall(KvHandle<KvSipInviteMessage>(distinctInvite(std::to_string(t) + "-" + std::to_string(i))));
            if (dynamic_cast<InSipLegInterfaceProxy*>(call->getCallInterface().get()) == nullptr) continue;
            call->getCallInterface()->callConfirmed(call, KvHandle<KvSipAckMessage>());
            calls[t].push_back(call);
          } catch (const KvHandle<KvException>& exception) {
            ADD_FAILURE() << exception->getMessageText();
            return;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // Behind the calls' events queued on the task: a loaded machine took
    // longer than a plain wait's bound to drain them.
    ASSERT_TRUE(runOn(run.calls(), [] {}, std::chrono::seconds(90)));
    std::size_t taken = 0;
    std::set<unsigned> adapterIds;
    for (const auto& perThread : calls) {
      taken += perThread.size();
      for (const auto& call : perThread) {
        adapterIds.insert(dynamic_cast<InSipLegInterfaceProxy&>(*call->getCallInterface()).getID());
      }
    }
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(taken, adapterIds.size());
    EXPECT_EQ(static_cast<long>(taken), countOf(log.messages(), "Nothing to do with event eACK"));
    std::set<std::string> callIds;
    for (const auto& offer : run.callEngine.offers()) callIds.insert(offer.callId);
    EXPECT_EQ(taken, callIds.size());
    EXPECT_EQ(taken, run.callEngine.offers().size());
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
  });
}

// An inbound call and the outbound leg the call engine asks for under the
// same call identifier live on one call thread and share its record (the
// first send-receive endpoint of either joins the call's media); the calls
// of the stack spread over the threads.
TEST(SipNetIfConcurrentCalls, ACallsTwoLegsShareTheCallThreadItsIdentifierHashesTo) {
  inChild([] {
    constexpr unsigned kCalls = 40;
    NetIfRun run(nullptr, "quorvel.sip.callThreads = 3\n");
    ASSERT_TRUE(run.start());
    KvHandle<NewSipCallInterface> newCalls = new NewSipCallInterface(*run.netIf);
    std::vector<KvHandle<KvSipIncomingCall>> calls;
    {
      // These INVITEs never came through the transport: no transaction of
      // the stack ends their calls, which the leak check would report.
      [[maybe_unused]] LeakCheckOff unchecked;
      for (unsigned i = 0; i < kCalls; ++i) {
        calls.push_back(newCalls->newCall(KvHandle<KvSipInviteMessage>(distinctInvite("thread-" + std::to_string(i)))));
      }
    }
    for (unsigned index = 0; index < 3; ++index) ASSERT_TRUE(runOn(run.netIf->getCallTask(index), [] {}));
    const auto offers = run.callEngine.offers();
    ASSERT_EQ(kCalls, offers.size());
    std::vector<ConnectionFailureEnum> rejections;
    std::vector<std::unique_ptr<OutCallLeg>> outLegs;
    std::set<unsigned> threads;
    for (const auto& offer : offers) {
      threads.insert(callThreadOf(*run.netIf, offer.callId));
      outLegs.emplace_back(run.netIf->getOutCallLeg(new RecordingCallOut(rejections), offer.callId.c_str()));
    }
    EXPECT_EQ(3U, threads.size());
    for (const auto& offer : offers) {
      SipCallTask& task = run.netIf->callTaskFor(offer.callId);
      ASSERT_TRUE(runOn(task, [&] {
        const SipCallTask::CallData* record = task.findCallData(offer.callId);
        ASSERT_NE(nullptr, record) << offer.callId;
        EXPECT_EQ(2U, record->m_uiNumSM) << offer.callId;
        EXPECT_FALSE(activeOutMachine(task, offer.callId).isNull()) << offer.callId;
      }));
    }
    run.netIf->kill();
    EXPECT_TRUE(run.reaches(Task::STOPPED_STATE));
    run.netIf->waitUntilDone();
    EXPECT_TRUE(rejections.empty());
  });
}

}  // namespace
}  // namespace Quorvel::Testing

namespace Quorvel::Testing {
namespace {

// The requests of a call outside its own methods, each on a server
// transaction whose answers go to a socket of the test.
TEST(SipNetIfRunNewCalls, RequestsOutsideTheCallsMethodsAreAnsweredByTheirExactMethod) {
  inChild([] {
    NetIfRun run;
    ASSERT_TRUE(run.start());
    KvSipLlTest::PlainSocket peer(SOCK_DGRAM);
    KvHandle<InSipLegInterfaceProxy> adapter =
        new InSipLegInterfaceProxy(run.calls(), run.calls().getKvThreadSafeIDGenerator(),
                                   run.calls().getActivationQueue(), run.calls().getKvObjectContainer(), "call-r");
    LogCapture machineLog("quorvel.voip.StateMachine.In", DEBUG);
    LogCapture sipLog("quorvel.voip.SipLegInterface", WARN);
    unsigned branch = 0;
    // Posts the request to the adapter; what the peer then receives.
    const auto ask = [&](InSipLegInterfaceProxy& to, const std::string& method, int boundMs = 2000) {
      const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-r" +
                              std::to_string(++branch) + "\r\n";
      const std::string referTo = method == "REFER" ? "Refer-To: <sip:carol@127.0.0.1>\r\n" : "";
      const KvHandle<KvSipRequest> request = KvSipLlTest::request(
          KvSipLlTest::requestText(method, "sip:gw@127.0.0.1", via + "Max-Forwards: 70\r\n" + referTo, "call-r"));
      const KvHandle<KvSipServerTransaction> transaction =
          new KvSipServerTransaction(request, new KvSipCallTest::SilentServerUser);
      // As the transaction manager hands it the request it received.
      transaction->onNotification(KvHandle<KvObservable>(), request);
      if (referTo.empty()) {
        to.unknownRequest(KvHandle<KvSipIncomingCall>(), transaction, request);
      } else {
        to.referRequest(KvHandle<KvSipIncomingCall>(), transaction, KvHandle<KvSipReferMessage>(request));
      }
      return peer.receive(boundMs);
    };
    const auto machineSaw = [&](const std::string& event) {
      run.onTask([] {});
      return countOf(machineLog.messages(), "VoipStateMachine processing event " + event) == 1;
    };

    const std::string info = ask(*adapter, "INFO");
    EXPECT_EQ(0U, info.rfind("SIP/2.0 200", 0)) << info;
    EXPECT_TRUE(machineSaw("eINFO"));

    const std::string options = ask(*adapter, "OPTIONS");
    EXPECT_EQ(0U, options.rfind("SIP/2.0 200", 0)) << options;
    std::vector<std::size_t> at;
    for (const char* header : {"\r\nAllow: INVITE, ACK, BYE, CANCEL, NOTIFY, INFO, OPTIONS, REFER\r\n",
                               "\r\nSupported: replaces\r\n", "\r\nAccept-Language: en\r\n",
                               "\r\nAccept-Encoding: identity\r\n", "\r\nAccept: application/sdp\r\n"}) {
      at.push_back(options.find(header));
      EXPECT_NE(std::string::npos, at.back()) << header << options;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << options;
    EXPECT_FALSE(machineSaw("eOPTIONS"));

    EXPECT_TRUE(ask(*adapter, "NOTIFY", 300).empty());
    EXPECT_TRUE(machineSaw("eNOTIFY"));

    for (const char* method : {"info", "MESSAGE"}) {
      const std::string refused = ask(*adapter, method);
      EXPECT_EQ(0U, refused.rfind("SIP/2.0 405", 0)) << refused;
      EXPECT_NE(std::string::npos, refused.find("\r\nAllow: INVITE, ACK, BYE, CANCEL, NOTIFY, INFO, OPTIONS, REFER\r\n"));
      EXPECT_TRUE(sipLog.contains(WARN, std::string("Unsupported request ") + method));
    }

    // A REFER is the machine's to answer.
    EXPECT_TRUE(ask(*adapter, "REFER", 300).empty());
    EXPECT_TRUE(machineSaw("eREFER method=REFER"));

    // Once the call's machine is gone, a request gets 481 at once.
    run.onTask([&] { run.calls().releaseStateMachine(run.calls().getKvObjectContainer(), adapter->getID()); });
    for (const char* method : {"INFO", "REFER"}) {
      const std::string gone = ask(*adapter, method);
      EXPECT_EQ(0U, gone.rfind("SIP/2.0 481", 0)) << method << gone;
    }
  });
}

}  // namespace
}  // namespace Quorvel::Testing
