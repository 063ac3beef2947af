// How a dialog ends (hang-up, BYE both ways) and the other in-dialog
// requests, against a peer on the loopback.
#include <functional>

#include <quorvel-testing/CapturingAppender.h>

#include "KvSipDialogTestSupport.h"

using namespace KvSipDialogTest;

namespace {

class KvSipDialogRequestsTest : public DialogFixture {
protected:
  // The responses with that CSeq that reach the peer within a short while.
  unsigned answersTo(const std::string& cseq) {
    // The empty prefix matches every message, and the result is dropped: the call is made to
    // collect into received() what arrives within 150 ms.
    m_Peer->count("", 150);
    // Goes through everything the peer has received, not just this window, and counts repeats too.
    // A result of 0 thus means that no response with this CSeq came at any time.
    return static_cast<unsigned>(std::count_if(
        m_Peer->received().begin(), m_Peer->received().end(),
        [&](const std::string& m) { return m.rfind("SIP/2.0 ", 0) == 0 && headerValue(m, "CSeq") == cseq; }));
  }
  // hangup() treats a BYE passed in differently from a null handle; two pairs of cases in the
  // table below differ in nothing else.
  KvHandle<KvSipByeMessage> byeOf(const KvHandle<KvSipDialog>& dialog) {
    return KvHandle<KvSipByeMessage>(dialog->createRequest(KvSipByeMessage::sMethodName, nullptr, nullptr, 0, {}));
  }
};

// Declared ahead because HangupCase holds a pointer to one of its methods, while the class itself
// takes a HangupCase.
class KvSipDialogHangupTest;

// One hang-up: how the dialog is brought there, and what the peer then
// gets.
struct HangupCase {
  const char* name;
  KvHandle<KvSipDialog> (KvSipDialogHangupTest::*setUp)();
  bool withBye;
  // Compared in order, so a 487 listed before a BYE must also reach the peer first.
  std::vector<std::string> sent;  // status codes and methods, repeats left out
  int state;
  // Compared with the text kvThrown returns, which has a fixed wording for the case without an
  // exception.
  const char* thrown;
};

class KvSipDialogHangupTest : public KvSipDialogRequestsTest {
public:
  KvHandle<KvSipDialog> ringing() {
    KvHandle<KvSipDialog> dialog = called();
    dialog->sendResponse(180u, nullptr, nullptr, 0);
    EXPECT_FALSE(m_Peer->await("SIP/2.0 180").empty());
    return dialog;
  }
  // The ACK is left out, so the 200 goes on being repeated while hangup() runs; sentSince() has to
  // filter those repeats.
  KvHandle<KvSipDialog> answered() {
    KvHandle<KvSipDialog> dialog = called();
    dialog->sendResponse(KvHandle<KvSipResponse>());
    EXPECT_FALSE(m_Peer->await("SIP/2.0 200").empty());
    return dialog;
  }
  KvHandle<KvSipDialog> confirmed() { return confirmedIncoming(); }
  // The re-INVITE is reported but left unanswered, so hangup() has to close it with a 487 before
  // the BYE.
  KvHandle<KvSipDialog> reinvited() {
    KvHandle<KvSipDialog> dialog = confirmedIncoming();
    m_Peer->send(m_Peer->request("INVITE", m_CallId, 2, localTag()));
    EXPECT_TRUE(m_Call->waitFor("onReinviteRequest"));
    return dialog;
  }
  KvHandle<KvSipDialog> ringingOut() {
    KvHandle<KvSipDialog> dialog = callingOut();
    m_Peer->send(m_Peer->response(m_InviteText, 180));
    EXPECT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_PROCEEDING; }));
    return dialog;
  }
  KvHandle<KvSipDialog> answeredOut() {
    KvHandle<KvSipDialog> dialog = callingOut();
    m_Peer->send(m_Peer->response(m_InviteText, 200));
    EXPECT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_SUCCEEDED; }));
    return dialog;
  }
  // The peer leaves this BYE unanswered. The second hangup() in run() then meets a dialog that is
  // already disconnecting and must send nothing new.
  KvHandle<KvSipDialog> hungUp() {
    KvHandle<KvSipDialog> dialog = confirmedIncoming();
    dialog->hangup({});
    EXPECT_FALSE(m_Peer->await("BYE ").empty());
    return dialog;
  }

  // What reached the peer after the first `before` messages within a short
  // while: status codes and methods, repeats (of the set-up's answers too)
  // left out.
  std::vector<std::string> sentSince(std::size_t before) {
    m_Peer->count("", 50);
    std::vector<std::string> sent;
    const std::vector<std::string>& received = m_Peer->received();
    for (std::size_t i = before; i < received.size(); ++i) {
      const auto earlier = received.begin() + static_cast<long>(i);
      // The search starts at the first message ever received, not at `before`. If the set-up took
      // one 200 and the same text comes again, `before` is 1, the repeat is found at index 0 and
      // the result stays empty.
      if (std::find(received.begin(), earlier, received[i]) != earlier) continue;
      const std::string& message = received[i];
      // A response keeps its first 11 characters, such as "SIP/2.0 487"; a request keeps the word
      // before the first blank, such as "BYE".
      sent.push_back(message.rfind("SIP/2.0 ", 0) == 0 ? message.substr(0, 11) : message.substr(0, message.find(' ')));
    }
    return sent;
  }

  void run(const HangupCase& c) {
    SCOPED_TRACE(c.name);
    // Each case gets its own peer with an empty received list, so neither `before` nor the search
    // for repeats sees messages kept by an earlier case.
    m_Peer = std::make_unique<Peer>(m_StackPort);
    KvHandle<KvSipDialog> dialog = (this->*c.setUp)();
    const std::size_t before = m_Peer->received().size();
    EXPECT_EQ(c.thrown, kvThrown([&] { dialog->hangup(c.withBye ? byeOf(dialog) : KvHandle<KvSipByeMessage>()); }));
    std::vector<std::string> sent = sentSince(before);
    // Waits up to 40 rounds of 50 ms, about two seconds, for the expected number of messages.
    // Where none are expected the loop does not run.
    for (int wait = 0; wait < 40 && sent.size() < c.sent.size(); ++wait) sent = sentSince(before);
    // One more window after the expected messages are in, so that a surplus one is noticed too.
    sent = sentSince(before);
    EXPECT_EQ(c.sent, sent);
    EXPECT_EQ(c.state, stateOf(dialog));
    // endOutgoing() answers what is still open and clears m_OutgoingCall, so the next case does
    // not end it twice. m_Call stays set after a case; releasing it again just clears an empty
    // list.
    if (!m_OutgoingCall.isNil()) endOutgoing(dialog);
    if (!m_Call.isNil()) m_Call->release();
  }
};

