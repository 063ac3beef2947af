// The call manager, with stand-in dialogs and recording user interfaces:
// which interface each new request, stray response and stray ACK reaches,
// the authentication hook, the dialog table and its clearing.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/LoopbackPort.h>

#include "KvSipLlTestSupport.h"
#include "KvSipMlException.h"
#include "KvSipMlTestSupport.h"

namespace {

using KvSipLlTest::kLoopback;
using KvSipLlTest::PlainSocket;
using StandIn = KvSipDialogTestAccess::StandInDialog;

// Keeps the requests a registered interface is given.
class KvManagerTestServer : public KvSipServerTransactionInterface {
public:
  void messageSent(const KvHandle<KvSipMessage>&, unsigned*, KvInetAddress*) override {}
  void messageReceived(const KvHandle<KvSipMessage>&) override {}
  void request(KvHandle<KvSipServerTransaction>, KvHandle<KvSipRequest> request) override {
    // The lock allows a request to be recorded on one thread while the test reads the list on
    // another.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Methods.emplace_back(request->getMethod());
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<std::string> methods() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Methods;
  }

private:
  std::mutex m_Mutex;
  std::vector<std::string> m_Methods;
};

class KvSipCallManagerTest : public KvSipMlTest::CallManagerFixture {
protected:
  // The listen port has to exist before the base fixture's set-up runs. Listen points of earlier
  // tests are cleared first, as the transport layer is a singleton. A failed ASSERT leaves this
  // method at once, and the test body is then skipped.
  void SetUp() override {
    KvSipLlTest::clearListenPoints();
    const unsigned port = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(layer().addListenPort(port, KvSocketImpl::UDP, kLoopback));
    ASSERT_TRUE(layer().setSendingPortIP(port, KvSocketImpl::UDP, kLoopback));
    CallManagerFixture::SetUp();
    // A baseline instead of zero: the transaction table outlives a single test and may still hold
    // entries of earlier ones.
    m_ServerTransactionsAtStart = KvSipTransactionManager::sGetInstance().getServerTransactionMapSize();
  }
  // Undoes SetUp in reverse: the base fixture is taken down while the listen port still exists.
  void TearDown() override {
    CallManagerFixture::TearDown();
    KvSipLlTest::clearListenPoints();
  }
  static KvSipTransportLayer& layer() { return KvSipTransportLayer::sGetInstance(); }

