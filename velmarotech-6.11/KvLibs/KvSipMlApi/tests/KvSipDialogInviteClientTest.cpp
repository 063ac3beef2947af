// The calling side of the initial INVITE, against a peer on the loopback:
// tags and keys, the ACK, and the branches of a forked INVITE.
#include "KvSipDialogTestSupport.h"

using namespace KvSipDialogTest;

namespace {

// Plays one call per test: calling() starts the INVITE and leaves its text in m_InviteText, from
// which the peer builds each response. The tag given to setTag goes into the responses built after
// it, so one peer can pose as several forks. The stack handles what arrives on its own time, so
// tests poll for a state or key before acting on it.
class KvSipDialogInviteClientTest : public DialogFixture {
protected:
  // The part of the dialog's key after its last comma, where the remote tag stands: a key ending
  // in ",early" gives "early", one ending in the comma gives "" as no tag is known yet.
  std::string keyEnd(const KvHandle<KvSipDialog>& dialog) {
    const std::string key = KvSipDialogTestAccess::lockedKey(*dialog);
    return key.substr(key.rfind(',') + 1);
  }
};

TEST_F(KvSipDialogInviteClientTest, TheTwoHundredsTagWinsOverTheOneLearntEarly) {
  KvHandle<KvSipDialog> dialog = calling();
  EXPECT_EQ("", keyEnd(dialog));
  m_Peer->setTag("early");
  m_Peer->send(m_Peer->response(m_InviteText, 180));
  EXPECT_TRUE(kvEventually([&] { return keyEnd(dialog) == "early"; }));
  EXPECT_EQ(KvSipDialog::KV_PROCEEDING, stateOf(dialog));
  m_Peer->setTag("final");
  m_Peer->send(m_Peer->response(m_InviteText, 200));
  ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_SUCCEEDED; }));
  EXPECT_EQ("final", KvSipDialogTestAccess::lockedRemoteTag(*dialog));
  EXPECT_EQ("final", keyEnd(dialog));
  dialog->ack({});
  const std::string ack = m_Peer->await("ACK ");
  EXPECT_EQ("final", headerParameter(ack, "To", "tag"));
  // The ACK of a 2xx is a transaction of its own, so it needs a new branch.
  EXPECT_NE(headerParameter(m_InviteText, "Via", "branch"), headerParameter(ack, "Via", "branch"));
  dialog->hangup({});
  const std::string bye = m_Peer->await("BYE ");
  EXPECT_EQ("final", headerParameter(bye, "To", "tag"));
  m_Peer->send(m_Peer->response(bye, 200));
  ASSERT_TRUE(m_Call->waitFor("onByeResponse 200"));
  EXPECT_EQ(KvSipDialog::KV_ENDED, stateOf(dialog));
}

// The CANCEL carries the INVITE's To, Call-ID, CSeq number and branch,
// whatever tag a 1xx taught the dialog.
TEST_F(KvSipDialogInviteClientTest, ACancelCarriesTheInvitesToUnchanged) {
  KvHandle<KvSipDialog> dialog = calling();
  m_Peer->setTag("early");
  m_Peer->send(m_Peer->response(m_InviteText, 180));
  // Without this wait the CANCEL could leave before the tag is learnt, and the check for a To
  // without tag would prove nothing.
  ASSERT_TRUE(kvEventually([&] { return keyEnd(dialog) == "early"; }));
  dialog->cancel({});
  const std::string cancel = m_Peer->await("CANCEL ");
  ASSERT_FALSE(cancel.empty());
  EXPECT_EQ("", headerParameter(cancel, "To", "tag"));
  EXPECT_EQ(headerParameter(m_InviteText, "Via", "branch"), headerParameter(cancel, "Via", "branch"));
  const auto cseqNumber = [](const std::string& text) {
    // Skips the six characters of "CSeq: " and reads up to the next space, so "CSeq: 1 INVITE"
    // gives "1"; the methods differ and are left out.
    const std::size_t at = text.find("CSeq: ") + 6;
    return text.substr(at, text.find(' ', at) - at);
  };
  EXPECT_EQ(cseqNumber(m_InviteText), cseqNumber(cancel));
}

TEST_F(KvSipDialogInviteClientTest, ARepeatedTwoHundredGetsTheSameAckAgainOnceAcknowledged) {
  KvHandle<KvSipDialog> dialog = calling();
  const std::string ok = m_Peer->response(m_InviteText, 200);
  m_Peer->send(ok);
  ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_SUCCEEDED; }));
  m_Peer->send(ok);
  // Until the user calls ack(), a repeated 200 must draw no ACK.
  EXPECT_TRUE(m_Peer->await("ACK ", 200).empty());
  dialog->ack({});
  const std::string first = m_Peer->await("ACK ");
  m_Peer->send(ok);
  // Compares the whole text, so the branch must be the same too.
  EXPECT_EQ(first, m_Peer->await("ACK "));
}

TEST_F(KvSipDialogInviteClientTest, ATwoHundredOfAnotherForkBeforeOurAckGetsADialogOfItsOwn) {
  KvHandle<KvSipDialog> dialog = calling();
  m_Peer->setTag("first");
  m_Peer->send(m_Peer->response(m_InviteText, 200));
  ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_SUCCEEDED; }));
  m_Peer->setTag("second");
  m_Peer->send(m_Peer->response(m_InviteText, 200));
  // The other To tag alone sets this 200 apart from a repeat of the first.
  ASSERT_TRUE(kvEventually([&] { return m_Call->dialogs().size() == 2; }));
  KvHandle<KvSipDialog> branch = m_Call->dialogs().back();
  EXPECT_EQ("second", KvSipDialogTestAccess::lockedRemoteTag(*branch));
  EXPECT_EQ("second", keyEnd(branch));
  EXPECT_EQ(KvSipDialog::KV_SUCCEEDED, stateOf(branch));
  EXPECT_EQ("first", keyEnd(dialog));
  // Acknowledged in reverse order, so each ACK's tag shows which dialog sent it.
  branch->ack({});
  EXPECT_EQ("second", headerParameter(m_Peer->await("ACK "), "To", "tag"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, stateOf(branch));
  dialog->ack({});
  EXPECT_EQ("first", headerParameter(m_Peer->await("ACK "), "To", "tag"));
}

TEST_F(KvSipDialogInviteClientTest, AnErrorResponseEndsTheDialog) {
  KvHandle<KvSipDialog> dialog = calling();
  m_Peer->send(m_Peer->response(m_InviteText, 486));
  const std::string ack = m_Peer->await("ACK ");
  // The ACK of a failure belongs to the INVITE's transaction and keeps its branch; the test never
  // calls ack() for it.
  EXPECT_EQ(headerParameter(m_InviteText, "Via", "branch"), headerParameter(ack, "Via", "branch"));
  EXPECT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_ENDED; }));
}

}  // namespace
