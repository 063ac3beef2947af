// The answering side of the initial INVITE, against a peer on the loopback
// with T1 scaled down.
#include <thread>

#include <quorvel-testing/CapturingAppender.h>

#include "KvMonitorThread.h"
#include "KvSipCallTestSupport.h"
#include "KvSipDialogTestSupport.h"
#include "KvSipSessionExpiresHeader.h"
#include "KvTestSupport.h"

using namespace KvSipDialogTest;

namespace {

class KvSipDialogInviteServerTest : public DialogFixture {};

TEST_F(KvSipDialogInviteServerTest, TheTwoHundredIsRepeatedUntilItsAck) {
  KvHandle<KvSipDialog> dialog = called();
  ASSERT_TRUE(m_Call->waitFor("onInviteRequest"));
  dialog->sendResponse(KvHandle<KvSipResponse>());
  const std::string ok = m_Peer->await("SIP/2.0 200");
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(localTag(), headerParameter(ok, "To", "tag"));
  EXPECT_GE(m_Peer->count("SIP/2.0 200", 400), 2u);
  m_Peer->send(m_Peer->request("ACK", m_CallId, 1, localTag()));
  ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_ACTIVE; }));
  m_Peer->count("SIP/2.0 200", 100);  // one may have been on its way
  EXPECT_EQ(0u, m_Peer->count("SIP/2.0 200", 500));
}

// The ACK takes the pending repeat off the timer wheel: left there, it
// would wake the timer threads once a call for nothing.
TEST_F(KvSipDialogInviteServerTest, TheAckCancelsThePendingRepeat) {
  KvHandle<KvSipDialog> dialog = called();
  ASSERT_TRUE(m_Call->waitFor("onInviteRequest"));
  dialog->sendResponse(KvHandle<KvSipResponse>());
  ASSERT_FALSE(m_Peer->await("SIP/2.0 200").empty());
  KvScheduler& wheel = KvMonitorThread::sGetCurrent()->m_Scheduler;
  EXPECT_EQ(1u, wheel.getSizeFor(dialog.get()));
  m_Peer->send(m_Peer->request("ACK", m_CallId, 1, localTag()));
  ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_ACTIVE; }));
  EXPECT_EQ(0u, wheel.getSizeFor(dialog.get()));
}

// Without an ACK the 200 goes again at T1, 2 T1, ... at most T2 apart, for
// 64 T1 in all; then the caller hears a BYE and the call a time-out.
TEST_F(KvSipDialogInviteServerTest, ATwoHundredNeverAcknowledgedEndsTheSessionWithABye) {
  ScaledTimers fast(5, 20);
  KvHandle<KvSipDialog> dialog = called();
  dialog->sendResponse(KvHandle<KvSipResponse>());
  ASSERT_TRUE(m_Call->waitFor("onTimeOut", std::chrono::seconds(4)));
  const std::string bye = m_Peer->await("BYE ");
  ASSERT_FALSE(bye.empty());
  // Sent at 0, 5, 15, then every 20 ms up to 315; given up at 320.
  const std::vector<std::string>& heard = m_Peer->received();
  EXPECT_EQ(18, std::count_if(heard.begin(), heard.end(),
                              [](const std::string& m) { return m.rfind("SIP/2.0 200", 0) == 0; }));
  EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
  // The BYE's answer finds the dialog ended and changes nothing.
  m_Peer->send(m_Peer->response(bye, 200));
  m_Peer->count("BYE ", 100);  // repeats sent before the answer came
  EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
  EXPECT_EQ((std::vector<std::string>{"onInviteRequest", "onTimeOut"}), m_Call->events());
}

