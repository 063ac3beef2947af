/*
 * Runs the call engine on its own thread and drives it as a signaling plug-in would, through the
 * proxies that getCall returns. newCall offers a leg that counts its own destruction, input goes
 * through the proxy, and deleting the proxy ends the caller's hold on the call. Since requests are
 * queued, the tests call drain() before they look at results. They then compare four records: the
 * journal of each call, the captured log, the engine's counters and the number of legs destroyed.
 */
#include "GWCallEngineImpl.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CallEngineTestSupport.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using namespace Quorvel::GW::Testing;
using Quorvel::Testing::LogCapture;

namespace {

// The answer to one OM question, waited for on the test's thread.
struct OMAnswer {
  // Opened last by the observer, after success and value are written, so the thread that waits on
  // it can read both without a lock.
  Gate answered;
  bool success = false;
  ParameterValue value;
};

// Writes through a reference into an answer that lives on the asking thread's stack. That thread
// must not leave before the gate opens, which is why om() waits before it reads.
class AnswerObserver : public OMObserver {
public:
  explicit AnswerObserver(OMAnswer& answer) : m_answer(answer) {}
  bool getOMSuccess(const char* /*name*/, const ParameterValue& value) override {
    m_answer.success = true;
    m_answer.value = value;
    m_answer.answered.open();
    return true;
  }
  // Opens the gate as well but leaves success false, so a refused question fails at once in om()
  // and does not use up the waiting time.
  bool getOMFailure(const char* /*name*/) override {
    m_answer.answered.open();
    return true;
  }

private:
  OMAnswer& m_answer;
};

// Starts the engine in SetUp, so whatever must be in place before the start cannot be tested with
// this fixture. The capture level defaults to TRACE because some tests look for lines logged that
// low.
class CallEngineTest : public ::testing::Test, public CallEngineFixture {
protected:
  explicit CallEngineTest(LogLevel captureLevel = TRACE) : CallEngineFixture(captureLevel) {}

  void SetUp() override { ASSERT_TRUE(start()); }

  // A new call whose leg counts its destruction.
  CallInInterface* newCall(const std::string& callId) { return m_engine.getCall(new RecordingInLeg(nullptr, &m_legDeletions), callId.c_str()); }

  // Takes the short name and adds the common prefix: "numActiveCall" asks for
  // "quorvel.om.gw.CallEngine.numActiveCall". It blocks until the answer arrives, so it belongs on
  // the test's thread and not on the engine's.
  ParameterValue om(const std::string& name) {
    OMAnswer answer;
    EXPECT_TRUE(m_engine.getOM(("quorvel.om.gw.CallEngine." + name).c_str(), new AnswerObserver(answer)));
    EXPECT_TRUE(answer.answered.wait());
    EXPECT_TRUE(answer.success) << name;
    return answer.value;
  }
  int intOM(const std::string& name) { return static_cast<int>(om(name)); }
  // The value is read as a float and then widened, so it has no more than float precision.
  double floatOM(const std::string& name) { return static_cast<float>(om(name)); }

  // Atomic because legs can be destroyed on the engine's thread while a test thread reads the
  // count, and several threads may offer calls at once.
  std::atomic<int> m_legDeletions{0};
};

// Quiet: a thousand calls' lines would cost more than the calls.
class ManyCallsTest : public CallEngineTest {
protected:
  ManyCallsTest() : CallEngineTest(ERROR) {}
};

// One parameter named "seq", whose number shows up in the journal as "parameters=1 seq=2" and so
// reveals the order of arrival.
Parameter infoParameter(int sequence) {
  Parameter parameter;
  parameter.setName("seq");
  parameter.setValue(ParameterValue(sequence));
  return parameter;
}

}  // namespace

