// Incoming calls on a stack started by SipStack, called by sipp: each flow
// ends with the callbacks of the incoming-call interface in their order, and
// sipp checks what the stack sent.
#include "SipCallFlowSupport.h"

namespace {

using namespace SipCallFlowTest;

const char kIncomingFlowSdp[] = "v=0\r\no=gw 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 7000 RTP/AVP 0\r\n";

void ringAndAnswer(KvSipIncomingCall& call) {
  call.answer(180, nullptr, nullptr, 0);
  call.answer(200, kIncomingFlowSdp, "application/sdp", sizeof kIncomingFlowSdp - 1);
}

struct IncomingFlow {
  const char* name;
  const char* scenario;
  std::function<void(KvSipIncomingCall&)> onCalled;
  std::function<void(KvSipIncomingCall&)> onPrack;
  std::vector<std::string> events;
  // The stack's T1: scaled down where the flow waits for a time-out.
  unsigned t1 = kUntimedT1;
};
// Failures name the case, not its bytes.
void PrintTo(const IncomingFlow& flow, std::ostream* out) { *out << flow.name; }

class SipIncomingCallFlowTest : public ::testing::TestWithParam<IncomingFlow> {
protected:
  void SetUp() override {
    if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  }
};

TEST_P(SipIncomingCallFlowTest, EndsWithTheCallbacksInOrder) {
  const IncomingFlow& flow = GetParam();
  SipStackTest::inStackChild([&] {
    KvHandle<IncomingUser> user = new IncomingUser;
    user->onCalled = flow.onCalled;
    user->onPrack = flow.onPrack;
    KvHandle<TestNewCalls> calls = new TestNewCalls(user.get());
    {
      StackRun stack(calls.get(), flow.t1);
      ASSERT_TRUE(stack.started());
      Sipp caller{flow.scenario};
      caller.target = stack.address();
      auto run = caller.start();
      EXPECT_TRUE(sippPassed(run));
      EXPECT_TRUE(user->log.waitFor(flow.events.back()));
      EXPECT_EQ(user->log.events(), flow.events);
      // The call has let its dialog go: nothing of the flow is left behind.
      for (const KvHandle<KvSipIncomingCall>& call : calls->calls())
        EXPECT_TRUE(kvEventually([&] { return call->getDialog().isNil(); }));
      calls->forget();
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Flows, SipIncomingCallFlowTest,
    ::testing::Values(
        // The default of terminated answers the BYE (sipp waits for its 200).
        IncomingFlow{"AnsweredAndHungUpByTheCaller", "calls_uac_answered.xml", ringAndAnswer, nullptr,
                     {"called", "callConfirmed", "terminated BYE"}},
        IncomingFlow{"CancelledAfterRinging", "calls_uac_cancel.xml",
                     [](KvSipIncomingCall& call) { call.answer(180, nullptr, nullptr, 0); }, nullptr,
                     {"called", "terminated CANCEL", "terminated ACK"}},
        // The 183 comes again until the PRACK; a PRACK of another RSeq gets
        // 481 and no callback.
        IncomingFlow{"ReliableProvisionalAcknowledged", "calls_uac_prack.xml",
                     [](KvSipIncomingCall& call) { call.sendReliableProvisionalResponse(183, nullptr, nullptr, 0); },
                     [](KvSipIncomingCall& call) { call.answer(200, nullptr, nullptr, 0); },
                     {"called", "prack", "callConfirmed", "terminated BYE"}},
        IncomingFlow{"ReliableProvisionalNeverAcknowledged", "calls_uac_noprack.xml",
                     [](KvSipIncomingCall& call) { call.sendReliableProvisionalResponse(183, nullptr, nullptr, 0); },
                     nullptr, {"called", "terminated ACK"}, kT1},
        // The 200 goes again until the late ACK.
        IncomingFlow{"AnsweredAndAcknowledgedLate", "calls_uac_lateack.xml",
                     [](KvSipIncomingCall& call) { call.answer(200, nullptr, nullptr, 0); }, nullptr,
                     {"called", "callConfirmed", "terminated BYE"}},
        IncomingFlow{"AnsweredAndNeverAcknowledged", "calls_uac_noack.xml",
                     [](KvSipIncomingCall& call) { call.answer(200, nullptr, nullptr, 0); }, nullptr,
                     {"called", "terminated nil"}, kT1}),
    [](const ::testing::TestParamInfo<IncomingFlow>& info) { return std::string(info.param.name); });

// A user that only answers: the stack's defaults still answer the BYE.
class AnsweringOnlyUser : public KvSipIncomingCallinterface {
public:
  void called(Call call, KvHandle<KvSipInviteMessage>) override { ringAndAnswer(*call); }
};

class SipIncomingCallDefaults : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  }
  // The body runs in a child process with the stack started for a user that
  // only answers.
  static void withAnsweringOnlyUser(const std::function<void(TestNewCalls&, const StackRun&)>& body) {
    SipStackTest::inStackChild([&] {
      KvHandle<TestNewCalls> calls = new TestNewCalls(new AnsweringOnlyUser);
      {
        StackRun stack(calls.get());
        ASSERT_TRUE(stack.started());
        body(*calls, stack);
        calls->forget();
      }
    });
  }
};

TEST_F(SipIncomingCallDefaults, AUserThatOnlyAnswersStillAnswersTheBye) {
  withAnsweringOnlyUser([](TestNewCalls&, const StackRun& stack) {
    Sipp caller{"calls_uac_answered.xml"};
    caller.target = stack.address();
    auto run = caller.start();
    EXPECT_TRUE(sippPassed(run));
  });
}

TEST_F(SipIncomingCallDefaults, AUserThatOnlyAnswersStillAcceptsAReplacingCall) {
  withAnsweringOnlyUser([](TestNewCalls& calls, const StackRun& stack) {
    Sipp replaced{"calls_uac_replaced.xml"};
    replaced.target = stack.address();
    replaced.options = {"-cid_str", "replaced-%u"};
    auto first = replaced.start();
    ASSERT_TRUE(kvEventually([&] {
      const std::vector<KvHandle<KvSipIncomingCall>> made = calls.calls();
      if (made.empty()) return false;
      const KvHandle<KvSipDialog> dialog = made.front()->getDialog();
      return !dialog.isNil() && dialog->getState() == KvSipDialog::KV_ACTIVE;
    }));
    const KvHandle<KvSipIncomingCall> call = calls.calls().front();
    // The default answers the new dialog 200 and sends the old one a BYE
    // (sipp's two runs wait for them).
    Sipp replacing{"calls_uac_replaces.xml"};
    replacing.target = stack.address();
    replacing.keys = {{"replaced", "replaced-1"}, {"totag", call->getLocalTag().c_str()}};
    auto second = replacing.start();
    EXPECT_TRUE(sippPassed(second));
    EXPECT_TRUE(sippPassed(first));
    EXPECT_EQ(calls.calls().size(), 1U);
    // The user took no decision on the new dialog; the test closes it.
    call->rejectReplaces();
  });
}

}  // namespace