TEST_F(KvSipDialogHangupTest, TheDialogsStateChoosesHowItEnds) {
  const char* const none = "<nothing thrown>";
  // A ringing INVITE still needs a final answer, hence the 487. After an unacknowledged 200,
  // hangup() sends nothing and the state stays. On the calling side an unanswered INVITE is
  // cancelled, and the state stays KV_PROCEEDING because the peer has not yet given its final
  // answer; an answered one is acknowledged before the BYE.
  const HangupCase cases[] = {
      {"ringing, no BYE", &KvSipDialogHangupTest::ringing, false, {"SIP/2.0 487"}, KvSipDialog::KV_FAILED, none},
      {"ringing, with a BYE",
       &KvSipDialogHangupTest::ringing,
       true,
       {"SIP/2.0 487", "BYE"},
       KvSipDialog::KV_DISCONNECTING,
       none},
      {"answered, not yet acknowledged",
       &KvSipDialogHangupTest::answered,
       false,
       {},
       KvSipDialog::KV_SUCCEEDED,
       none},
      {"confirmed", &KvSipDialogHangupTest::confirmed, false, {"BYE"}, KvSipDialog::KV_DISCONNECTING, none},
      {"in the peer's re-INVITE",
       &KvSipDialogHangupTest::reinvited,
       false,
       {"SIP/2.0 487", "BYE"},
       KvSipDialog::KV_DISCONNECTING,
       none},
      {"hung up already", &KvSipDialogHangupTest::hungUp, false, {}, KvSipDialog::KV_DISCONNECTING, none},
      {"calling, no BYE", &KvSipDialogHangupTest::ringingOut, false, {"CANCEL"}, KvSipDialog::KV_PROCEEDING, none},
      {"calling, with a BYE",
       &KvSipDialogHangupTest::ringingOut,
       true,
       {"CANCEL", "BYE"},
       KvSipDialog::KV_DISCONNECTING,
       none},
      {"calling, answered, not yet acknowledged",
       &KvSipDialogHangupTest::answeredOut,
       false,
       {"ACK", "BYE"},
       KvSipDialog::KV_DISCONNECTING,
       none},
  };
  for (const HangupCase& c : cases) run(c);
}