TEST_F(ManyCallsTest, FromFourThreadsGetTheirOwnMachineAndKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 250;
  std::atomic<int> refusals{0};
  std::vector<std::thread> networkThreads;
  for (int t = 0; t < kThreads; ++t) {
    networkThreads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::string callId = std::to_string(t) + "-" + std::to_string(i);
        CallInInterface* proxy = nullptr;
        // A refusal (a full queue) only delays the call: it never reached the engine.
        while ((proxy = newCall(callId)) == nullptr) {
          // Counted because a refused call also destroys its leg. The sum at the end of the test
          // needs these extra deletions.
          ++refusals;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        proxy->invite(legInfo("pstn.in.dnis", callId.c_str()));
        proxy->mediaAvailable();
        for (int seq = 1; seq <= 3; ++seq) proxy->receivedInfoMsg({infoParameter(seq)});
        proxy->remoteHungUp();
        // Deleting the proxy is the last step of each call and leads to the closing "disableProxy"
        // and "stop" entries. Nothing waits for the engine before it, so the input sent earlier
        // must still be handled first.
        delete proxy;
      }
    });
  }
  // All threads have to finish before the drain, otherwise calls could still be queued behind it.
  for (auto& thread : networkThreads) thread.join();
  drain();

  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCallsPerThread; ++i) {
      const std::string callId = std::to_string(t) + "-" + std::to_string(i);
      const auto entries = CallJournal::instance().entries(callId);
      // One "initialize" entry plus eight more: INVITE, MEDIA_AVAILABLE, three info messages,
      // HUNGUP, "disableProxy" and "stop". The assertion also guards the index and the iterator
      // arithmetic below.
      ASSERT_EQ(entries.size(), 9U) << callId;
      // The machine's name holds generated numbers, so only its shape can be checked. The optional
      // minus signs allow for numbers that print as negative.
      EXPECT_TRUE(std::regex_match(entries[0], std::regex("initialize SM-?[0-9]+-[0-9]+--?[0-9]+-[0-9]+"))) << entries[0];
      const std::vector<std::string> events(entries.begin() + 1, entries.end());
      EXPECT_EQ(events, (std::vector<std::string>{"INVITE transfer=false dnis=" + callId, "MEDIA_AVAILABLE",
                                                  "RECEIVED_INFO_MSG parameters=1 seq=1",
                                                  "RECEIVED_INFO_MSG parameters=1 seq=2",
                                                  "RECEIVED_INFO_MSG parameters=1 seq=3", "HUNGUP", "disableProxy",
                                                  "stop"}))
          << callId;
    }
  }
  EXPECT_EQ(m_engine.getNumStartedCalls(), static_cast<unsigned>(kThreads * kCallsPerThread));
  EXPECT_EQ(m_engine.getNumActiveCalls(), 0U);
  // Each of the 1000 calls destroys one leg and each refused attempt another; with 5 refusals the
  // count is 1005.
  EXPECT_EQ(m_legDeletions, kThreads * kCallsPerThread + refusals);
}

TEST_F(CallEngineTest, ANullLegIsRefused) {
  EXPECT_EQ(m_engine.getCall(nullptr, "id"), nullptr);
  EXPECT_TRUE(m_capture.contains(ERROR, "invoked CallEngineImplNoT::getCall with a null InCallLeg"));
}

