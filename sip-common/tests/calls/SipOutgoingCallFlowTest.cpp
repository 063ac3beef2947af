// Outgoing calls from a stack started by SipStack to sipp callees: each flow
// ends with the callbacks of the outgoing-call interface in their order, and
// sipp checks what the stack sent (a CANCEL where the scenario wants none
// fails it).
#include <gmock/gmock.h>

#include <quorvel-testing/CapturingAppender.h>

#include "KvSipURL.h"
#include "SipCallFlowSupport.h"

namespace {

using namespace SipCallFlowTest;

const char kOutgoingFlowSdp[] = "v=0\r\no=gw 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 7002 RTP/AVP 0\r\n";

KvHandle<KvSipNameAddress> outgoingFlowAddress(const std::string& uri) {
  return new KvSipNameAddress(("<" + uri + ">").c_str());
}

// An outgoing call to the callee, from the gateway's user "gw".
KvHandle<KvSipOutgoingCall> callTo(const Sipp& callee, OutgoingUser* user) {
  return KvSipOutgoingCall::sCall(new KvSipURL(callee.uri().c_str()), outgoingFlowAddress(callee.uri()),
                                 outgoingFlowAddress("sip:gw@127.0.0.1"), KvHandle<KvSipNameAddress>(), "application/sdp",
                                 kOutgoingFlowSdp, sizeof kOutgoingFlowSdp - 1, user);
}

// The body runs in a child process with the stack started and a user that
// acknowledges every 2xx.
void inOutgoingStack(const std::function<void(OutgoingUser&)>& body) {
  SipStackTest::inStackChild([&] {
    KvHandle<OutgoingUser> user = new OutgoingUser;
    user->onSucceeded = [](KvSipOutgoingCall& call, KvHandle<KvSipDialog>) { call.ack(KvHandle<KvSipAckMessage>()); };
    KvHandle<TestNewCalls> calls = new TestNewCalls(new IncomingUser);
    StackRun stack(calls.get(), kCallerT1);
    ASSERT_TRUE(stack.started());
    body(*user);
  });
}

class SipOutgoingCallFlowTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  }
  static void inStack(const std::function<void(OutgoingUser&)>& body) { inOutgoingStack(body); }
};

TEST_F(SipOutgoingCallFlowTest, AnsweredAcknowledgedAgainAndHungUp) {
  inStack([](OutgoingUser& user) {
    Sipp callee{"calls_uas_answered.xml"};
    auto run = callee.start();
    // The dialog's call log shows each ACK as it leaves.
    Quorvel::Testing::LogCapture callLog("test.flow.answered", Quorvel::INFO);
    user.onSucceeded = [acknowledge = user.onSucceeded](KvSipOutgoingCall& answered, KvHandle<KvSipDialog> dialog) {
      dialog->setLogger(new Quorvel::Logger("test.flow.answered"));
      acknowledge(answered, dialog);
    };
    KvHandle<KvSipOutgoingCall> call = callTo(callee, &user);
    ASSERT_TRUE(user.log.waitFor("succeeded 200"));
    // sipp repeats its 200 once it has the ACK; the same ACK must answer it
    // before the hang-up ends the dialog.
    EXPECT_TRUE(callLog.waitForCount(Quorvel::INFO, "\nACK sip:", 2)) << ::testing::PrintToString(callLog.messages());
    call->hangup();
    EXPECT_TRUE(sippPassed(run));
    EXPECT_TRUE(user.log.waitFor("terminated 200"));
    EXPECT_EQ(user.log.events(), (std::vector<std::string>{"provisionalResponse 180", "succeeded 200",
                                                           "dialogTerminated 200", "terminated 200"}));
    EXPECT_TRUE(call->getDialog().empty());
  });
}

