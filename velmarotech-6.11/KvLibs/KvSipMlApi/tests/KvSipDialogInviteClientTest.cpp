// The calling side of the initial INVITE, against a peer on the loopback:
// tags and keys, the ACK, and the branches of a forked INVITE.
#include "KvSipDialogTestSupport.h"

using namespace KvSipDialogTest;

namespace {

class KvSipDialogInviteClientTest : public DialogFixture {
protected:
  std::string keyEnd(const KvHandle<KvSipDialog>& dialog) {
    const std::string key = dialog->getDialogKey().c_str();
    return key.substr(key.rfind(',') + 1);
  }
};

TEST_F(KvSipDialogInviteClientTest, TheTwoHundredsTagWinsOverTheOneLearntEarly) {
  KvHandle<KvSipDialog> dialog = calling();
  EXPECT_EQ("", keyEnd(dialog));
  m_Peer->setTag("early");
  m_Peer->send(m_Peer->response(m_InviteText, 180));
  EXPECT_TRUE(kvEventually([&] { return keyEnd(dialog) == "early"; }));
  EXPECT_EQ(KvSipDialog::KV_PROCEEDING, dialog->getState());
  m_Peer->setTag("final");
  m_Peer->send(m_Peer->response(m_InviteText, 200));
  ASSERT_TRUE(kvEventually([&] { return dialog->getState() == KvSipDialog::KV_SUCCEEDED; }));
  EXPECT_EQ("final", std::string(dialog->getRemoteTag().c_str()));
  EXPECT_EQ("final", keyEnd(dialog));
  dialog->ack({});
  const std::string ack = m_Peer->await("ACK ");
  EXPECT_EQ("final", headerParameter(ack, "To", "tag"));
  EXPECT_NE(headerParameter(m_InviteText, "Via", "branch"), headerParameter(ack, "Via", "branch"));
  dialog->hangup({});
  const std::string bye = m_Peer->await("BYE ");
  EXPECT_EQ("final", headerParameter(bye, "To", "tag"));
  m_Peer->send(m_Peer->response(bye, 200));
  ASSERT_TRUE(m_Call->waitFor("onByeResponse 200"));
  EXPECT_EQ(KvSipDialog::KV_ENDED, dialog->getState());
}

TEST_F(KvSipDialogInviteClientTest, ARepeatedTwoHundredGetsTheSameAckAgainOnceAcknowledged) {
  KvHandle<KvSipDialog> dialog = calling();
  const std::string ok = m_Peer->response(m_InviteText, 200);
  m_Peer->send(ok);
  ASSERT_TRUE(kvEventually([&] { return dialog->getState() == KvSipDialog::KV_SUCCEEDED; }));
  m_Peer->send(ok);
  EXPECT_TRUE(m_Peer->await("ACK ", 200).empty());
  dialog->ack({});
  const std::string first = m_Peer->await("ACK ");
  m_Peer->send(ok);
  EXPECT_EQ(first, m_Peer->await("ACK "));
}

TEST_F(KvSipDialogInviteClientTest, ATwoHundredOfAnotherForkBeforeOurAckGetsADialogOfItsOwn) {
  KvHandle<KvSipDialog> dialog = calling();
  m_Peer->setTag("first");
  m_Peer->send(m_Peer->response(m_InviteText, 200));
  ASSERT_TRUE(kvEventually([&] { return dialog->getState() == KvSipDialog::KV_SUCCEEDED; }));
  m_Peer->setTag("second");
  m_Peer->send(m_Peer->response(m_InviteText, 200));
  ASSERT_TRUE(kvEventually([&] { return m_Call->dialogs().size() == 2; }));
  KvHandle<KvSipDialog> branch = m_Call->dialogs().back();
  EXPECT_EQ("second", std::string(branch->getRemoteTag().c_str()));
  EXPECT_EQ("second", keyEnd(branch));
  EXPECT_EQ(KvSipDialog::KV_SUCCEEDED, branch->getState());
  EXPECT_EQ("first", keyEnd(dialog));
  branch->ack({});
  EXPECT_EQ("second", headerParameter(m_Peer->await("ACK "), "To", "tag"));
  EXPECT_EQ(KvSipDialog::KV_ACTIVE, branch->getState());
  dialog->ack({});
  EXPECT_EQ("first", headerParameter(m_Peer->await("ACK "), "To", "tag"));
}

TEST_F(KvSipDialogInviteClientTest, AnErrorResponseEndsTheDialog) {
  KvHandle<KvSipDialog> dialog = calling();
  m_Peer->send(m_Peer->response(m_InviteText, 486));
  const std::string ack = m_Peer->await("ACK ");
  EXPECT_EQ(headerParameter(m_InviteText, "Via", "branch"), headerParameter(ack, "Via", "branch"));
  EXPECT_TRUE(kvEventually([&] { return dialog->getState() == KvSipDialog::KV_ENDED; }));
}

}  // namespace