TEST_F(CallEngineTest, AFullQueueRefusesTheNextCallAndDestroysItsLeg) {
  // Holds the engine's thread, so requests pile up and none is handled until release(). That makes
  // the number of accepted calls exact.
  Quorvel::Testing::Blocker blocker(m_engine);
  std::vector<CallInInterface*> queued;
  std::string refusedId;
  // Ends the loop should the engine never refuse. refusedId then stays empty and the assertion
  // after the loop fails.
  constexpr size_t kBound = 100000;
  while (queued.size() < kBound) {
    const std::string callId = "call-" + std::to_string(queued.size());
    const int deletionsBefore = m_legDeletions;
    CallInInterface* proxy = newCall(callId);
    // The engine is blocked: only a refused call can have lost its leg.
    if (proxy == nullptr) {
      EXPECT_EQ(m_legDeletions, deletionsBefore + 1) << callId;
      refusedId = callId;
      break;
    }
    ASSERT_EQ(m_legDeletions, deletionsBefore) << callId;
    queued.push_back(proxy);
  }
  ASSERT_FALSE(refusedId.empty());
  std::cout << "requests queued before the overload refusal: " << queued.size() << std::endl;
  ::testing::Test::RecordProperty("QueuedBeforeRefusal", static_cast<int>(queued.size()));
  // Each waiting call weighs one entry against the watermark, so the quotient, rounded down, is
  // the number that fits before the first refusal.
  EXPECT_EQ(queued.size(), ManageableTaskImplBase::MessageQueue::s_uiWatermark / ActivationQueue::s_uiEntrySize);
  EXPECT_TRUE(m_capture.contains(WARN, "CallEngine rejected incoming call because it is overloaded"));

  // The engine has to run again before the drain, which could not finish while its thread is held.
  blocker.release();
  for (CallInInterface* proxy : queued) delete proxy;
  drain();
  EXPECT_EQ(m_engine.getNumStartedCalls(), queued.size());
  EXPECT_EQ(m_engine.getNumActiveCalls(), 0U);
  EXPECT_TRUE(CallJournal::instance().entries(refusedId).empty());
  // One leg for each accepted call, plus the leg of the single refused one.
  EXPECT_EQ(m_legDeletions, static_cast<int>(queued.size()) + 1);
}

// A plug-in offering a call during shutdown must not hold a proxy whose
// leg the refused request has already destroyed.
TEST_F(CallEngineTest, AStoppedEngineRefusesACallAndDestroysItsLegOnce) {
  ASSERT_TRUE(m_engine.stop());
  // Waits for the end of the shutdown, so that the refusal below comes from an engine that has
  // stopped and not from one still on its way there.
  ASSERT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(m_engine));
  EXPECT_EQ(newCall("late"), nullptr);
  EXPECT_EQ(m_legDeletions, 1);
  EXPECT_TRUE(m_capture.contains(WARN, "CallEngine rejected incoming call because it is not running"));
}

// The machine of a call in progress stays filed under the proxy's
// identifier when the stopped engine refuses the proxy's destruction: the
// identifier must not go to the next proxy.
TEST_F(CallEngineTest, ARefusedDestructionKeepsTheIdentifierOfTheMachineStillFiled) {
  std::unique_ptr<CallInInterface> proxy(newCall("in-progress"));
  ASSERT_NE(proxy, nullptr);
  // Lets the engine file the machine under the proxy's identifier; stopping earlier could leave
  // nothing filed to protect.
  drain();
  const unsigned id = dynamic_cast<CallEngineImplNoT::CallInProxy&>(*proxy).getID();
  LimitedObjPtr<CallSMContainer> container;
  LimitedObjPtr<IDGenerator> generator;
  // Fetched while the engine still runs, and on the thread that created the proxy. The container
  // shows what is filed, the generator which identifier comes next.
  m_engine.getThreadProxyData(container, generator);
  ASSERT_TRUE(m_engine.stop());
  ASSERT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(m_engine));
  ASSERT_FALSE(container->getObject(id).isNull());

  // The engine no longer accepts requests, so the machine cannot be told that its proxy is gone
  // and stays in the container.
  proxy.reset();
  const unsigned next = generator->getID();
  // Had the destructor given the identifier back, the generator could hand it out again, and a new
  // proxy would address the old call's machine.
  EXPECT_NE(next, id);
  // The identifier was drawn only for the comparison and goes back to the generator.
  generator->takeBack(next);
}