// The wait before each send: T1 doubling, capped at T2 for a 2xx and not
// for a reliable 1xx, until 64 T1 from the first send.
TEST(KvSipDialogRetransmissionSchedule, DoublesFromTOneCappedAtTTwoForSixtyFourTOne) {
  struct Case {
    const char* name;
    unsigned t1;
    unsigned t2;
    bool capped;
    std::vector<unsigned> waits;
  };
  const Case cases[] = {
      {"2xx, RFC timers", 500, 4000, true,
       {500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 500}},
      {"reliable 1xx, RFC timers", 500, 4000, false, {500, 1000, 2000, 4000, 8000, 16000, 500}},
      {"T2 below T1 waits T1", 10, 5, true, std::vector<unsigned>(64, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScaledTimers timers(c.t1, c.t2);
    std::vector<unsigned> waits;
    for (unsigned fired = 0; KvSipDialog::sRetransmissionDelay(fired, c.capped) != 0 && fired < 100; ++fired) {
      waits.push_back(KvSipDialog::sRetransmissionDelay(fired, c.capped));
    }
    EXPECT_EQ(c.waits, waits);
  }
}

// A hang-up between our 200 and its ACK is accepted; the BYE leaves only
// once the ACK has come, or once the 200's repeats have given up.
TEST_F(KvSipDialogInviteServerTest, AHangUpBeforeTheAckSendsTheByeAfterIt) {
  ScaledTimers fast(5, 160);
  for (const bool peerAcks : {true, false}) {
    SCOPED_TRACE(peerAcks ? "the peer acknowledges" : "no ACK comes");
    m_Peer = std::make_unique<Peer>(m_StackPort);
    KvHandle<KvSipDialog> dialog = called();
    dialog->sendResponse(KvHandle<KvSipResponse>());
    ASSERT_FALSE(m_Peer->await("SIP/2.0 200").empty());
    EXPECT_EQ("<nothing thrown>", kvThrown([&] { dialog->hangup({}); }));
    EXPECT_EQ(KvSipDialog::KV_SUCCEEDED, stateOf(dialog));
    if (peerAcks) m_Peer->send(m_Peer->request("ACK", m_CallId, 1, localTag()));
    const std::string bye = m_Peer->await("BYE ", 3000);
    ASSERT_FALSE(bye.empty());
    // Nothing but repeats of the 200 before the BYE, and as many as the
    // transaction layer allows without an ACK.
    const std::vector<std::string>& heard = m_Peer->received();
    const auto oks = static_cast<unsigned>(std::count_if(
        heard.begin(), heard.end(), [](const std::string& m) { return m.rfind("SIP/2.0 200", 0) == 0; }));
    EXPECT_EQ(heard.size(), oks + 1);
    if (!peerAcks) EXPECT_EQ(7u, oks);
    EXPECT_EQ(KvSipDialog::KV_DISCONNECTING, stateOf(dialog));
    m_Peer->send(m_Peer->response(bye, 200));
    ASSERT_TRUE(m_Call->waitFor("onByeResponse 200"));
    EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
    m_Call->release();
  }
}

// The 200 the peer hears next may be a retransmission: the test waits for
// the dialog to have taken the repeat, so that no later test gets it.
TEST_F(KvSipDialogInviteServerTest, TheInviteAgainAfterTheTwoHundredGetsTheSameTwoHundred) {
  KvHandle<KvSipDialog> dialog = called();
  dialog->sendResponse(KvHandle<KvSipResponse>());
  const std::string ok = m_Peer->await("SIP/2.0 200");
  Quorvel::Testing::LogCapture dialogTrace("quorvel.kv.KvSipDialog", Quorvel::TRACE);
  m_Peer->send(m_InviteText);
  ASSERT_TRUE(dialogTrace.waitFor(Quorvel::TRACE, "exiting KvSipDialog::inviteRequest", std::chrono::seconds(5)));
  ASSERT_EQ(ok, m_Peer->await("SIP/2.0 200"));
  EXPECT_EQ(std::vector<std::string>{"onInviteRequest"}, m_Call->events());
}

// A 200 the dialog sends again, at its timer or for the INVITE again, goes
// to the caller and is logged with the caller's address, as the first one
// is. With T1 at 5 s only the INVITE repeats it.
TEST_F(KvSipDialogInviteServerTest, ATwoHundredSentAgainIsLoggedWithWhereItGoes) {
  for (const unsigned t1 : {20u, 5000u}) {
    SCOPED_TRACE(t1 == 20 ? "repeated by the timer" : "repeated for the INVITE again");
    ScaledTimers timers(t1, std::max(t1, 160u));
    m_Peer = std::make_unique<Peer>(m_StackPort);
    Quorvel::Testing::LogCapture callLog("test.ml.call.repeated", Quorvel::INFO);
    KvHandle<KvSipDialog> dialog = called();
    dialog->setLogger(new Quorvel::Logger("test.ml.call.repeated"));
    dialog->sendResponse(KvHandle<KvSipResponse>());
    ASSERT_FALSE(m_Peer->await("SIP/2.0 200").empty());
    if (t1 != 20) m_Peer->send(m_InviteText);
    ASSERT_FALSE(m_Peer->await("SIP/2.0 200").empty());
    const std::string sent =
        "SENDING SIP MESSAGE (RESPONSE) via UDP to 127.0.0.1:" + std::to_string(m_Peer->port()) + " :\nSIP/2.0 200";
    EXPECT_TRUE(callLog.waitForCount(Quorvel::INFO, sent, 2, std::chrono::seconds(5)));
    for (const std::string& line : callLog.messages()) {
      if (line.rfind("SENDING", 0) == 0) EXPECT_EQ(0U, line.rfind(sent, 0)) << line;
    }
    m_Peer->send(m_Peer->request("ACK", m_CallId, 1, localTag()));
    ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_ACTIVE; }));
    m_Call->release();
  }
}

