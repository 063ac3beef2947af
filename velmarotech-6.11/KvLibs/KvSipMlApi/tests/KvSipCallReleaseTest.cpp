// An ended call is freed with its dialog and its user (the plug-in's
// adapter) as soon as the peer's exchange is over, with the stack's timers
// at the product's settings: the transaction lifetime and Timer C at 180 s
// and the retransmission wheel at its own tick. Only T1 is scaled down.
#include <atomic>
#include <memory>

#include "KvSipCallTestSupport.h"
#include "KvSipDialogTestSupport.h"
#include "KvSipNewCallinterface.h"

using namespace KvSipDialogTest;

namespace {

enum class Answer { Ok, Busy, None };

// The user of one incoming call: answers as told, and answers a BYE as the
// default user does.
class ReleasedUser : public CountedUser<KvSipCallTest::RecordingIncomingUser> {
public:
  ReleasedUser(KvLiveCount alive, Answer answer, std::function<void(Call)> keep)
      : CountedUser(std::move(alive)), m_Answer(answer), m_Keep(std::move(keep)) {}
  void called(Call call, KvHandle<KvSipInviteMessage> invite) override {
    RecordingIncomingUser::called(call, invite);
    if (m_Keep) m_Keep(call);
    if (m_Answer != Answer::None) call->answer(m_Answer == Answer::Ok ? 200u : 486u, nullptr, nullptr, 0);
  }
  void terminated(Call call, KvHandle<KvSipMessage> message) override {
    RecordingIncomingUser::terminated(call, message);
    KvSipIncomingCallinterface::terminated(call, message);
  }

private:
  const Answer m_Answer;
  const std::function<void(Call)> m_Keep;
};

// A fresh user for each INVITE, held by its call alone.
class ReleasedCalls : public KvSipNewCallinterface {
public:
  ReleasedCalls(KvLiveCount alive, Answer answer, std::function<void(KvSipIncomingCallinterface::Call)> keep)
      : m_Alive(std::move(alive)), m_Answer(answer), m_Keep(std::move(keep)) {}
  KvHandle<KvSipIncomingCall> newCall(KvHandle<KvSipInviteMessage> invite) override {
    return new KvSipIncomingCall(invite, new ReleasedUser(m_Alive, m_Answer, m_Keep));
  }

private:
  KvLiveCount m_Alive;
  const Answer m_Answer;
  const std::function<void(KvSipIncomingCallinterface::Call)> m_Keep;
};

// The user of an outgoing call: acknowledges the answer.
class ReleasedOutgoingUser : public CountedUser<OutgoingUser> {
public:
  explicit ReleasedOutgoingUser(KvLiveCount alive) : CountedUser(std::move(alive)) {}
  void succeeded(Call, Dialog dialog, KvHandle<KvSipResponse>) override { dialog->ack({}); }
};

enum class Ending { PeerHangsUp, GatewayHangsUp, Refused, Cancelled };

class KvSipCallReleaseTest : public DialogFixture {
protected:
  void TearDown() override {
    letGoOfTheCall();
    EXPECT_TRUE(turnTheWheelUntil([this] {
      return manager().getServerTransactionMapSize() <= m_Server && manager().getClientTransactionMapSize() <= m_Client;
    }));
    DialogFixture::TearDown();
  }
  static KvSipTransactionManager& manager() { return KvSipTransactionManager::sGetInstance(); }
  // One call from the peer, ended that way; false when the peer did not
  // see the exchange through.
  bool callEndedBy(Ending ending) {
    m_Alive = std::make_shared<std::atomic<int>>(0);
    const Answer answer = ending == Ending::Refused ? Answer::Busy : ending == Ending::Cancelled ? Answer::None : Answer::Ok;
    takeDownManager();
    m_Manager = new KvSipCallManager(new ReleasedCalls(m_Alive, answer, [this](KvSipIncomingCallinterface::Call call) {
                                       std::lock_guard<std::mutex> lock(m_HeldMutex);
                                       m_Held = call;
                                     }),
                                     m_Stray.get());
    m_CallId = newCallId();
    const std::string invite = m_Peer->request("INVITE", m_CallId, 1, "");
    const std::string inviteVia = headerLine(invite, "Via") + "\r\n";
    m_Peer->send(invite);
    switch (ending) {
      case Ending::PeerHangsUp:
      case Ending::GatewayHangsUp: {
        const std::string ok = m_Peer->await("SIP/2.0 200");
        if (ok.empty()) return false;
        const std::string toTag = headerParameter(ok, "To", "tag");
        m_Peer->send(m_Peer->request("ACK", m_CallId, 1, toTag));
        if (ending == Ending::PeerHangsUp) {
          m_Peer->send(m_Peer->request("BYE", m_CallId, 2, toTag));
          return !m_Peer->await("SIP/2.0 200", 2000, 2).empty();
        }
        const bool confirmed = kvEventually([&] {
          const KvHandle<KvSipDialog> dialog = held()->getDialog();
          return !dialog.isNil() && stateOf(dialog) == KvSipDialog::KV_ACTIVE;
        });
        if (!confirmed) return false;
        held()->hangup();
        const std::string bye = m_Peer->await("BYE ");
        if (bye.empty()) return false;
        m_Peer->send(m_Peer->response(bye, 200));
        return true;
      }
      case Ending::Refused: {
        const std::string busy = m_Peer->await("SIP/2.0 486");
        if (busy.empty()) return false;
        m_Peer->send(m_Peer->request("ACK", m_CallId, 1, headerParameter(busy, "To", "tag"), "", inviteVia));
        return true;
      }
      case Ending::Cancelled: {
        if (!kvEventually([&] { return !held().isNil(); })) return false;
        m_Peer->send(m_Peer->request("CANCEL", m_CallId, 1, "", "", inviteVia));
        const std::string terminated = m_Peer->await("SIP/2.0 487");
        if (terminated.empty()) return false;
        m_Peer->send(m_Peer->request("ACK", m_CallId, 1, headerParameter(terminated, "To", "tag"), "", inviteVia));
        return true;
      }
    }
    return false;
  }
  // An outgoing call that rang, was answered and acknowledged, then hung up
  // by the peer.
  bool outgoingCallHungUpByThePeer() {
    m_Alive = std::make_shared<std::atomic<int>>(0);
    KvHandle<ReleasedOutgoingUser> user(new ReleasedOutgoingUser(m_Alive));
    KvHandle<KvSipOutgoingCall> call = KvSipOutgoingCall::sCall(newInvite(m_Peer->uri()), user.get(), nullptr);
    user = nullptr;
    const std::string invite = m_Peer->await("INVITE ");
    if (invite.empty()) return false;
    m_Peer->send(m_Peer->response(invite, 180));
    m_Peer->send(m_Peer->response(invite, 200));
    if (m_Peer->await("ACK ").empty()) return false;
    m_Peer->send(m_Peer->request("BYE", m_CallId, 2, headerParameter(invite, "From", "tag")));
    return !m_Peer->await("SIP/2.0 200", 2000, 2).empty();
  }
  KvHandle<KvSipIncomingCall> held() {
    std::lock_guard<std::mutex> lock(m_HeldMutex);
    return KvHandle<KvSipIncomingCall>(m_Held);
  }
  void letGoOfTheCall() {
    std::lock_guard<std::mutex> lock(m_HeldMutex);
    m_Held = nullptr;
  }