TEST_F(CallEngineTest, InputForAReleasedCallIsDroppedWithoutALogLine) {
  std::unique_ptr<CallInInterface> proxy(newCall("released"));
  drain();
  // cleanupCall and findCall take the machine's generated name, not the call id that newCall was
  // given.
  const std::string name = callSMName("released");
  // As the call machine does when its call ends: the proxy leaves its container.
  onEngineThread([&] {
    CallSMProxyData proxyData = dynamic_cast<CallSMProxy&>(*proxy).getProxyData();
    m_engine.findCall(name.c_str())->disableProxy(proxyData);
  });
  // With its only proxy disabled, nothing holds the call any more and the cleanup releases it,
  // although the proxy object itself still exists.
  m_engine.cleanupCall(name.c_str());
  drain();
  ASSERT_EQ(m_engine.getNumActiveCalls(), 0U);

  // Forgets the lines of the setup, so the comparison below sees only what the late input causes.
  m_capture.clear();
  // True does not mean that a machine handled the input, since the call is gone by now. The
  // journal below accordingly has no HUNGUP or TRANSFER entry.
  EXPECT_TRUE(proxy->remoteHungUp());
  EXPECT_TRUE(proxy->transfer(legInfo("transfer", "false")));
  drain();
  EXPECT_EQ(m_capture.messages(), std::vector<std::string>());
  EXPECT_EQ(CallJournal::instance().entries("released"),
            (std::vector<std::string>{"initialize " + name, "disableProxy", "stop"}));
}

TEST_F(CallEngineTest, DestroyingTheProxyOfALiveCallDisablesItAndReleasesTheCall) {
  CallInInterface* proxy = newCall("live");
  drain();
  const std::string name = callSMName("live");
  EXPECT_EQ(m_engine.getNumActiveCalls(), 1U);

  // The proxy is still active, so this cleanup must leave the call in place. The release is made
  // up for when the proxy is destroyed below.
  m_engine.cleanupCall(name.c_str());
  drain();
  EXPECT_TRUE(m_capture.contains(DEBUG, "there are other active proxies, did NOT release the call"));
  EXPECT_EQ(m_engine.getNumActiveCalls(), 1U);

  delete proxy;
  drain();
  bool disabling = false;
  for (const std::string& message : m_capture.messages(DEBUG)) {
    // The address and the identifier differ from run to run, so the pattern fixes only the wording
    // and the "active" state.
    disabling |= std::regex_match(message, std::regex(R"(this proxy \(0x[0-9a-f]+,\d+,active\) is still active, disabling it)"));
  }
  EXPECT_TRUE(disabling);
  EXPECT_TRUE(m_capture.contains(DEBUG, "this was the last active proxy. released call (" + name + ") : 0 still active"));
  EXPECT_EQ(m_engine.getNumActiveCalls(), 0U);
  EXPECT_EQ(m_legDeletions, 1);
  EXPECT_EQ(m_capture.failedAssertions(), std::vector<std::string>());
}

TEST_F(CallEngineTest, ASecondCleanupOfACallFindsNothingToDo) {
  // Losing its last proxy already releases the call, so the explicit cleanup below is the second
  // one.
  delete newCall("twice");
  drain();
  const std::string name = callSMName("twice");
  m_engine.cleanupCall(name.c_str());
  drain();
  EXPECT_TRUE(m_capture.contains(TRACE, "call is already erased, nothing to do"));
}