// Records the callbacks and answers a BYE as the default user does.
class EndingUser : public KvSipCallTest::RecordingIncomingUser {
public:
  void terminated(Call call, KvHandle<KvSipMessage> message) override {
    RecordingIncomingUser::terminated(call, message);
    KvSipIncomingCallinterface::terminated(call, message);
  }
};

// The same, and answers the INVITE 200.
class AnsweringUser : public EndingUser {
public:
  void called(Call call, KvHandle<KvSipInviteMessage> invite) override {
    RecordingIncomingUser::called(call, invite);
    call->answer(200u, nullptr, nullptr, 0);
  }
};

// Makes a real incoming call of every INVITE it is given and counts them;
// the call's dialog holds the call.
class CountingNewCall : public KvSipNewCallinterface {
public:
  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) override {
    ++m_Calls;
    return new KvSipIncomingCall(invite, m_hUser.get());
  }
  KvHandle<AnsweringUser> m_hUser = new AnsweringUser;
  std::atomic<unsigned> m_Calls{0};
};

// When the peer's INVITE comes again, unchanged and without To tag: its
// transaction is gone, and the dialog is found by its early key.
enum class RepeatAt { BeforeTheAck, AfterTheAck };

TEST_F(KvSipDialogInviteServerTest, TheInviteAgainAfterTheTwoHundredOpensNoSecondCall) {
  for (const RepeatAt at : {RepeatAt::BeforeTheAck, RepeatAt::AfterTheAck}) {
    SCOPED_TRACE(static_cast<int>(at));
    takeDownManager();
    KvHandle<CountingNewCall> newCalls = new CountingNewCall;
    m_Manager = new KvSipCallManager(newCalls.get(), m_Stray.get());
    const KvSipCallTest::Recorder& log = newCalls->m_hUser->log;
    m_CallId = newCallId();
    const std::string invite = m_Peer->request("INVITE", m_CallId, 1, "");
    m_Peer->send(invite);
    const std::string ok = m_Peer->await("SIP/2.0 200");
    ASSERT_FALSE(ok.empty());
    const std::string toTag = headerParameter(ok, "To", "tag");
    if (at == RepeatAt::BeforeTheAck) m_Peer->send(invite);
    m_Peer->send(m_Peer->request("ACK", m_CallId, 1, toTag));
    ASSERT_TRUE(log.waitFor("callConfirmed ACK"));
    if (at == RepeatAt::AfterTheAck) m_Peer->send(invite);
    m_Peer->send(m_Peer->request("BYE", m_CallId, 2, toTag));
    EXPECT_FALSE(m_Peer->await("SIP/2.0 200", 2000, 2).empty());
    ASSERT_TRUE(log.waitFor("terminated BYE"));
    // What a second call would have sent, had one been opened.
    m_Peer->count("SIP/2.0", 300);
    EXPECT_EQ(1u, newCalls->m_Calls.load());
    EXPECT_EQ(1u, log.count("called INVITE"));
  }
}

// Answers each new call with the given codes, or hangs it up, as soon as it
// has the call: inside newCall, before the INVITE has reached its
// transaction, or from a thread of its own started there, which races with
// the stack.
enum class AnswerFrom { InsideNewCall, AnotherThread };
constexpr unsigned kHangUp = 0;

