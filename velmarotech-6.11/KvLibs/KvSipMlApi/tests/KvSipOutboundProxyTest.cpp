// The calling side behind a proxy: an outgoing call's INVITE goes to the
// outbound proxy, a preloaded Route or the route set, and every request of
// its transaction (the CANCEL, the ACK of an error response and each ACK
// again for the response's repeats) goes to the same place, over the same
// transport and, over TCP, on the same connection. A socket of the test's
// own stands in for the proxy; the callee the Request-URI names must hear
// nothing.
#include "KvSipDialogTestSupport.h"
#include "KvSipRouteHeader.h"

using namespace KvSipDialogTest;

namespace {

// The Request-URI of a request's text.
std::string requestUriOf(const std::string& request) {
  const std::size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

class KvSipOutboundProxyTest : public DialogFixture {
protected:
  void SetUp() override {
    DialogFixture::SetUp();
    ASSERT_TRUE(layer().addListenPort(m_StackPort, KvSocketImpl::KV_TCP, kLoopback));
  }
  void TearDown() override {
    layer().setLocalOutboundProxy(KvInetAddress(), 0, KvSocketImpl::UDP, true);
    DialogFixture::TearDown();
  }

  // An outgoing call to the callee (the fixture's peer); its INVITE, as the
  // proxy got it, is kept.
  KvHandle<KvSipDialog> callThrough(Peer& proxy, const std::string& route = "") {
    KvHandle<KvSipInviteMessage> invite = newInvite(m_Peer->uri());
    invite->setUseLocalOutboundProxy(true);
    if (!route.empty()) invite->addHeader(new KvSipRouteHeader(route.c_str()), false);
    m_OutgoingUser = new OutgoingUser;
    m_OutgoingCall = KvSipOutgoingCall::sCall(invite, m_OutgoingUser.get(), nullptr);
    m_InviteText = proxy.await("INVITE ");
    return m_OutgoingCall->getDialog().front();
  }
  void useProxy(const Peer& proxy, bool tcp = false) {
    layer().setLocalOutboundProxy(kLoopback, proxy.port(), tcp ? KvSocketImpl::KV_TCP : KvSocketImpl::UDP, true);
  }
  // Once the call ended, the callee has heard nothing of it.
  void expectEndedBehindTheCallee() {
    ASSERT_TRUE(kvEventually([&] { return m_OutgoingUser->m_Terminated.load(); }));
    m_OutgoingCall = nullptr;
    EXPECT_EQ(0u, m_Peer->count("", 20)) << "the callee heard " << m_Peer->received().back();
  }
  // The proxy's next ACK, checked against the INVITE it belongs to.
  void expectAckOfTheInvite(Peer& proxy, std::size_t inviteConnection, bool tcp) {
    const std::string ack = proxy.await("ACK ");
    ASSERT_FALSE(ack.empty()) << "no ACK reached the proxy";
    EXPECT_EQ(requestUriOf(m_InviteText), requestUriOf(ack));
    EXPECT_EQ(headerLine(m_InviteText, "Via"), headerLine(ack, "Via"));
    EXPECT_EQ(headerLine(m_InviteText, "Route"), headerLine(ack, "Route"));
    EXPECT_EQ(cseqNumber(m_InviteText), cseqNumber(ack));
    if (tcp) {
      EXPECT_EQ(1u, proxy.connections()) << "one connection for the whole transaction";
      EXPECT_EQ(inviteConnection, proxy.lastConnection());
    }
  }
};

// The callee refuses (relayed by the proxy), or the proxy itself answers
// (a 408 after its 100, a 503 at once), or our CANCEL brings a 487; over
// UDP the proxy repeats its final response once, as it does while no ACK
// came, and gets the ACK again.
TEST_F(KvSipOutboundProxyTest, EveryRequestOfARefusedInviteGoesWhereTheInviteWent) {
  struct Row {
    const char* name;
    unsigned provisional;  // 0: none
    unsigned final;
    bool cancelled;
    bool preloaded;  // the INVITE carries its own Route to the proxy
  };
  const Row rows[] = {
      {"302 after ringing", 180, 302, false, false},
      {"486 after ringing", 180, 486, false, false},
      {"487 after our CANCEL", 180, 487, true, false},
      {"408 of the proxy after its 100", 100, 408, false, false},
      {"503 of the proxy at once", 0, 503, false, false},
      {"486 through a preloaded Route", 180, 486, false, true},
  };
  for (const bool tcp : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (tcp ? " over TCP" : " over UDP"));
      Peer proxy(m_StackPort, tcp);
      const std::string proxyUrl = "sip:127.0.0.1:" + std::to_string(proxy.port());
      std::string route;
      if (row.preloaded) {
        route = "<" + proxyUrl + ";lr" + (tcp ? ";transport=tcp" : "") + ">";
      } else {
        useProxy(proxy, tcp);
      }
      KvHandle<KvSipDialog> dialog = callThrough(proxy, route);
      layer().setLocalOutboundProxy(KvInetAddress(), 0, KvSocketImpl::UDP, true);
      ASSERT_FALSE(m_InviteText.empty()) << "the INVITE went to the proxy";
      EXPECT_NE(std::string::npos, headerLine(m_InviteText, "Route").find(proxyUrl));
      const std::size_t inviteConnection = proxy.lastConnection();
      if (row.provisional != 0) {
        proxy.send(proxy.response(m_InviteText, row.provisional));
        ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_PROCEEDING; }));
      }
      if (row.cancelled) {
        m_OutgoingCall->hangup();
        const std::string cancel = proxy.await("CANCEL ");
        ASSERT_FALSE(cancel.empty()) << "the CANCEL went to the proxy";
        EXPECT_EQ(headerLine(m_InviteText, "Via"), headerLine(cancel, "Via"));
        if (tcp) EXPECT_EQ(inviteConnection, proxy.lastConnection());
        proxy.send(proxy.response(cancel, 200));
      }
      const std::string refusal =
          proxy.response(m_InviteText, row.final, row.final == 302 ? "Contact: <sip:other@127.0.0.1:9>\r\n" : "");
      proxy.send(refusal);
      expectAckOfTheInvite(proxy, inviteConnection, tcp);
      if (!tcp) {
        proxy.send(refusal);
        expectAckOfTheInvite(proxy, inviteConnection, tcp);
      }
      expectEndedBehindTheCallee();
    }
  }
}