TEST_F(CallEngineTest, OMsCountCallsAndMeasureTheirDurations) {
  for (const char* counter : {"numActiveCall", "maxNumActiveCall", "numStartedCall"}) EXPECT_EQ(intOM(counter), 0);
  for (const char* duration : {"avgCallDuration", "minCallDuration", "maxCallDuration"}) {
    // Without a finished call a duration is undefined and not zero, while the counters above do
    // start at 0.
    EXPECT_FALSE(om(duration).defined()) << duration;
  }

  // Call i lasts i seconds; the first three overlap.
  long long now = 0;
  std::vector<CallInInterface*> firstThree;
  // All three calls begin at second 0. As they are ended one by one at seconds 1, 2 and 3, call i
  // lasts i seconds and the peak of active calls is 3.
  setClock(now);
  for (int i = 1; i <= 3; ++i) firstThree.push_back(newCall("om-" + std::to_string(i)));
  drain();
  for (int i = 1; i <= 3; ++i) {
    setClock(now + i);
    delete firstThree[i - 1];
    // The engine must handle this end before the clock moves on, otherwise the call would be
    // measured with a later time.
    drain();
  }
  for (int i = 4; i <= 150; ++i) {
    // Steps of 1000 s are longer than the longest call, so the calls from here on never overlap.
    // Call 4 runs from 1000 to 1004.25 s.
    now += 1000;
    setClock(now);
    CallInInterface* proxy = newCall("om-" + std::to_string(i));
    drain();
    setClock(now + i, 250000);
    delete proxy;
    drain();
  }
  EXPECT_EQ(intOM("numActiveCall"), 0);
  EXPECT_EQ(intOM("maxNumActiveCall"), 3);
  EXPECT_EQ(intOM("numStartedCall"), 150);
  // The last 100 calls (51 to 150) lasted a quarter of a second more each.
  EXPECT_NEAR(floatOM("avgCallDuration"), 100.75, 1e-3);
  // Call 1, with its 1 s, is no longer among the last 100, so the minimum covers the whole run
  // while the average does not. The seconds 51 to 150 average 100.5, and the added quarter gives
  // 100.75; all 150 calls together would give about 75.7.
  EXPECT_NEAR(floatOM("minCallDuration"), 1.0, 1e-6);
  EXPECT_NEAR(floatOM("maxCallDuration"), 150.25, 1e-3);
}

TEST_F(CallEngineTest, KillStopsAndReleasesTheCallsInProgress) {
  // The proxies stay alive across the kill, so the engine has to end calls that are still in use.
  std::vector<std::unique_ptr<CallInInterface>> proxies;
  for (int i = 0; i < 3; ++i) proxies.emplace_back(newCall("killed-" + std::to_string(i)));
  drain();
  ASSERT_EQ(m_engine.getNumActiveCalls(), 3U);

  ASSERT_TRUE(m_engine.kill());
  ASSERT_TRUE(Quorvel::Testing::waitUntilDoneWithinBound(m_engine));
  EXPECT_TRUE(m_capture.contains(WARN, "there are 3 active call(s) in CallEngineImplNoT::handleMOCallKill"));
  // A machine that a proxy still refers to must not return to the pool, where a new call could
  // pick it up.
  EXPECT_TRUE(m_capture.contains(DEBUG, "CallSM pool did not take back a CallSM because it was still used by a proxy"));
  for (int i = 0; i < 3; ++i) {
    const auto entries = CallJournal::instance().entries("killed-" + std::to_string(i));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "stop");
  }
  EXPECT_EQ(m_engine.getNumActiveCalls(), 0U);
  // Killing a call lowers the active count but leaves it counted as started.
  EXPECT_EQ(m_engine.getNumStartedCalls(), 3U);
  EXPECT_EQ(m_legDeletions, 3);
}

namespace {

// A routing engine that offers no sessions; the test needs only its identity. getNewSession takes
// over the callback, so it deletes it before it returns null.
class NoRoutingEngine : public RoutingEngine {
public:
  RoutingEngineSession* getNewSession(const CallInfo&, const CallLegInfoVector&, RoutingEngineSessionCB* callback,
                                      const char*) override {
    delete callback;
    return nullptr;
  }
  void addOutLegEngine(const char*, const CountedObjPtr<OutLegEngine, TSReferenceCount>&) override {}
  bool configure(const TSHandle<ROConfiguration>&) override { return true; }
};

}  // namespace

TEST(CallEngineRoutingEngine, IsSetBeforeTheStartOnly) {
  // Made by hand because CallEngineTest starts its engine in SetUp, and the first setRoutingEngine
  // has to come before the start.
  CallEngineFixture fixture;
  const CallEngineImplNoT::RoutingEnginePtr first(new NoRoutingEngine);
  const CallEngineImplNoT::RoutingEnginePtr second(new NoRoutingEngine);
  fixture.engine().setRoutingEngine(first);
  ASSERT_TRUE(fixture.start());

  fixture.engine().setRoutingEngine(second);
  EXPECT_TRUE(fixture.capture().contains(ERROR, "setRoutingEngine should not be invoked while the call-engine is running"));
  // The late call has no effect beyond its error line: the engine keeps the one it was started
  // with.
  EXPECT_EQ(fixture.engine().getRoutingEngine().get(), first.get());
}