class EarlyAnsweringNewCall : public KvSipNewCallinterface {
public:
  EarlyAnsweringNewCall(AnswerFrom from, std::vector<unsigned> steps) : m_From(from), m_Steps(std::move(steps)) {}
  ~EarlyAnsweringNewCall() override { join(); }

  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) override {
    KvHandle<KvSipIncomingCall> call = new KvSipIncomingCall(invite, m_hUser.get());
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_hCall = call;
    }
    if (m_From == AnswerFrom::InsideNewCall) {
      answer(call);
    } else {
      m_Answerer = std::thread([this, call] { answer(call); });
    }
    return call;
  }
  void join() {
    if (m_Answerer.joinable()) m_Answerer.join();
  }
  // Whether the call has let go of its dialog: its last act.
  bool ended() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return !m_hCall.isNil() && m_hCall->getDialog().isNil();
  }
  std::string failure() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Failure;
  }
  KvHandle<EndingUser> m_hUser = new EndingUser;

private:
  void answer(const KvHandle<KvSipIncomingCall>& call) {
    // The first failure ends the steps, as it would end the user's.
    const std::string failed = kvThrown([&] {
      for (const unsigned step : m_Steps) {
        if (step == kHangUp)
          call->hangup();
        else
          call->answer(step, nullptr, nullptr, 0);
      }
    });
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Failure = failed;
  }

  AnswerFrom m_From;
  std::vector<unsigned> m_Steps;
  std::thread m_Answerer;
  std::mutex m_Mutex;
  std::string m_Failure;
  KvHandle<KvSipIncomingCall> m_hCall;
};

struct EarlyAnswerCase {
  const char* name;
  AnswerFrom from;
  std::vector<unsigned> steps;
  std::vector<unsigned> heard;  // by the peer, in order
  const char* thrown = "<nothing thrown>";
};
void PrintTo(const EarlyAnswerCase& c, std::ostream* out) { *out << c.name; }

class KvSipDialogEarlyAnswerTest : public DialogFixture, public ::testing::WithParamInterface<EarlyAnswerCase> {};

// The status codes the peer heard, a repeat of the one before counted once.
std::vector<unsigned> heardCodes(const std::vector<std::string>& received) {
  std::vector<unsigned> codes;
  for (const std::string& message : received) {
    if (message.rfind("SIP/2.0 ", 0) != 0) continue;
    const unsigned code = static_cast<unsigned>(std::stoul(message.substr(8, 3)));
    if (codes.empty() || codes.back() != code) codes.push_back(code);
  }
  return codes;
}