  const unsigned m_Server = manager().getServerTransactionMapSize();
  const unsigned m_Client = manager().getClientTransactionMapSize();
  KvLiveCount m_Alive;
  std::mutex m_HeldMutex;
  KvSipIncomingCallinterface::Call m_Held;
  ScaledSetting m_Lifetime{KvSipTransactionManager::m_Lifetime, 180000};
  ScaledSetting m_TimerC{KvSipTransactionManager::m_TimerC, 180000};
};

TEST_F(KvSipCallReleaseTest, AnEndedCallLetsItsUserGo) {
  const struct {
    Ending ending;
    const char* name;
  } cases[] = {{Ending::PeerHangsUp, "BYE from the peer"},
               {Ending::GatewayHangsUp, "BYE from the gateway"},
               {Ending::Refused, "486 and its ACK"},
               {Ending::Cancelled, "CANCEL, 487 and its ACK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(callEndedBy(c.ending));
    EXPECT_EQ(1, m_Alive->load());
    letGoOfTheCall();
    // The wheel keeps the finished transactions for its full turn (16 s),
    // far beyond this bound: only the users must have gone.
    EXPECT_TRUE(kvEventually([&] { return m_Alive->load() == 0; }));
  }
}

// The INVITE's transaction had Timer C running since the 180.
TEST_F(KvSipCallReleaseTest, AnEndedOutgoingCallLetsItsUserGo) {
  ASSERT_TRUE(outgoingCallHungUpByThePeer());
  EXPECT_TRUE(kvEventually([&] { return m_Alive->load() == 0; }));
}

}  // namespace