TEST_F(SipOutgoingCallFlowTest, TheCalleesByeIsAnsweredByTheDefault) {
  inStack([](OutgoingUser& user) {
    Sipp callee{"calls_uas_bye.xml"};
    auto run = callee.start();
    KvHandle<KvSipOutgoingCall> call = callTo(callee, &user);
    EXPECT_TRUE(sippPassed(run));
    EXPECT_TRUE(user.log.waitFor("terminated BYE"));
    EXPECT_EQ(user.log.events(),
              (std::vector<std::string>{"succeeded 200", "dialogTerminated BYE", "terminated BYE"}));
  });
}

TEST_F(SipOutgoingCallFlowTest, AResponseToOurReinviteIsAcknowledgedByTheDefault) {
  inStack([](OutgoingUser& user) {
    Sipp callee{"calls_uas_reinvited.xml"};
    auto run = callee.start();
    // sipp wants the ACK before the re-INVITE: the test goes on once the
    // ACK has left from inside succeeded.
    user.onSucceeded = [acknowledge = user.onSucceeded, &user](KvSipOutgoingCall& answered, KvHandle<KvSipDialog> dialog) {
      acknowledge(answered, dialog);
      user.log.add("acknowledged");
    };
    KvHandle<KvSipOutgoingCall> call = callTo(callee, &user);
    ASSERT_TRUE(user.log.waitFor("acknowledged"));
    call->reinvite(nullptr, nullptr, 0, KvHandle<KvSipContactHeader>());
    // Logged once its ACK has left, before the BYE.
    ASSERT_TRUE(user.log.waitFor("reinviteResponse 200"));
    call->hangup();
    EXPECT_TRUE(sippPassed(run));
    EXPECT_TRUE(user.log.waitFor("terminated 200"));
  });
}

// Two attempts, A and B, both ringing: what A's answer does to B.
struct TwoAttempts {
  const char* name;
  Sipp first;
  Sipp second;
  bool hangUpAfter;
  std::vector<std::string> events;
};
// Failures name the case, not its bytes.
void PrintTo(const TwoAttempts& attempts, std::ostream* out) { *out << attempts.name; }

class SipOutgoingTwoAttemptsTest : public ::testing::TestWithParam<TwoAttempts> {
protected:
  void SetUp() override {
    if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  }
};

// A's final answer comes long after the test has counted both attempts,
// however slow the machine: it ends one of them.
constexpr unsigned kFirstAnswerMs = 2000;

// A callee that pauses between its 180 and its final answer.
Sipp twoAttemptsCallee(const char* scenario, unsigned pauseMs) {
  Sipp callee{scenario};
  callee.pauseMs = pauseMs;
  return callee;
}

TEST_P(SipOutgoingTwoAttemptsTest, TheOtherAttemptIsCancelledOrLeftAsTheAnswerAsks) {
  const TwoAttempts& attempts = GetParam();
  inOutgoingStack([&](OutgoingUser& user) {
    auto first = attempts.first.start();
    auto second = attempts.second.start();
    KvHandle<KvSipOutgoingCall> call = callTo(attempts.first, &user);
    const KvHandle<KvSipDialog> other = call->tryCalling(outgoingFlowAddress(attempts.second.uri()), "application/sdp",
                                                         kOutgoingFlowSdp, sizeof kOutgoingFlowSdp - 1,
                                                         KvHandle<KvSipContactHeader>());
    ASSERT_FALSE(other.isNil());
    EXPECT_EQ(call->getDialog().size(), 2U);
    if (attempts.hangUpAfter) {
      ASSERT_TRUE(user.log.waitFor("succeeded 200"));
      // Hang up once the other attempt is gone, so that the answered one
      // is the call's last dialog and ends the call.
      ASSERT_TRUE(kvEventually([&] { return call->getDialog().size() == 1; }));
      call->hangup();
    }
    EXPECT_TRUE(sippPassed(first));
    EXPECT_TRUE(sippPassed(second));
    EXPECT_TRUE(user.log.waitFor(attempts.events.back()));
    // The answers of the two callees cross: only the last callback has its
    // place.
    std::vector<std::string> events = user.log.events();
    std::erase(events, "provisionalResponse 180");
    EXPECT_THAT(events, ::testing::UnorderedElementsAreArray(attempts.events));
    EXPECT_EQ(events.back(), attempts.events.back());
  });
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SipOutgoingTwoAttemptsTest,
    ::testing::Values(
        // The 200 of A cancels B.
        TwoAttempts{"AnAnswerCancelsTheOther", twoAttemptsCallee("calls_uas_slow_answer.xml", kFirstAnswerMs),
                    twoAttemptsCallee("calls_uas_cancelled.xml", 50), true,
                    {"succeeded 200", "dialogTerminated 487", "dialogTerminated 200", "terminated 200"}},
        // A global failure cancels every attempt still running.
        TwoAttempts{"ADeclineCancelsAll", twoAttemptsCallee("calls_uas_decline.xml", kFirstAnswerMs),
                    twoAttemptsCallee("calls_uas_cancelled.xml", 50), false,
                    {"failedToConnect 603", "dialogTerminated 487", "terminated 487"}},
        // A busy callee leaves the other attempt alone, which then answers
        // (a second after the busy answer).
        TwoAttempts{"ABusyCalleeCancelsNone", twoAttemptsCallee("calls_uas_busy.xml", kFirstAnswerMs),
                    twoAttemptsCallee("calls_uas_slow_answer.xml", kFirstAnswerMs + 1000), true,
                    {"failedToConnect 486", "succeeded 200", "dialogTerminated 200", "terminated 200"}}),
    [](const ::testing::TestParamInfo<TwoAttempts>& info) { return std::string(info.param.name); });