TEST_P(KvSipDialogEarlyAnswerTest, AnAnswerGivenAsSoonAsTheCallExistsReachesThePeerInOrder) {
  const EarlyAnswerCase& c = GetParam();
  takeDownManager();
  KvHandle<EarlyAnsweringNewCall> newCalls = new EarlyAnsweringNewCall(c.from, c.steps);
  m_Manager = new KvSipCallManager(newCalls.get(), m_Stray.get());
  const KvSipCallTest::Recorder& log = newCalls->m_hUser->log;
  m_CallId = newCallId();
  const std::string invite = m_Peer->request("INVITE", m_CallId, 1, "");
  m_Peer->send(invite);

  const unsigned last = c.heard.back();
  const std::string final = m_Peer->await("SIP/2.0 " + std::to_string(last));
  newCalls->join();
  EXPECT_EQ(c.thrown, newCalls->failure());
  ASSERT_FALSE(final.empty());
  EXPECT_EQ(c.heard, heardCodes(m_Peer->received()));
  ASSERT_TRUE(log.waitFor("called INVITE"));

  // The peer ends the call as its answer asks.
  const std::string toTag = headerParameter(final, "To", "tag");
  if (last >= 300) {
    m_Peer->send(m_Peer->request("ACK", m_CallId, 1, toTag, "", headerLine(invite, "Via") + "\r\n"));
    EXPECT_TRUE(log.waitFor("terminated ACK"));
  } else {
    m_Peer->send(m_Peer->request("ACK", m_CallId, 1, toTag));
    if (c.steps.back() == kHangUp) {
      // The user's hang-up waited for the ACK.
      const std::string bye = m_Peer->await("BYE ");
      ASSERT_FALSE(bye.empty());
      m_Peer->send(m_Peer->response(bye, 200));
      EXPECT_TRUE(log.waitFor("terminated 200"));
      // The user hung up: it is not told of the ACK.
      EXPECT_EQ(0u, log.count("callConfirmed ACK"));
    } else {
      ASSERT_TRUE(log.waitFor("callConfirmed ACK"));
      m_Peer->send(m_Peer->request("BYE", m_CallId, 2, toTag));
      EXPECT_FALSE(m_Peer->await("SIP/2.0 200", 2000, 2).empty());
      EXPECT_TRUE(log.waitFor("terminated BYE"));
    }
  }
  EXPECT_TRUE(kvEventually([&] { return newCalls->ended(); }));
  EXPECT_EQ(1u, log.count("called INVITE"));
  const std::vector<std::string> events = log.events();
  EXPECT_EQ(1, std::count_if(events.begin(), events.end(),
                             [](const std::string& e) { return e.rfind("terminated ", 0) == 0; }))
      << ::testing::PrintToString(events);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KvSipDialogEarlyAnswerTest,
    ::testing::Values(
        EarlyAnswerCase{"RingingThenAnsweredInsideNewCall", AnswerFrom::InsideNewCall, {180, 200}, {180, 200}},
        EarlyAnswerCase{"AnsweredInsideNewCall", AnswerFrom::InsideNewCall, {200}, {200}},
        EarlyAnswerCase{"ProgressThenBusyInsideNewCall", AnswerFrom::InsideNewCall, {100, 183, 486}, {100, 183, 486}},
        EarlyAnswerCase{"RingingThenAnsweredFromAnotherThread", AnswerFrom::AnotherThread, {180, 200}, {180, 200}},
        EarlyAnswerCase{"ProgressThenBusyFromAnotherThread", AnswerFrom::AnotherThread, {100, 183, 486},
                        {100, 183, 486}},
        // A hang-up before any final answer refuses the call 487; after a
        // 2xx its BYE waits for the ACK; after a refusal, or before an
        // answer, it changes nothing more.
        EarlyAnswerCase{"HungUpInsideNewCall", AnswerFrom::InsideNewCall, {kHangUp}, {487}},
        EarlyAnswerCase{"RingingThenHungUpInsideNewCall", AnswerFrom::InsideNewCall, {180, kHangUp}, {180, 487}},
        EarlyAnswerCase{"RingingThenHungUpFromAnotherThread", AnswerFrom::AnotherThread, {180, kHangUp}, {180, 487}},
        EarlyAnswerCase{"HungUpThenAnsweredInsideNewCall", AnswerFrom::InsideNewCall, {kHangUp, 200, kHangUp}, {487}},
        EarlyAnswerCase{"BusyThenHungUpInsideNewCall", AnswerFrom::InsideNewCall, {486, kHangUp}, {486}},
        EarlyAnswerCase{"AnsweredThenHungUpInsideNewCall", AnswerFrom::InsideNewCall, {200, kHangUp}, {200}},
        EarlyAnswerCase{"AnsweredThenHungUpFromAnotherThread", AnswerFrom::AnotherThread, {200, kHangUp}, {200}}),
    [](const ::testing::TestParamInfo<EarlyAnswerCase>& info) { return std::string(info.param.name); });

// An interval at the minimum makes a call; one below it is refused 422
// naming the minimum before any call is made, since a call would never
// hear of the refusal.
TEST_F(KvSipDialogInviteServerTest, TheSessionIntervalMustReachTheMinimum) {
  KvSipDialog::sSetMinSessionTimer(90);
  KvHandle<KvSipDialog> dialog = called("Session-Expires: 90\r\n");
  dialog->sendResponse(180u, nullptr, nullptr, 0);
  EXPECT_FALSE(m_Peer->await("SIP/2.0 180").empty());
  EXPECT_EQ(KvSipDialog::KV_PROCEEDING, stateOf(dialog));
  m_Call->release();
  takeDownManager();
  KvHandle<CountingNewCall> newCalls = new CountingNewCall;
  m_Manager = new KvSipCallManager(newCalls.get(), m_Stray.get());
  m_CallId = newCallId();
  const std::string invite = m_Peer->request("INVITE", m_CallId, 1, "", "Session-Expires: 89\r\n");
  m_Peer->send(invite);
  const std::string refused = m_Peer->await("SIP/2.0 422");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ("90", headerValue(refused, "Min-SE"));
  m_Peer->send(m_Peer->request("ACK", m_CallId, 1, headerParameter(refused, "To", "tag"), "",
                               headerLine(invite, "Via") + "\r\n"));
  // What a call would have sent, had one been made.
  m_Peer->count("SIP/2.0", 300);
  EXPECT_EQ(0u, newCalls->m_Calls.load());
}