// After a 2xx the ACK and every request of the dialog follow the route set
// the proxy's Record-Route made; so does the ACK of a refused re-INVITE.
TEST_F(KvSipOutboundProxyTest, TheAckOfARefusedReinviteFollowsTheRouteSet) {
  Peer proxy(m_StackPort);
  useProxy(proxy);
  KvHandle<KvSipDialog> dialog = callThrough(proxy);
  // The callee's 200, relayed: the callee's Contact, the proxy's Record-Route.
  const std::string ok = m_Peer->response(m_InviteText, 200,
                                          "Record-Route: <sip:127.0.0.1:" + std::to_string(proxy.port()) + ";lr>\r\n");
  proxy.send(ok);
  ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_SUCCEEDED; }));
  m_OutgoingCall->ack({});
  const std::string ack = proxy.await("ACK ");
  ASSERT_FALSE(ack.empty()) << "the 2xx's ACK follows the route set";
  EXPECT_NE(headerParameter(m_InviteText, "Via", "branch"), headerParameter(ack, "Via", "branch"));
  dialog->reinvite({});
  const std::string reinvite = proxy.await("INVITE ");
  ASSERT_FALSE(reinvite.empty());
  proxy.send(proxy.response(reinvite, 488));
  const std::string refusedAck = proxy.await("ACK ");
  ASSERT_FALSE(refusedAck.empty()) << "the re-INVITE's ACK went elsewhere";
  EXPECT_EQ(headerLine(reinvite, "Via"), headerLine(refusedAck, "Via"));
  EXPECT_EQ(cseqNumber(reinvite), cseqNumber(refusedAck));
  m_OutgoingCall->hangup();
  const std::string bye = proxy.await("BYE ");
  ASSERT_FALSE(bye.empty());
  proxy.send(proxy.response(bye, 200));
  expectEndedBehindTheCallee();
}

// Our BYE on the early dialog, while the INVITE rings: the INVITE's
// transaction acknowledges the 487 that the CANCEL brings, and the dialog
// sends no ACK of its own for it.
TEST_F(KvSipOutboundProxyTest, AnInviteEndedByOurByeWhileRingingIsAcknowledgedOnce) {
  Peer proxy(m_StackPort);
  useProxy(proxy);
  KvHandle<KvSipDialog> dialog = callThrough(proxy);
  proxy.send(proxy.response(m_InviteText, 180));
  ASSERT_TRUE(kvEventually([&] { return stateOf(dialog) == KvSipDialog::KV_PROCEEDING; }));
  dialog->hangup(KvHandle<KvSipByeMessage>(dialog->createRequest("BYE", nullptr, nullptr, 0, {})));
  const std::string cancel = proxy.await("CANCEL ");
  ASSERT_FALSE(cancel.empty());
  proxy.send(proxy.response(cancel, 200));
  proxy.send(proxy.response(m_InviteText, 487));
  EXPECT_FALSE(proxy.await("ACK ").empty());
  // No route set yet: the early dialog's BYE goes to the remote target.
  const std::string bye = m_Peer->await("BYE ");
  ASSERT_FALSE(bye.empty());
  m_Peer->send(m_Peer->response(bye, 200));
  ASSERT_TRUE(kvEventually([&] { return m_OutgoingUser->m_Terminated.load(); }));
  m_OutgoingCall = nullptr;
  EXPECT_EQ(0u, m_Peer->count("ACK ", 20));
  EXPECT_EQ(0u, proxy.count("ACK ", 20));
}

}  // namespace