TEST_F(SipOutgoingCallFlowTest, ARedirectionWithANewAttemptKeepsTheCall) {
  inStack([](OutgoingUser& user) {
    Sipp moved = twoAttemptsCallee("calls_uas_slow_answer.xml", 50);
    Sipp redirecting = twoAttemptsCallee("calls_uas_redirect.xml", 50);
    redirecting.keys["target"] = moved.uri();
    auto second = moved.start();
    auto first = redirecting.start();
    KvHandle<KvSipDialog> retried;
    user.onRedirect = [&](KvSipOutgoingCall& call, KvHandle<KvSipResponse>) {
      retried = call.tryCalling(outgoingFlowAddress(moved.uri()), nullptr, nullptr, 0, KvHandle<KvSipContactHeader>());
    };
    KvHandle<KvSipOutgoingCall> call = callTo(redirecting, &user);
    ASSERT_TRUE(user.log.waitFor("succeeded 200"));
    EXPECT_FALSE(retried.isNil());
    call->hangup();
    EXPECT_TRUE(sippPassed(first));
    EXPECT_TRUE(sippPassed(second));
    EXPECT_TRUE(user.log.waitFor("terminated 200"));
    std::vector<std::string> events = user.log.events();
    std::erase(events, "provisionalResponse 180");
    EXPECT_EQ(events, (std::vector<std::string>{"redirect 302", "succeeded 200", "dialogTerminated 200",
                                                "terminated 200"}));
    retried = nullptr;
  });
}

TEST_F(SipOutgoingCallFlowTest, ARedirectionToATargetAlreadyTriedEndsTheCall) {
  inStack([](OutgoingUser& user) {
    Sipp redirecting = twoAttemptsCallee("calls_uas_redirect.xml", 50);
    redirecting.keys["target"] = redirecting.uri();
    auto run = redirecting.start();
    bool refused = false;
    user.onRedirect = [&](KvSipOutgoingCall& call, KvHandle<KvSipResponse>) {
      refused = call.tryCalling(outgoingFlowAddress(redirecting.uri()), nullptr, nullptr, 0,
                                KvHandle<KvSipContactHeader>())
                    .isNil();
    };
    KvHandle<KvSipOutgoingCall> call = callTo(redirecting, &user);
    EXPECT_TRUE(sippPassed(run));
    EXPECT_TRUE(user.log.waitFor("terminated 302"));
    EXPECT_TRUE(refused);
    EXPECT_EQ(user.log.events(),
              (std::vector<std::string>{"provisionalResponse 180", "redirect 302", "terminated 302"}));
  });
}

}  // namespace