TEST_F(KvSipDialogInviteServerTest, ARefusedTwoHundredLeavesTheDialogAbleToAnswer) {
  KvSipDialog::sSetMinSessionTimer(90);
  KvHandle<KvSipDialog> dialog = called("Session-Expires: 1200\r\n");
  KvHandle<KvSipResponse> longer(new KvSipResponse(200, request(m_InviteText), nullptr, nullptr, 0));
  longer->addHeader(new KvSipSessionExpiresHeader(1800), false);
  EXPECT_EQ("Server can't increase session time", kvThrown([&] { dialog->sendResponse(longer); }));
  EXPECT_EQ(KvSipDialog::KV_CALLED, stateOf(dialog));
  dialog->sendResponse(KvHandle<KvSipResponse>());
  EXPECT_FALSE(m_Peer->await("SIP/2.0 200").empty());
  EXPECT_EQ(KvSipDialog::KV_SUCCEEDED, stateOf(dialog));
}

TEST_F(KvSipDialogInviteServerTest, AReliableProvisionalResponseIsRepeatedUntilThePrackNamingIt) {
  KvHandle<KvSipDialog> dialog = called("Supported: 100rel\r\n");
  dialog->sendReliableProvisionalResponse(183u, nullptr, nullptr, 0);
  const std::string progress = m_Peer->await("SIP/2.0 183");
  ASSERT_EQ("1", headerValue(progress, "RSeq"));
  EXPECT_GE(m_Peer->count("SIP/2.0 183", 400), 2u);
  m_Peer->send(m_Peer->request("PRACK", m_CallId, 2, localTag(), "RAck: 7 1 INVITE\r\n"));
  EXPECT_FALSE(m_Peer->await("SIP/2.0 481").empty());
  EXPECT_EQ(KvSipDialog::KV_PROCEEDED, stateOf(dialog));
  m_Peer->send(m_Peer->request("PRACK", m_CallId, 3, localTag(), "RAck: 1 1 INVITE\r\n"));
  EXPECT_FALSE(m_Peer->await("SIP/2.0 200").empty());
  EXPECT_EQ(KvSipDialog::KV_PROCEEDING, stateOf(dialog));
  m_Peer->count("SIP/2.0 183", 100);
  EXPECT_EQ(0u, m_Peer->count("SIP/2.0 183", 400));
}

TEST_F(KvSipDialogInviteServerTest, AReliableProvisionalResponseWithoutPrackEndsIn504) {
  ScaledTimers fast(5, 160);
  KvHandle<KvSipDialog> dialog = called("Supported: 100rel\r\n");
  dialog->sendReliableProvisionalResponse(183u, nullptr, nullptr, 0);
  EXPECT_FALSE(m_Peer->await("SIP/2.0 504", 3000).empty());
  EXPECT_EQ(7u,
            static_cast<unsigned>(std::count_if(m_Peer->received().begin(), m_Peer->received().end(),
                                                [](const std::string& m) { return m.rfind("SIP/2.0 183", 0) == 0; })));
}

TEST_F(KvSipDialogInviteServerTest, ACancelGets487AndFailsTheDialog) {
  KvHandle<KvSipDialog> dialog = called();
  dialog->sendResponse(180u, nullptr, nullptr, 0);
  ASSERT_FALSE(m_Peer->await("SIP/2.0 180").empty());
  m_Peer->send(m_Peer->request("CANCEL", m_CallId, 1, "", "", headerLine(m_InviteText, "Via") + "\r\n"));
  EXPECT_FALSE(m_Peer->await("SIP/2.0 487").empty());
  EXPECT_EQ(KvSipDialog::KV_FAILED, stateOf(dialog));
}

}  // namespace
