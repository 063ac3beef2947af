// Re-INVITE both ways on a confirmed dialog, crossing re-INVITEs, and the
// INVITE with Replaces for a dialog that is ending.
#include "KvSipDialogTestSupport.h"

using namespace KvSipDialogTest;

namespace {

// Answers are told apart by CSeq number as well as by status, since the 200 to the first INVITE
// and the 200 to a re-INVITE begin with the same status line.
class KvSipDialogReinviteTest : public DialogFixture {
protected:
  // The peer's re-INVITE, handed to the call.
  std::string peerReinvites(unsigned cseq, const std::string& extra = "") {
    // The To tag puts the request inside the dialog, and each call gets a new Via branch, so the
    // stack sees a new transaction and not a repeat. The text is returned because a later CANCEL
    // has to reuse its Via line.
    const std::string text = m_Peer->request("INVITE", m_CallId, cseq, localTag(), extra);
    m_Peer->send(text);
    return text;
  }
  // Stack threads change the state some time after a datagram is sent, so a single read could come
  // too early.
  bool stateBecomes(const KvHandle<KvSipDialog>& dialog, int state) {
    return kvEventually([&] { return stateOf(dialog) == state; });
  }
};

TEST_F(KvSipDialogReinviteTest, OurAnswerIsRepeatedUntilThePeersAck) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  peerReinvites(2);
  ASSERT_TRUE(m_Call->waitFor("onReinviteRequest"));
  EXPECT_EQ(KvSipDialog::KV_REINVITED, stateOf(dialog));
  // A null response leaves the dialog to build the answer itself, and the peer then gets a 200.
  dialog->respondToReinvite(KvHandle<KvSipResponse>());
  // A late repeat of the first 200 may still come; wait for the re-INVITE's.
  const std::string ok = m_Peer->await("SIP/2.0 200", 2000, 2);
  EXPECT_EQ("2 INVITE", headerValue(ok, "CSeq"));
  // The peer holds its ACK back. The 200 awaited above is not part of this count, so two more
  // within 400 ms show that the dialog keeps repeating it.
  EXPECT_GE(m_Peer->count("SIP/2.0 200", 400), 2u);
  m_Peer->send(m_Peer->request("ACK", m_CallId, 2, localTag()));
  ASSERT_TRUE(m_Call->waitFor("onReinviteAck"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
  // Drains repeats that were sent before the ACK took effect; without this the next count could
  // see them and not be zero.
  m_Peer->count("SIP/2.0 200", 100);
  EXPECT_EQ(0u, m_Peer->count("SIP/2.0 200", 400));
}

// The first 200's repeat timer may come due after its ACK, while the peer's
// re-INVITE waits for our answer: it sends nothing, so the next 200 the
// peer gets is the re-INVITE's.
TEST_F(KvSipDialogReinviteTest, AnAcknowledgedTwoHundredIsNotRepeatedDuringAReinvite) {
  KvHandle<KvSipDialog> dialog = called();
  dialog->sendResponse(KvHandle<KvSipResponse>());
  const std::string first = m_Peer->await("SIP/2.0 200");
  ASSERT_FALSE(first.empty());
  // Taken before the ACK goes out, while the 200 is still being repeated. The same object is
  // handed to onNotification below as the timer that comes due late.
  const KvHandle<KvSipResponse> answered = KvSipDialogTestAccess::retransmittedResponse(*dialog);
  ASSERT_FALSE(answered.isNil());
  m_Peer->send(m_Peer->request("ACK", m_CallId, 1, headerParameter(first, "To", "tag")));
  ASSERT_TRUE(stateBecomes(dialog, KvSipDialog::KV_ACTIVE));
  // Repeats sent before the ACK was taken are already queued on the
  // loopback: drop them.
  m_Peer->count("SIP/2.0 200", 1);
  peerReinvites(2);
  ASSERT_TRUE(m_Call->waitFor("onReinviteRequest"));
  // The scheduler delivering the first 200's timer now.
  dialog->onNotification({}, KvHandle<KvObject>(answered.get()));
  dialog->respondToReinvite(KvHandle<KvSipResponse>());
  // There is no CSeq filter here on purpose: await returns the very next 200, so a repeat of the
  // first one would show up as "1 INVITE" and fail the comparison.
  EXPECT_EQ("2 INVITE", headerValue(m_Peer->await("SIP/2.0 200"), "CSeq"));
  m_Peer->send(m_Peer->request("ACK", m_CallId, 2, localTag()));
  ASSERT_TRUE(m_Call->waitFor("onReinviteAck"));
}

// The route set is fixed when the dialog is made: a re-INVITE without
// Record-Route refreshes the target only, and the BYE still goes through the
// record-routing proxy.
TEST_F(KvSipDialogReinviteTest, AReinviteWithoutRecordRouteKeepsTheRouteSet) {
  // The proxy's address is the peer's own port, so a request routed through it still arrives at
  // the peer's socket.
  const std::string proxy = "<sip:proxy@127.0.0.1:" + std::to_string(m_Peer->port()) + ";lr>";
  KvHandle<KvSipDialog> dialog = called("Record-Route: " + proxy + "\r\n");
  dialog->sendResponse(KvHandle<KvSipResponse>());
  const std::string ok = m_Peer->await("SIP/2.0 200");
  m_Peer->send(m_Peer->request("ACK", m_CallId, 1, headerParameter(ok, "To", "tag")));
  ASSERT_TRUE(stateBecomes(dialog, KvSipDialog::KV_ACTIVE));
  m_Peer->count("SIP/2.0 200", 50);
  peerReinvites(2);
  ASSERT_TRUE(m_Call->waitFor("onReinviteRequest"));
  dialog->respondToReinvite(KvHandle<KvSipResponse>());
  EXPECT_FALSE(m_Peer->await("SIP/2.0 200", 2000, 2).empty());
  m_Peer->send(m_Peer->request("ACK", m_CallId, 2, localTag()));
  ASSERT_TRUE(m_Call->waitFor("onReinviteAck"));
  dialog->hangup({});
  const std::string bye = m_Peer->await("BYE ");
  ASSERT_FALSE(bye.empty());
  // The re-INVITE carried no Record-Route. Had the route set been rebuilt from it, the BYE would
  // have no Route header and headerValue would return an empty string.
  EXPECT_EQ(proxy, headerValue(bye, "Route"));
  m_Peer->send(m_Peer->response(bye, 200));
}

TEST_F(KvSipDialogReinviteTest, BothWaysWithSipp) {
  // Takes the place of the fixture's 20 and 160. It is declared first, so it is destroyed after
  // the dialog and the sipp result.
  ScaledTimers timers(500, 4000);
  const unsigned sippPort = Quorvel::Testing::freeLoopbackPort();
  auto sipp = startDialogSipp("dialog_reinvite_both_ways.xml", sippPort);
  ASSERT_TRUE(sippListens(sippPort, false));
  // With an explicit target, calling() does not wait for the INVITE at m_Peer, because it goes to
  // sipp. m_InviteText is therefore not set, and progress is followed through the state and the
  // call's events.
  KvHandle<KvSipDialog> dialog = calling("sip:sipp@127.0.0.1:" + std::to_string(sippPort));
  ASSERT_TRUE(stateBecomes(dialog, KvSipDialog::KV_SUCCEEDED));
  dialog->ack({});
  ASSERT_TRUE(m_Call->waitFor("onReinviteRequest"));
  dialog->respondToReinvite(KvHandle<KvSipResponse>());
  ASSERT_TRUE(m_Call->waitFor("onReinviteAck"));
  dialog->reinvite({});
  ASSERT_TRUE(m_Call->waitFor("onReinviteResponse 200"));
  dialog->ackReinvite({});
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
  dialog->hangup({});
  EXPECT_TRUE(m_Call->waitFor("onByeResponse 200"));
  // Blocks until sipp has ended. Its exit code tells whether the scenario ran through on sipp's
  // side, which the call's events cannot show.
  const Quorvel::Testing::ChildResult result = sipp.get();
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
}

TEST_F(KvSipDialogReinviteTest, OurReinviteIsAcknowledgedByAckReinvite) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->reinvite({});
  const std::string invite = m_Peer->await("INVITE ");
  // This is the first request the dialog itself sends, and it carries 2. SIP numbers each
  // direction separately, so the peer's own count does not matter.
  EXPECT_EQ("2 INVITE", headerValue(invite, "CSeq"));
  m_Peer->send(m_Peer->response(invite, 200));
  ASSERT_TRUE(m_Call->waitFor("onReinviteResponse 200"));
  // The 200 alone does not finish the exchange: the dialog waits in this state until ackReinvite()
  // sends the ACK, with the INVITE's number, and brings it back to KV_ACTIVE.
  EXPECT_EQ(KvSipDialog::KV_REINVITE_SUCCEEDED, stateOf(dialog));
  dialog->ackReinvite({});
  EXPECT_EQ("2 ACK", headerValue(m_Peer->await("ACK "), "CSeq"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
}

TEST_F(KvSipDialogReinviteTest, AReinviteBelowTheMinimumSessionIntervalGets422) {
  // Raises the fixture's minimum of 20; TearDown sets it back. The 89 asked for below is just one
  // short of 90, so it is refused.
  KvSipDialog::sSetMinSessionTimer(90);
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  peerReinvites(2, "Session-Expires: 89\r\n");
  EXPECT_EQ("90", headerValue(m_Peer->await("SIP/2.0 422"), "Min-SE"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
  // The dialog refuses by itself, so the call must not hear of the re-INVITE. When the test
  // passes, this wait runs its full 100 ms.
  EXPECT_FALSE(m_Call->waitFor("onReinviteRequest", std::chrono::milliseconds(100)));
}

TEST_F(KvSipDialogReinviteTest, A491IsRetriedAsANewRequestAndTheDialogStaysActive) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->reinvite({});
  const std::string first = m_Peer->await("INVITE ");
  m_Peer->send(m_Peer->response(first, 491));
  ASSERT_TRUE(m_Call->waitFor("onReinviteResponse 491"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
  // This side did not make the Call-ID: it retries within two seconds.
  const std::string retry = m_Peer->await("INVITE ", 2500, cseqNumber(first) + 1);
  // The wait above asks for the next CSeq number, so a repeat of the first INVITE cannot pass for
  // the retry.
  ASSERT_FALSE(retry.empty());
  EXPECT_NE(headerParameter(first, "Via", "branch"), headerParameter(retry, "Via", "branch"));
  EXPECT_EQ(KvSipDialog::KV_REINVITING, stateOf(dialog));
}

TEST_F(KvSipDialogReinviteTest, TheRetryDelayOfTheAnsweringSideStaysUnderTwoSeconds) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  // The delay can differ from call to call, so one sample would prove little. 1990 is the largest
  // multiple of 10 below two seconds.
  for (int i = 0; i < 200; ++i) {
    const unsigned delay = KvSipDialogTestAccess::reinviteRetryDelay(*dialog);
    ASSERT_LE(delay, 1990u);
    ASSERT_EQ(0u, delay % 10);
  }
}

TEST_F(KvSipDialogReinviteTest, TheCallingSideWaitsLongerBeforeItsRetry) {
  // On a KvSipOutgoingCall the dialog acts as the calling side. Its range starts at 2100, above
  // the other side's 1990, so two sides that both got a 491 do not retry at the same moment.
  KvHandle<KvSipDialog> dialog = callingOut();
  for (int i = 0; i < 200; ++i) {
    const unsigned delay = KvSipDialogTestAccess::reinviteRetryDelay(*dialog);
    ASSERT_GE(delay, 2100u);
    ASSERT_LE(delay, 3990u);
  }
  // The INVITE is still open, so this answers it with 487. Otherwise the dialog and the call would
  // go on holding each other.
  endOutgoing(dialog);
}

TEST_F(KvSipDialogReinviteTest, AnErrorToOurReinviteKeepsTheSessionAndAllowsTheNext) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->reinvite({});
  const std::string first = m_Peer->await("INVITE ");
  m_Peer->send(m_Peer->response(first, 488));
  ASSERT_TRUE(m_Call->waitFor("onReinviteResponse 488"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
  // The 488 ended just that one re-INVITE, so the next may start at once, under the next CSeq
  // number.
  dialog->reinvite({});
  EXPECT_FALSE(m_Peer->await("INVITE ", 2000, cseqNumber(first) + 1).empty());
}

TEST_F(KvSipDialogReinviteTest, A422WithAUsableMinSeSendsTheReinviteAgainWithThatInterval) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->reinvite({});
  const std::string first = m_Peer->await("INVITE ");
  m_Peer->send(m_Peer->response(first, 422, "Min-SE: 90\r\n"));
  const std::string again = m_Peer->await("INVITE ", 2000, cseqNumber(first) + 1);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ("90", headerValue(again, "Session-Expires"));
  EXPECT_EQ(KvSipDialog::KV_REINVITING, stateOf(dialog));
  // Without a usable Min-SE the 422 is the answer, and the session stays.
  m_Peer->send(m_Peer->response(again, 422));
  ASSERT_TRUE(m_Call->waitFor("onReinviteResponse 422"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
  const std::vector<std::string> events = m_Call->events();
  // The peer sent two 422s but one is reported: the dialog used up the first by sending the
  // re-INVITE again.
  EXPECT_EQ(1, std::count(events.begin(), events.end(), "onReinviteResponse 422"));
}

TEST_F(KvSipDialogReinviteTest, AnOlderCSeqGets500AndTheDialogStaysActive) {
  // The dialog's INVITE had CSeq 5, which makes the 3 below out of order although its branch is
  // new.
  KvHandle<KvSipDialog> dialog = confirmedIncoming(5);
  peerReinvites(3);
  EXPECT_FALSE(m_Peer->await("SIP/2.0 500").empty());
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
  const std::vector<std::string> events = m_Call->events();
  EXPECT_EQ(0, std::count(events.begin(), events.end(), "onReinviteRequest"));
}

TEST_F(KvSipDialogReinviteTest, ACancelledReinviteIsAnswered487) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  const std::string reinvite = peerReinvites(2);
  ASSERT_TRUE(m_Call->waitFor("onReinviteRequest"));
  // A provisional answer keeps the re-INVITE's transaction open, so the CANCEL still has something
  // to cancel.
  dialog->respondToReinvite(KvHandle<KvSipResponse>(new KvSipResponse(180, request(reinvite), nullptr, nullptr, 0)));
  ASSERT_FALSE(m_Peer->await("SIP/2.0 180").empty());
  // A CANCEL is matched to its INVITE by the Via branch, so the old Via line is passed in place of
  // a fresh one. headerLine() strips the line end, which is added back here.
  m_Peer->send(m_Peer->request("CANCEL", m_CallId, 2, localTag(), "", headerLine(reinvite, "Via") + "\r\n"));
  EXPECT_EQ("2 INVITE", headerValue(m_Peer->await("SIP/2.0 487"), "CSeq"));
  ASSERT_TRUE(m_Call->waitFor("onCancelReinviteRequest"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(dialog));
}

TEST_F(KvSipDialogReinviteTest, AReinviteCrossingOursGets491) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->reinvite({});
  // The peer leaves this INVITE unanswered, so its own finds ours still pending.
  ASSERT_FALSE(m_Peer->await("INVITE ").empty());
  peerReinvites(2);
  EXPECT_FALSE(m_Peer->await("SIP/2.0 491").empty());
  EXPECT_EQ(KvSipDialog::KV_REINVITING, stateOf(dialog));
}

TEST_F(KvSipDialogReinviteTest, AReinviteBeforeThePeersLastIsAnsweredGets500WithRetryAfter) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  peerReinvites(2);
  ASSERT_TRUE(m_Call->waitFor("onReinviteRequest"));
  // CSeq 3 is in order, so the refusal is due to the unanswered re-INVITE 2 alone.
  peerReinvites(3);
  const std::string busy = m_Peer->await("SIP/2.0 500");
  ASSERT_FALSE(busy.empty());
  // Without a Retry-After header std::stoul gets an empty string and throws, which fails the test
  // as well.
  EXPECT_LE(std::stoul(headerValue(busy, "Retry-After")), 10u);
  EXPECT_EQ(KvSipDialog::KV_REINVITED, stateOf(dialog));
  dialog->respondToReinvite(KvHandle<KvSipResponse>());
  EXPECT_EQ("2 INVITE", headerValue(m_Peer->await("SIP/2.0 200", 2000, 2), "CSeq"));
}

TEST_F(KvSipDialogReinviteTest, AReplacesNamingAnEndingDialogGets687) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  dialog->hangup({});
  ASSERT_FALSE(m_Peer->await("BYE ").empty());
  // The tags are named from this side's view: to-tag is the local tag, from-tag the peer's. The
  // BYE stays unanswered, so the dialog is still ending when this arrives.
  const std::string replaces =
      "Replaces: " + m_CallId + ";to-tag=" + localTag() + ";from-tag=" + m_Peer->tag() + "\r\n";
  // A new Call-ID and no To tag make this an INVITE outside the dialog; the Replaces line alone
  // ties it to the old one.
  m_Peer->send(m_Peer->request("INVITE", newCallId(), 1, "", replaces));
  EXPECT_FALSE(m_Peer->await("SIP/2.0 687").empty());
}

}  // namespace
