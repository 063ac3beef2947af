// The defaults of the call user interfaces that act: the answer to a BYE
// (thrown through on an incoming call, dropped on an outgoing one), and the
// ACK or PRACK of a response to our re-INVITE, as the callee's socket sees
// them.
#include "KvSipCallTestSupport.h"
#include "KvSipRSeqHeader.h"
#include "KvSipToHeader.h"
#include "KvSipURL.h"
#include "KvTestSupport.h"

namespace {

using namespace KvSipCallTest;
using KvSipLlTest::PlainSocket;
using KvSipLlTest::request;

// Keeps every default.
class DefaultIncomingUser : public KvSipIncomingCallinterface {
public:
  void called(Call, KvHandle<KvSipInviteMessage>) override {}
};
class DefaultOutgoingUser : public KvSipOutgoingCallinterface {};

class KvSipCallinterfaceTest : public CallFixture {
protected:
  void SetUp() override {
    CallFixture::SetUp();
    listenOnLoopback();
  }

  NoDefaultContact m_DefaultContact;
};

TEST_F(KvSipCallinterfaceTest, TheIncomingDefaultAnswersOnlyAByeAndLetsItsFailureThrough) {
  KvHandle<KvSipIncomingCallinterface> user = new DefaultIncomingUser;
  KvHandle<KvSipIncomingCall> call =
      new KvSipIncomingCall(KvHandle<KvSipInviteMessage>(request(peerRequest("INVITE", "bye-default"))), user.get());
  keep(call->getDialog());
  auto ended = [&](const char* method) {
    const KvHandle<KvSipMessage> message =
        method == nullptr ? KvHandle<KvSipMessage>() : KvHandle<KvSipMessage>(request(peerRequest(method, "bye-default")));
    return kvThrown([&] { user->terminated(call, message); });
  };
  EXPECT_EQ(ended(nullptr), "<nothing thrown>");
  EXPECT_EQ(ended("CANCEL"), "<nothing thrown>");
  // The dialog was told of no BYE: the answer has no transaction to go on.
  EXPECT_EQ(ended("BYE"), "BYE transaction does not exist !!!");
}

class KvSipReinviteResponseDefaultTest : public KvSipCallinterfaceTest {
protected:
  // An outgoing call whose INVITE reached the callee's socket, with its
  // dialog in `state` and `response` as the response to our re-INVITE.
  void answerOurReinvite(int state, unsigned status, bool reliable) {
    KvHandle<KvSipOutgoingCallinterface> user = new DefaultOutgoingUser;
    const std::string uri = "sip:callee@127.0.0.1:" + std::to_string(m_Callee.port());
    KvHandle<KvSipOutgoingCall> call = KvSipOutgoingCall::sCall(
        new KvSipURL(uri.c_str()), new KvSipNameAddress(("<" + uri + ">").c_str()),
        new KvSipNameAddress("<sip:gw@127.0.0.1>"), new KvSipNameAddress("<sip:gw@127.0.0.1:5070>"), nullptr, nullptr,
        0, user.get());
    const KvHandle<KvSipDialog> dialog = call->getDialog().front();
    keep(dialog);
    const std::string inviteText = m_Callee.receive();
    ASSERT_FALSE(inviteText.empty());
    KvHandle<KvSipResponse> response =
        new KvSipResponse(static_cast<int>(status), request(inviteText), nullptr, nullptr, 0);
    response->getToHeader()->setTag("callee");
    if (reliable) response->addHeader(new KvSipRSeqHeader(1), false);
    KvSipDialogTestAccess::setRemoteTag(*dialog, "callee");
    KvSipDialogTestAccess::setState(*dialog, state);
    KvSipDialogTestAccess::setInResponse(*dialog, response);
    user->reinviteResponse(call, dialog, response);
  }
  // What reached the callee next, repeated INVITEs aside; "" when nothing
  // did within `waitMs`. A message that must come gets a wait a loaded
  // machine cannot cross; one that must not come, a short one.
  static constexpr int kMustCome = 10000;
  std::string sentNextText(int waitMs = 300) {
    for (;;) {
      const std::string text = m_Callee.receive(waitMs);
      if (text.rfind("INVITE ", 0) != 0) return text;
    }
  }
  std::string sentNext(int waitMs = 300) {
    const std::string text = sentNextText(waitMs);
    return text.substr(0, text.find(' '));
  }

  PlainSocket m_Callee{SOCK_DGRAM};
};

TEST_F(KvSipReinviteResponseDefaultTest, AFinalResponseIsAcknowledged) {
  answerOurReinvite(KvSipDialog::KV_REINVITE_SUCCEEDED, 200, false);
  EXPECT_EQ(sentNext(kMustCome), "ACK");
}

TEST_F(KvSipReinviteResponseDefaultTest, AFailureIsHandedOverButTheDialogSendsNoAck) {
  answerOurReinvite(KvSipDialog::KV_REINVITE_FAILED, 401, false);
  EXPECT_EQ(sentNext(), "");
}

TEST_F(KvSipReinviteResponseDefaultTest, AnUnreliableProvisionalResponseGetsNothing) {
  answerOurReinvite(KvSipDialog::KV_REINVITE_PROCEEDING, 180, false);
  EXPECT_EQ(sentNext(), "");
}

TEST_F(KvSipReinviteResponseDefaultTest, AReliableProvisionalResponseGetsOnePrack) {
  // The PRACK's own transaction is kept by nobody but the transaction
  // manager: it goes when it times out, soon with T1 scaled down.
  KvSipLlTest::ScaledTimers quick(20, 80, 10);
  const unsigned before = KvSipTransactionManager::sGetInstance().getClientTransactionMapSize();
  answerOurReinvite(KvSipDialog::KV_REINVITE_PROCEEDED, 183, true);
  const std::string prack = sentNextText(kMustCome);
  EXPECT_EQ(prack.rfind("PRACK ", 0), 0U) << prack;
  // Unanswered, the PRACK is repeated as it was, until it times out.
  for (std::string again = sentNextText(); !again.empty(); again = sentNextText()) EXPECT_EQ(again, prack);
  EXPECT_TRUE(kvEventually(
      [&] { return KvSipTransactionManager::sGetInstance().getClientTransactionMapSize() <= before; }));
}

TEST_F(KvSipCallinterfaceTest, TheOutgoingDefaultDropsAByeItCannotAnswer) {
  PlainSocket callee(SOCK_DGRAM);
  const std::string uri = "sip:callee@127.0.0.1:" + std::to_string(callee.port());
  KvHandle<KvSipOutgoingCallinterface> user = new DefaultOutgoingUser;
  KvHandle<KvSipOutgoingCall> call = KvSipOutgoingCall::sCall(
      new KvSipURL(uri.c_str()), new KvSipNameAddress(("<" + uri + ">").c_str()),
      new KvSipNameAddress("<sip:gw@127.0.0.1>"), new KvSipNameAddress("<sip:gw@127.0.0.1:5070>"), nullptr, nullptr, 0,
      user.get());
  keep(call->getDialog().front());
  const KvHandle<KvSipMessage> bye(request(peerRequest("BYE", "drop")));
  EXPECT_EQ(kvThrown([&] { user->dialogTerminated(call, call->getDialog().front(), bye); }), "<nothing thrown>");
}

}  // namespace