TEST_F(KvSipDialogRequestsTest, AByeCrossingOursIsAnsweredAndNotReported) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->hangup({});
  ASSERT_FALSE(m_Peer->await("BYE ").empty());
  m_Peer->send(m_Peer->request("BYE", m_CallId, 2, localTag()));
  // The CSeq filter is needed because a 200 to the INVITE starts with the same text.
  EXPECT_EQ("2 BYE", headerValue(m_Peer->await("SIP/2.0 200", 2000, 2), "CSeq"));
  EXPECT_EQ(KvSipDialog::KV_DISCONNECTING, stateOf(dialog));
  const std::vector<std::string> events = m_Call->events();
  EXPECT_EQ(0, std::count(events.begin(), events.end(), "onByeRequest"));
}

TEST_F(KvSipDialogRequestsTest, ThePeersByeWaitsForOurAnswerWhichEndsTheDialog) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  m_Peer->send(m_Peer->request("BYE", m_CallId, 2, localTag()));
  ASSERT_TRUE(m_Call->waitFor("onByeRequest"));
  EXPECT_EQ(KvSipDialog::KV_DISCONNECTING, stateOf(dialog));
  // The dialog reports the BYE and sends nothing by itself; the answer is left to respondToBye().
  EXPECT_EQ(0u, answersTo("2 BYE"));
  dialog->respondToBye(KvHandle<KvSipResponse>());
  const std::string ok = m_Peer->await("SIP/2.0 200");
  EXPECT_EQ(localTag(), headerParameter(ok, "To", "tag"));
  EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
  EXPECT_TRUE(m_Call->waitFor("removeDialog"));
  // The first answer used up the BYE's transaction, so a second one has nothing to respond to and
  // throws.
  EXPECT_EQ("BYE transaction does not exist !!!", kvThrown([&] { dialog->respondToBye({}); }));
}

TEST_F(KvSipDialogRequestsTest, AnyFinalResponseToOurByeEndsTheDialog) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->hangup({});
  // Even an error such as 481 ends the dialog, and the call is told the code.
  m_Peer->send(m_Peer->response(m_Peer->await("BYE "), 481));
  ASSERT_TRUE(m_Call->waitFor("onByeResponse 481"));
  EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
}

TEST_F(KvSipDialogRequestsTest, AnInfoWithoutAnswerEndsTheDialogWithAWarning) {
  Quorvel::Testing::LogCapture capture("quorvel.kv.KvSipDialog", Quorvel::WARN);
  // Shorter than the fixture's 20 and 160, so the unanswered INFO times out well within the three
  // seconds waitFor() allows.
  ScaledTimers fast(5, 20);
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->info({});
  // The peer takes the INFO and never answers it, which is what lets the transaction time out.
  EXPECT_FALSE(m_Peer->await("INFO ").empty());
  ASSERT_TRUE(m_Call->waitFor("onUnknownRequestTimeOut"));
  EXPECT_TRUE(capture.contains(Quorvel::WARN,
                               "Timed-out waiting for response to SIP request sent while call was "
                               "connected "
                               "(REFER/INFO/NOTIFY); disconnecting the call as the result."));
  EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
}

TEST_F(KvSipDialogRequestsTest, TheAnswerToOurInfoGoesToTheCall) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->info({});
  const std::string info = m_Peer->await("INFO ");
  EXPECT_EQ("2 INFO", headerValue(info, "CSeq"));
  m_Peer->send(m_Peer->response(info, 200));
  EXPECT_TRUE(m_Call->waitFor("onUnknownResponse 200"));
  // An answered INFO leaves the session as it was, unlike one that times out.
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
}

TEST_F(KvSipDialogRequestsTest, ANotifyOfThePeerGoesToTheCallUnanswered) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  m_Peer->send(m_Peer->request("NOTIFY", m_CallId, 2, localTag(), "Event: refer\r\n"));
  EXPECT_TRUE(m_Call->waitFor("onUnknownRequest NOTIFY"));
  // No response of any status may go out by itself; the call is handed the server transaction
  // along with the request.
  EXPECT_EQ(0u, answersTo("2 NOTIFY"));
}

}  // namespace