TEST_F(CallEngineTest, ACallWhoseMachineFailsToInitializeIsDroppedWhole) {
  // Must be arranged before the call is offered, since the engine initializes the machine on its
  // own thread as soon as it takes the request.
  CallJournal::instance().failInitialize("refused");
  // The caller still gets a proxy: getCall returns before the machine is initialized, so this
  // failure cannot be reported through a null result.
  std::unique_ptr<CallInInterface> proxy(newCall("refused"));
  drain();
  EXPECT_TRUE(m_capture.contains(ERROR, "failed to initialize Call"));
  EXPECT_EQ(m_legDeletions, 1);
  EXPECT_EQ(m_engine.getNumActiveCalls(), 0U);
  // A call counts as started only once its machine is initialized, so this one appears in neither
  // counter.
  EXPECT_EQ(m_engine.getNumStartedCalls(), 0U);

  // Its input finds no machine; the proxy was disabled.
  EXPECT_TRUE(proxy->remoteHungUp());
  // The failed initialization has already disabled the proxy, so its destructor finds nothing to
  // undo and only logs that.
  proxy.reset();
  drain();
  EXPECT_TRUE(CallJournal::instance().entries("refused").empty());
  bool alreadyDisabled = false;
  for (const std::string& message : m_capture.messages(DEBUG)) alreadyDisabled |= message.find("is already disabled, nothing left to do") != std::string::npos;
  EXPECT_TRUE(alreadyDisabled);

  // Later calls are released with the table and the count in step.
  delete newCall("after");
  drain();
  EXPECT_EQ(m_engine.getNumActiveCalls(), 0U);
  EXPECT_EQ(m_capture.failedAssertions(), std::vector<std::string>());
}

TEST_F(CallEngineTest, InviteAndTransferMarkTheirOwnCopyOfTheLegInformation) {
  CallInInterface* proxy = newCall("marked");
  // Each input carries the opposite of the mark it should get: invite must turn "true" into
  // "false" and transfer the reverse. An input passed on unchanged would therefore show in the
  // journal.
  const CallLegInfoImpl transferring = legInfo("transfer", "true");
  const CallLegInfoImpl plain = legInfo("transfer", "false");
  proxy->invite(transferring);
  proxy->transfer(plain);
  delete proxy;
  drain();
  const auto entries = CallJournal::instance().entries("marked");
  ASSERT_GE(entries.size(), 3U);
  EXPECT_EQ(entries[1], "INVITE transfer=false dnis=<none>");
  EXPECT_EQ(entries[2], "TRANSFER transfer=true dnis=<none>");
  std::string value;
  // The caller's own objects keep their values, which proves that the marks were set on copies.
  EXPECT_TRUE(transferring.getStringParameter("transfer", value));
  EXPECT_EQ(value, "true");
  EXPECT_TRUE(plain.getStringParameter("transfer", value));
  EXPECT_EQ(value, "false");
}

TEST(CallSMProxyProcessEvent, ANullEventIsReported) {
  LogCapture capture("quorvel.gw", ERROR);
  TaskObjectVector<CallSMInterface> container;
  // Building the request is enough to raise the assertion; it is neither queued nor run.
  const CallSMProxy::ProcessEvent_MO request(CallSMProxyData(&container, 0, true), nullptr);
  ASSERT_EQ(capture.failedAssertions().size(), 1U);
  // A position of 0 means that the message starts with this text. What follows it is left open.
  EXPECT_EQ(capture.failedAssertions()[0].find("Assertion failed (! m_pEvent.isNull())"), 0U);
}