  // A message from the peer socket, as the transaction manager hears it.
  void deliver(const std::string& text) {
    // Enters above the transport, so no datagram has to arrive first. The tests read the recorded
    // events right after this call and so rely on the handling being finished when it returns.
    KvSipTransactionManager::sGetInstance().onNotification(nullptr, KvHandle<KvObject>(KvSipLlTest::parse(text)));
  }
  // With a branch of its own: transactions of earlier tests linger.
  std::string via(const std::string& name) const {
    // Static, so the count runs on through all tests of the process. With 7 made so far,
    // via("standin") gives the branch z9hG4bK-standin-8. A repeated branch could match an old
    // transaction and be taken for a retransmission.
    static int made = 0;
    return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_Peer.port()) + ";branch=z9hG4bK-" + name + "-" +
           std::to_string(++made) + "\r\n";
  }
  // A request of the peer: From carries fromTag, To carries toTag.
  std::string peerRequest(const std::string& method, const std::string& callId, const std::string& toTag,
                          const std::string& fromTag, const std::string& extra = "") const {
    // An empty tag leaves the whole parameter out, which is how a request outside a dialog is
    // made. The text in extra goes in as it is before Content-Length, so each header line in it
    // must end with its own CRLF. Seen from this side, toTag is the local tag and fromTag the
    // remote one.
    return method + " sip:gw@127.0.0.1 SIP/2.0\r\n" + via(method + "-" + callId) +
           "From: <sip:bob@127.0.0.1>" + (fromTag.empty() ? "" : ";tag=" + fromTag) + "\r\n" +
           "To: <sip:gw@127.0.0.1>" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n" + "Call-ID: " + callId +
           "\r\nCSeq: 2 " + method + "\r\nMax-Forwards: 70\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
  }
  // A response to one of this side's requests: From carries our tag.
  std::string response(unsigned status, const std::string& callId, const std::string& fromTag,
                       const std::string& toTag) const {
    // The fresh branch belongs to no client transaction, so the response reaches the call manager
    // as a stray one. CSeq names INVITE for each status, and only the Call-ID and the tags can
    // lead to a dialog.
    return "SIP/2.0 " + std::to_string(status) + " Any\r\n" + via("no-transaction-" + std::to_string(status)) +
           "From: <sip:gw@127.0.0.1>;tag=" + fromTag + "\r\nTo: <sip:bob@127.0.0.1>" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
  }
  // A stand-in dialog known under Call-ID, local tag and remote tag.
  KvHandle<StandIn> standIn(const std::string& callId, const std::string& localTag, const std::string& remoteTag) {
    // Carries no tags: what the dialog is found by comes from the key set below, not from this
    // INVITE.
    const std::string invite = "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n" + via("standin") +
                               "From: <sip:gw@127.0.0.1>\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: " + callId +
                               "\r\nCSeq: 1 INVITE\r\nContact: <sip:gw@127.0.0.1>\r\nContent-Length: 0\r\n\r\n";
    KvHandle<StandIn> dialog = new StandIn(m_Call.get(), KvHandle<KvSipInviteMessage>(KvSipLlTest::parse(invite)));
    // The key order is Call-ID, local tag, remote tag. An empty remote tag gives the key of an
    // early dialog, whose peer has not yet sent a tag.
    dialog->keyAs(KvSipDialogTestAccess::buildKey(callId.c_str(), localTag.c_str(), remoteTag.c_str()), false);
    return dialog;
  }
  // The status lines that reach the peer within the bound.
  std::vector<std::string> peerHears(int boundMs = 300) {
    std::vector<std::string> lines;
    // The bound applies to each wait, not to the whole loop: every datagram starts a new one, and
    // the first silent wait ends it. With the default, even a check that nothing arrives takes 300
    // ms.
    for (std::string got = m_Peer.receive(boundMs); !got.empty(); got = m_Peer.receive(boundMs))
      lines.push_back(got.substr(0, got.find("\r\n")));
    return lines;
  }

  PlainSocket m_Peer{SOCK_DGRAM};
  unsigned m_ServerTransactionsAtStart = 0;
  KvHandle<KvSipMlTest::RecordingCall> m_Call = new KvSipMlTest::RecordingCall("<sip:gw@127.0.0.1>", "standin");
};

TEST_F(KvSipCallManagerTest, InDialogRequestsReachTheirDialogInterfaces) {
  const KvHandle<StandIn> dialog = standIn("in-dialog", "gw-tag", "peer-tag");
  for (const char* method : {"BYE", "PRACK", "INFO", "NOTIFY", "REFER", "INVITE"})
    deliver(peerRequest(method, "in-dialog", "gw-tag", "peer-tag"));
  EXPECT_EQ(dialog->events(),
            (std::vector<std::string>{"onByeRequest", "onPrackRequest", "onUnknownRequest INFO",
                                      "onUnknownRequest NOTIFY", "onUnknownRequest REFER", "inviteRequest"}));
  EXPECT_TRUE(m_Stray->events().empty());
}

TEST_F(KvSipCallManagerTest, AReplacesHeaderFindsItsDialogByTheToTagAsLocalTag) {
  const KvHandle<StandIn> replaced = standIn("old-call", "gw-tag", "peer-tag");
  deliver(peerRequest("INVITE", "new-call", "", "caller-tag",
                      "Replaces: old-call;to-tag=gw-tag;from-tag=peer-tag\r\n"));
  EXPECT_EQ(replaced->events(), std::vector<std::string>{"onReplacesinviteRequest"});
  EXPECT_EQ(m_NewCall->invites(), 0U);
}

