// Calls at 20 per second both ways, 200 of each: sipp calling an
// auto-answering user of the stack, and the stack calling a sipp callee.
// No call may fail; the child's exit runs the leak check over it all.
#include <thread>

#include <log4cplus/logger.h>

#include "KvSipURL.h"
#include "SipCallFlowSupport.h"

namespace {

using namespace SipCallFlowTest;

constexpr unsigned kLoadCalls = 200;
constexpr unsigned kLoadRate = 20;
// No load run waits for a time-out, so the stack runs at the usual T1 of a
// second. Called, it keeps repeating its 200 for 64 T1 while sipp, slowed by
// a loaded machine, has yet to acknowledge it: at a T1 of 25 ms it gave up
// after 1.6 s and hung up calls whose ACK was still coming. Calling, its
// INVITEs are not repeated while the ringing is still on its way: sipp
// takes a repeat after its 200 as unexpected.
constexpr unsigned kLoadT1 = 1000;

class SipCallLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  }
  // The runs load the stack, not its debug output: the children log
  // warnings and errors only.
  static void quietLogging() { log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL); }
  static Sipp loadRun(const char* scenario) {
    Sipp run{scenario};
    run.calls = kLoadCalls;
    run.rate = kLoadRate;
    run.timeoutSec = 4 * kLoadCalls / kLoadRate;
    return run;
  }
};

TEST_F(SipCallLoadTest, SippCallsAnAnsweringUser) {
  SipStackTest::inStackChild([] {
    quietLogging();
    KvHandle<IncomingUser> user = new IncomingUser;
    user->onCalled = [](KvSipIncomingCall& call) {
      call.answer(180, nullptr, nullptr, 0);
      call.answer(200, nullptr, nullptr, 0);
    };
    KvHandle<TestNewCalls> calls = new TestNewCalls(user.get());
    StackRun stack(calls.get(), kLoadT1);
    ASSERT_TRUE(stack.started());
    Sipp caller = loadRun("calls_uac_answered.xml");
    caller.target = stack.address();
    auto run = caller.start();
    EXPECT_TRUE(sippPassed(run));
    EXPECT_TRUE(user->log.waitFor("terminated BYE", kLoadCalls));
    EXPECT_EQ(user->log.count("called"), kLoadCalls);
    EXPECT_EQ(user->log.count("callConfirmed"), kLoadCalls);
    calls->forget();
  });
}

TEST_F(SipCallLoadTest, TheStackCallsAnAnsweringCallee) {
  SipStackTest::inStackChild([] {
    quietLogging();
    // Each call is acknowledged and hung up as soon as it is answered.
    KvHandle<OutgoingUser> user = new OutgoingUser;
    user->onSucceeded = [](KvSipOutgoingCall& call, KvHandle<KvSipDialog>) {
      call.ack(KvHandle<KvSipAckMessage>());
      call.hangup();
    };
    KvHandle<TestNewCalls> calls = new TestNewCalls(new IncomingUser);
    StackRun stack(calls.get(), kLoadT1);
    ASSERT_TRUE(stack.started());
    Sipp callee = loadRun("calls_uas_slow_answer.xml");
    auto run = callee.start();
    const KvHandle<KvSipNameAddress> to = new KvSipNameAddress(("<" + callee.uri() + ">").c_str());
    const KvHandle<KvSipNameAddress> from = new KvSipNameAddress("<sip:gw@127.0.0.1>");
    std::vector<KvHandle<KvSipOutgoingCall>> placed;
    auto next = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kLoadCalls; ++i) {
      placed.push_back(KvSipOutgoingCall::sCall(new KvSipURL(callee.uri().c_str()), to, from,
                                                 KvHandle<KvSipNameAddress>(), nullptr, nullptr, 0, user.get()));
      next += Ms(1000 / kLoadRate);
      std::this_thread::sleep_until(next);
    }
    EXPECT_TRUE(sippPassed(run));
    EXPECT_TRUE(user->log.waitFor("terminated 200", kLoadCalls));
    EXPECT_EQ(user->log.count("succeeded 200"), kLoadCalls);
    for (const KvHandle<KvSipOutgoingCall>& call : placed) EXPECT_TRUE(call->getDialog().empty());
  });
}

}  // namespace