TEST_F(KvSipCallManagerTest, InvitesNamingNoDialogEndInTheStrayReplacesHandler) {
  standIn("old-call", "gw-tag", "peer-tag");
  // Tags the other way round, and a To tag of no dialog.
  deliver(peerRequest("INVITE", "new-call-1", "", "caller-tag", "Replaces: old-call;to-tag=peer-tag;from-tag=gw-tag\r\n"));
  // Has no Replaces header, but its To tag claims an existing dialog. It therefore counts as
  // neither a new call nor an in-dialog request, and ends in the same handler as the first.
  deliver(peerRequest("INVITE", "new-call-2", "unknown-tag", "caller-tag"));
  EXPECT_EQ(m_Stray->events(), (std::vector<std::string>{"strayReplacesInvite", "strayReplacesInvite"}));
  EXPECT_EQ(peerHears(), (std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist",
                                                   "SIP/2.0 481 Call/Transaction Does Not Exist"}));
  EXPECT_EQ(m_NewCall->invites(), 0U);
}

// A response whose Call-ID and both tags match goes to that dialog whatever its status. When the
// To tag is unknown, only a 2xx falls back to the early dialog, the one with an empty remote tag,
// and is marked as a fork. Here peer-b's 180 and 486 reach nobody, and its 200 reaches the early
// dialog.
TEST_F(KvSipCallManagerTest, StrayResponsesReachTheFullKeyedDialogOrOnlyAForked2xxTheEarlyOne) {
  const KvHandle<StandIn> confirmed = standIn("answered", "gw-tag", "peer-a");
  const KvHandle<StandIn> early = standIn("forked", "gw-tag", "");
  for (unsigned status : {180U, 200U}) deliver(response(status, "answered", "gw-tag", "peer-a"));
  for (unsigned status : {180U, 486U, 200U}) deliver(response(status, "forked", "gw-tag", "peer-b"));
  EXPECT_EQ(confirmed->events(), (std::vector<std::string>{"onProvisionalResponse 180", "onFinalResponse 200"}));
  EXPECT_EQ(early->events(), std::vector<std::string>{"onFinalResponse(fork) 200"});
  // The 180 and 486 of the unknown branch are dropped without reaching the stray handler either.
  EXPECT_TRUE(m_Stray->events().empty());
  // No dialog has this Call-ID, not even an early one, so this 2xx does go to the stray handler.
  deliver(response(200, "nobody", "gw-tag", "peer-c"));
  EXPECT_EQ(m_Stray->events(), std::vector<std::string>{"strayResponse"});
}

TEST_F(KvSipCallManagerTest, AStrayAckIsWrittenToTheCallLogBeforeTheDialogGetsIt) {
  const KvHandle<StandIn> dialog = standIn("acked", "gw-tag", "peer-tag");
  Quorvel::Testing::LogCapture strayLog("quorvel.sip.message.stray", Quorvel::INFO);
  Quorvel::Testing::LogCapture callLog("test.ml.manager.ack", Quorvel::INFO);
  dialog->setLogger(new Quorvel::Logger("test.ml.manager.ack"));
  dialog->countLinesAtAck(&callLog);
  deliver(peerRequest("ACK", "acked", "gw-tag", "peer-tag"));
  EXPECT_EQ(dialog->events(), std::vector<std::string>{"onAckRequest after 1 lines"});
  ASSERT_EQ(callLog.messages().size(), 1U);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // sender's address that follows is left open.
  EXPECT_EQ(callLog.messages()[0].rfind("RECEIVED SIP MESSAGE (REQUEST) via UDP from ", 0), 0U);
  // Taken by its dialog: not logged as stray.
  EXPECT_TRUE(strayLog.messages().empty());
  // The same kind of ACK with no dialog to take it: now the stray log gets the line and the stray
  // handler the message.
  deliver(peerRequest("ACK", "not-a-dialog", "gw-tag", "peer-tag"));
  EXPECT_EQ(m_Stray->events(), std::vector<std::string>{"strayAck"});
  ASSERT_EQ(strayLog.messages(Quorvel::INFO).size(), 1U);
  EXPECT_EQ(strayLog.messages(Quorvel::INFO)[0].rfind("IGNORING RECEIVED SIP MESSAGE (STRAY):\nACK ", 0), 0U);
}

// What the stack refuses by itself never reaches the new-call interface: a
// call made for it would never hear of the refusal. An extension the stack
// has goes on to the call.
TEST_F(KvSipCallManagerTest, InvitesTheStackRefusesByItselfMakeNoCall) {
  std::string spent = peerRequest("INVITE", "spent", "", "peer-tag");
  // "Max-Forwards: 70" is 16 characters long, so exactly the header's text is replaced and its
  // CRLF stays.
  spent.replace(spent.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
  deliver(spent);
  // Mixes a supported extension with two unknown ones over two Require lines. The 420 must name
  // x-unknown and x-other, each on its own Unsupported line, and must not name 100rel.
  deliver(peerRequest("INVITE", "extension", "", "peer-tag", "Require: 100rel, x-unknown\r\nRequire: x-other\r\n"));
  // One second is below the shortest session interval the stack accepts, so it answers 422 and
  // states its minimum in Min-SE.
  deliver(peerRequest("INVITE", "short-session", "", "peer-tag", "Session-Expires: 1\r\n"));
  EXPECT_EQ(m_NewCall->invites(), 0U);
  std::vector<std::string> answers;
  // Keeps the whole text, unlike peerHears, since the headers of the answers are checked as well.
  for (std::string got = m_Peer.receive(300); !got.empty(); got = m_Peer.receive(300)) answers.push_back(got);
  ASSERT_EQ(answers.size(), 3U);
  EXPECT_EQ(answers[0].rfind("SIP/2.0 483 ", 0), 0U) << answers[0];
  EXPECT_EQ(answers[1].rfind("SIP/2.0 420 ", 0), 0U) << answers[1];
  EXPECT_NE(answers[1].find("\r\nUnsupported: x-unknown\r\n"), std::string::npos) << answers[1];
  EXPECT_NE(answers[1].find("\r\nUnsupported: x-other\r\n"), std::string::npos) << answers[1];
  EXPECT_EQ(answers[1].find("100rel\r\n"), std::string::npos) << answers[1];
  EXPECT_EQ(answers[2].rfind("SIP/2.0 422 ", 0), 0U) << answers[2];
  EXPECT_NE(answers[2].find("\r\nMin-SE: "), std::string::npos) << answers[2];
  // The counterpart: both required extensions are supported, so this INVITE does reach the
  // new-call interface and the count goes from 0 to 1.
  deliver(peerRequest("INVITE", "supported", "", "peer-tag", "Require: timer\r\nRequire: 100rel\r\n"));
  EXPECT_EQ(m_NewCall->invites(), 1U);
}

TEST_F(KvSipCallManagerTest, ClearingHangsADialogKnownUnderTwoKeysUpOnce) {
  const KvHandle<StandIn> dialog = standIn("two-keys", "", "peer-tag");
  // Adds the key with the local tag to the one without it, so the manager's table leads to the
  // same dialog twice.
  dialog->keyAs(KvSipDialogTestAccess::buildKey("two-keys", "gw-tag", "peer-tag"), true);
  const KvHandle<StandIn> other = standIn("one-key", "gw-tag", "peer-tag");
  m_Manager->clear(true);
  EXPECT_EQ(dialog->events(), (std::vector<std::string>{"hangup", "terminating"}));
  EXPECT_EQ(other->events(), (std::vector<std::string>{"hangup", "terminating"}));
  // Each ended dialog's call lets go of it, once: the two hold each other.
  const std::vector<std::string> callEvents = m_Call->events();
  // Two dialogs, so two removals. Counting per key would give three, as the first dialog has two
  // keys.
  EXPECT_EQ(std::count(callEvents.begin(), callEvents.end(), "removeDialog"), 2) << ::testing::PrintToString(callEvents);
  // Looks the dialog up by both of its former keys, since clearing must not leave one of them
  // behind. The BYE serves only as a carrier for the Call-ID and tags.
  for (const char* localTag : {"", "gw-tag"}) {
    const KvHandle<KvSipRequest> bye =
        KvSipLlTest::request(peerRequest("BYE", "two-keys", localTag, "peer-tag"));
    EXPECT_TRUE(m_Manager->getDialog(bye).isNil()) << localTag;
  }
}

TEST_F(KvSipCallManagerTest, TheFirstInterfaceRegisteredForAMethodServesIt) {
  const KvHandle<KvManagerTestServer> first = new KvManagerTestServer;
  const KvHandle<KvManagerTestServer> second = new KvManagerTestServer;
  m_Manager->setRequestInterface("OPTIONS", first.get());
  // A second registration for the same method neither replaces the first nor is served beside it.
  m_Manager->setRequestInterface("OPTIONS", second.get());
  deliver(peerRequest("OPTIONS", "options-call", "", "peer-tag"));
  EXPECT_EQ(first->methods(), std::vector<std::string>{"OPTIONS"});
  EXPECT_TRUE(second->methods().empty());
  // Method names are compared exactly: no interface for "options".
  deliver(peerRequest("SUBSCRIBE", "subscribe-call", "", "peer-tag"));
  // Nobody registered for SUBSCRIBE, so it goes to the stray handler and is answered 481. That is
  // the only line the peer hears, because the OPTIONS interface records its request without
  // answering.
  EXPECT_EQ(m_Stray->events(), std::vector<std::string>{"strayUnknownRequest"});
  EXPECT_EQ(peerHears(), std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist"});
}

TEST_F(KvSipCallManagerTest, AByeOutsideAnyDialogEndsInTheStrayByeHandler) {
  deliver(peerRequest("BYE", "no-dialog", "gw-tag", "peer-tag"));
  EXPECT_EQ(m_Stray->events(), std::vector<std::string>{"strayBye"});
  EXPECT_EQ(peerHears(), std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist"});
}

TEST_F(KvSipCallManagerTest, AnAuthenticationAnswerIsSentAndNothingElseSeesTheRequest) {
  KvSipMlTest::FakeAuthentication authentication(401);
  KvAuthenticationInterface::sm_AuthenticationInterface = &authentication;
  // The manager takes note of the component when it is built, so it has to be made anew once the
  // pointer is set.
  rebuildManager();
  deliver(peerRequest("INVITE", "challenged", "", "peer-tag"));
  deliver(peerRequest("BYE", "no-dialog", "gw-tag", "peer-tag"));
  // Only the INVITE is put to the component. The BYE that names no dialog goes to the stray
  // handler unchallenged and gets its 481 there.
  EXPECT_EQ(authentication.m_Methods, std::vector<std::string>{"INVITE"});
  EXPECT_EQ(m_NewCall->invites(), 0U);
  EXPECT_EQ(m_Stray->events(), std::vector<std::string>{"strayBye"});
  EXPECT_EQ(peerHears(), (std::vector<std::string>{"SIP/2.0 401 Unauthorized",
                                                   "SIP/2.0 481 Call/Transaction Does Not Exist"}));
}

TEST_F(KvSipCallManagerTest, AnAuthenticationComponentInstalledLaterIsNotSeen) {
  KvSipMlTest::FakeAuthentication authentication(403);
  // Set after the fixture built the manager, and without a rebuild. The component would refuse
  // with 403, yet it is never asked and the INVITE goes through.
  KvAuthenticationInterface::sm_AuthenticationInterface = &authentication;
  deliver(peerRequest("INVITE", "let-through", "", "peer-tag"));
  EXPECT_TRUE(authentication.m_Methods.empty());
  EXPECT_EQ(m_NewCall->invites(), 1U);
}

TEST_F(KvSipCallManagerTest, AnInviteRefusedByTheNewCallInterfaceIsLeftUnanswered) {
  deliver(peerRequest("INVITE", "refused", "", "peer-tag"));
  EXPECT_EQ(m_NewCall->invites(), 1U);
  // The manager does not answer in the interface's place, so an interface that turns an INVITE
  // down has to send the response itself.
  EXPECT_TRUE(peerHears().empty());
}

TEST_F(KvSipCallManagerTest, TheAuthenticationCheckOfAResponseAsksTheComponent) {
  const KvHandle<KvSipRequest> bye = KvSipLlTest::request(peerRequest("BYE", "checked", "gw-tag", "peer-tag"));
  const KvHandle<KvSipResponse> challenge = new KvSipResponse(407, bye, nullptr, nullptr, 0);
  // With no component installed there is nobody to answer the challenge, so the check says no.
  EXPECT_FALSE(KvSipCallManager::sCheckAuthentication(challenge, bye));
  KvSipMlTest::FakeAuthentication authentication(0);
  authentication.m_Retry = true;
  KvAuthenticationInterface::sm_AuthenticationInterface = &authentication;
  rebuildManager();
  EXPECT_TRUE(KvSipCallManager::sCheckAuthentication(challenge, bye));
}

TEST_F(KvSipCallManagerTest, ThereIsOnlyOneCallManager) {
  try {
    // The fixture's manager is still alive here, which is what makes the constructor throw.
    KvHandle<KvSipCallManager> second = new KvSipCallManager(m_NewCall.get(), m_Stray.get());
    FAIL() << "a second call manager was made";
  } catch (KvHandle<KvException>& failure) {
    EXPECT_NE(std::string(failure->getMessageText()).find("There can be only one call manager"), std::string::npos)
        << failure->getMessageText();
  }
  // The failed attempt must not have displaced the manager already registered.
  EXPECT_EQ(&KvSipCallManager::sGetCallManager(), m_Manager.get());
}

TEST_F(KvSipCallManagerTest, MovingAnUnknownKeyFailsWithItsText) {
  try {
    // Nothing was entered under the old key, so there is no dialog to move, and the call throws
    // instead of adding the new key.
    KvSipCallManager::sUpdateDialogKey("no,such,key", "new,key,");
    FAIL() << "an unknown key was moved";
  } catch (KvHandle<KvException>& failure) {
    ASSERT_NE(dynamic_cast<KvSipMlException*>(failure.get()), nullptr);
    EXPECT_STREQ(failure->getExceptionMessage(), "### Can't find dialog ###");
  }
}

TEST_F(KvSipCallManagerTest, TheStrayDefaultsAnswerCancelPrackAndMalformedRequestsWithoutTransaction) {
  deliver(peerRequest("CANCEL", "no-invite", "", "peer-tag"));
  // These three go straight to the handlers, past the transaction manager, whereas the CANCEL
  // above takes the normal way in.
  m_Stray->strayPrack(KvHandle<KvSipPrackMessage>(KvSipLlTest::parse(peerRequest("PRACK", "no-call", "", "peer-tag"))));
  m_Stray->malFormedMessage(KvSipLlTest::parse(peerRequest("OPTIONS", "broken", "", "peer-tag")));
  m_Stray->malFormedMessage(KvSipLlTest::parse(response(200, "broken", "gw-tag", "peer-tag")));
  // Four messages but three answers: 481 for the CANCEL and the PRACK, 400 for the malformed
  // OPTIONS. The malformed 200 is itself a response, and SIP does not answer responses.
  EXPECT_EQ(peerHears(), (std::vector<std::string>{"SIP/2.0 481 Call/Transaction Does Not Exist",
                                                   "SIP/2.0 481 Call/Transaction Does Not Exist",
                                                   "SIP/2.0 400 Bad Request"}));
  // None of them made a server transaction. Earlier tests' transactions may
  // still leave the table meanwhile (the timer wheel), so the count may fall.
  EXPECT_LE(KvSipTransactionManager::sGetInstance().getServerTransactionMapSize(), m_ServerTransactionsAtStart);
}

}  // namespace
