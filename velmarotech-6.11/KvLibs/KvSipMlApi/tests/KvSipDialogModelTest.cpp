// The dialog model: keys and re-keying, route sets, the remote target,
// in-dialog requests, the call log and the stored form.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/LoopbackPort.h>

#include "KvSipLlTestSupport.h"
#include "KvSipMlTestSupport.h"
#include "KvSipRAckHeader.h"
#include "KvSipUnknownRequest.h"

namespace {

using Access = KvSipDialogTestAccess;
using KvSipLlTest::parse;
using KvSipLlTest::wire;
using KvSipMlTest::RecordingCall;
using Quorvel::Testing::LogCapture;

// An INVITE this side sends.
std::string kvModelOutgoingInvite(const std::string& branch) {
  // Tests rely on these literals: keys start with call-ml-1, a CANCEL or ACK repeats CSeq 7, and
  // later requests count on from 8. The From tag does not reach the dialog, whose key and From
  // header carry the call's own local tag. To has no tag, as the peer has not answered yet.
  return "INVITE sip:bob@10.0.0.2:5070 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-" + branch + "\r\n"
         "From: <sip:gw@127.0.0.1>;tag=ignored\r\n"
         "To: <sip:bob@10.0.0.2>\r\n"
         "Call-ID: call-ml-1\r\n"
         "CSeq: 7 INVITE\r\n"
         "Contact: <sip:gw@127.0.0.1:5061>\r\n"
         "Max-Forwards: 70\r\n"
         "Content-Length: 0\r\n\r\n";
}

// An INVITE the peer sends, through three proxies.
std::string kvModelIncomingInvite(const std::string& branch, const std::string& contact = "<sip:bob@10.0.0.2:5070>") {
  // CSeq 41 is the number the dialog's counters are checked against. The three proxies are spread
  // over two Record-Route lines on purpose, so a reader of the first line alone would miss p3. An
  // empty contact leaves the whole Contact line out instead of writing an empty one.
  return "INVITE sip:gw@127.0.0.1:5061 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 10.0.0.2:5070;branch=z9hG4bK-" + branch + "\r\n"
         "From: <sip:bob@10.0.0.2>;tag=peer-1\r\n"
         "To: <sip:gw@127.0.0.1>\r\n"
         "Call-ID: in-call-1\r\n"
         "CSeq: 41 INVITE\r\n" +
         (contact.empty() ? "" : "Contact: " + contact + "\r\n") +
         "Record-Route: <sip:p1.example;lr>, <sip:p2.example;lr>\r\n"
         "Record-Route: <sip:p3.example;lr>\r\n"
         "Max-Forwards: 70\r\n"
         "Content-Length: 0\r\n\r\n";
}

std::string kvModelResponse(unsigned status, const std::string& method, const std::string& extra) {
  // The CSeq number is fixed at 7 to match kvModelOutgoingInvite, so an ACK or PRACK built from
  // this response refers to that INVITE. The text in extra must consist of whole header lines,
  // each ended by CRLF, because Content-Length follows it directly.
  return "SIP/2.0 " + std::to_string(status) + " Whatever\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5061;branch=z9hG4bK-resp\r\n"
         "From: <sip:gw@127.0.0.1>;tag=local\r\n"
         "To: <sip:bob@10.0.0.2>;tag=peer-2\r\n"
         "Call-ID: call-ml-1\r\n"
         "CSeq: 7 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

KvHandle<KvSipResponse> kvModelParsedResponse(unsigned status, const std::string& method, const std::string& extra) {
  return KvHandle<KvSipResponse>(parse(kvModelResponse(status, method, extra)));
}

// The value of the first header line of that name in the wire text.
std::string kvModelHeader(const std::string& text, const std::string& name) {
  // The leading CRLF ties the name to the start of a line, so asking for Route does not hit
  // Record-Route. The match is case-sensitive.
  const std::size_t at = text.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  // Skips the CRLF, the name, the colon and the space. For CSeq that is 4 + 4 = 8 characters past
  // the match.
  const std::size_t from = at + name.size() + 4;
  return text.substr(from, text.find("\r\n", from) - from);
}

// A nil handle gives a marker that no real URI equals, so a missing target shows up as a readable
// mismatch instead of a dereference. The result string is built within the return expression,
// while the text behind c_str() still exists.
std::string kvModelText(const KvHandle<KvURI>& uri) { return uri.isNil() ? "<nil>" : uri->getString().c_str(); }

class KvSipDialogModelTest : public KvSipMlTest::CallManagerFixture {
protected:
  // A request whose key, seen from this side, is that of callId, local and
  // remote tag.
  static KvHandle<KvSipRequest> keyedRequest(const std::string& callId, const std::string& localTag,
                                             const std::string& remoteTag) {
    // The request travels from the peer to this side, so the remote tag belongs in From and the
    // local tag in To. An empty tag drops the whole parameter, which is how a message looks before
    // that side has chosen one.
    return KvSipLlTest::request("BYE sip:gw@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK-key\r\n"
                                "From: <sip:bob@10.0.0.2>" + (remoteTag.empty() ? "" : ";tag=" + remoteTag) +
                                "\r\nTo: <sip:gw@127.0.0.1>" + (localTag.empty() ? "" : ";tag=" + localTag) +
                                "\r\nCall-ID: " + callId + "\r\nCSeq: 1 BYE\r\nContent-Length: 0\r\n\r\n");
  }
  bool known(const std::string& callId, const std::string& localTag, const std::string& remoteTag) {
    // Asks with a message rather than with key text, so the way the manager derives a key from
    // headers and tags is exercised too.
    return !m_Manager->getDialog(keyedRequest(callId, localTag, remoteTag)).isNil();
  }
  KvHandle<KvSipDialog> outgoing(const std::string& branch) {
    // The INVITE is parsed anew for each dialog. Branches differ from test to test because SIP
    // matches transactions by them.
    return Access::outgoing(m_Call.get(), KvHandle<KvSipInviteMessage>(parse(kvModelOutgoingInvite(branch))));
  }
  KvHandle<KvSipDialog> incoming(const std::string& branch, const std::string& contact = "<sip:bob@10.0.0.2:5070>") {
    // Must be the same Call-ID as in kvModelIncomingInvite, so that the call and the message agree
    // on it. Change both together.
    m_Call->setCallId("in-call-1");
    return Access::incoming(m_Call.get(),
                            KvHandle<KvSipInviteMessage>(parse(kvModelIncomingInvite(branch, contact))));
  }
  // The call chooses this tag, so expected keys and From headers are put together from it instead
  // of being written out.
  std::string localTag() const { return m_Call->getLocalTag().c_str(); }
  // As in a new process: the stored transactions register again.
  KvHandle<KvSipDialog> restore(const KvSipDialog& original, KvInputStream& stored) {
    // The original dialog's transaction is still registered under the same identity. It has to go
    // before the stored one is read back, which is why the original is passed in at all. Serialize
    // the original before calling this.
    KvSipTransactionManager::sRemoveTransaction(Access::initialTransaction(original));
    return Access::restored(m_Call.get(), stored);
  }

  // Notes the calls that dialogs make on it, which the tests read through events(). Its address is
  // the one that stands for this side in the INVITEs above.
  KvHandle<RecordingCall> m_Call = new RecordingCall("<sip:gw@127.0.0.1>");
};

// ---------------------------------------------------------------- keys

TEST_F(KvSipDialogModelTest, AnOutgoingDialogIsKnownWithoutRemoteTagUntilItLearnsOne) {
  const KvHandle<KvSipDialog> dialog = outgoing("out-key");
  // The key is Call-ID, local tag and remote tag, joined by commas. The trailing comma stays while
  // the remote tag is still unknown.
  EXPECT_EQ(std::string(dialog->getDialogKey().c_str()), "call-ml-1," + localTag() + ",");
  EXPECT_TRUE(known("call-ml-1", localTag(), ""));
  EXPECT_EQ(dialog->getState(), KvSipDialog::KV_INVITING);
  EXPECT_EQ(Access::localCSeq(*dialog), 7U);
  EXPECT_EQ(kvModelText(Access::localContact(*dialog)->getURL().get()), "sip:gw@127.0.0.1:5061");
  // Making an outgoing dialog reports it to the call at once. An incoming one leaves the event
  // list empty, as the next test shows.
  EXPECT_EQ(m_Call->events(), std::vector<std::string>{"addDialog"});
}

TEST_F(KvSipDialogModelTest, AnIncomingDialogIsKnownUnderItsEarlyAndItsFullKey) {
  const KvHandle<KvSipDialog> dialog = incoming("in-key");
  EXPECT_EQ(std::string(dialog->getDialogKey().c_str()), "in-call-1," + localTag() + ",peer-1");
  // Until the peer has seen a response it cannot know the local tag. A repeated INVITE or a CANCEL
  // therefore comes without a To tag and must still find the dialog.
  EXPECT_TRUE(known("in-call-1", "", "peer-1"));
  EXPECT_TRUE(known("in-call-1", localTag(), "peer-1"));
  EXPECT_EQ(dialog->getState(), KvSipDialog::KV_INITIAL);
  // The peer's number comes from the CSeq of its INVITE.
  EXPECT_EQ(Access::remoteCSeq(*dialog), 41U);
  EXPECT_STREQ(dialog->getRemoteTag().c_str(), "peer-1");
  EXPECT_TRUE(m_Call->events().empty());
}

TEST(KvSipDialogKey, NullPartsCountAsEmpty) {
  EXPECT_STREQ(Access::buildKey("c", "l", "r").c_str(), "c,l,r");
  // Both separators stay even when a part is missing, so the position tells which part it is. With
  // the comma dropped, a missing local tag and a missing remote tag could give the same key.
  EXPECT_STREQ(Access::buildKey("c", nullptr, "r").c_str(), "c,,r");
  EXPECT_STREQ(Access::buildKey("c", "l", nullptr).c_str(), "c,l,");
  EXPECT_STREQ(Access::buildKey(nullptr, nullptr, nullptr).c_str(), ",,");
}

TEST_F(KvSipDialogModelTest, ReKeyingMovesTheDialogFromItsCurrentKeyAndIgnoresTheOldOneGiven) {
  const KvHandle<KvSipDialog> dialog = outgoing("rekey");
  // The first argument names a key that was never registered. The move still succeeds, because the
  // dialog gives up the key it holds itself, and the lookups below show that the old entry is gone
  // and the new one works.
  dialog->updateDialogKey("no-such-key", KvString(("call-ml-1," + localTag() + ",peer-9").c_str()));
  EXPECT_FALSE(known("call-ml-1", localTag(), ""));
  EXPECT_TRUE(known("call-ml-1", localTag(), "peer-9"));
  EXPECT_EQ(std::string(dialog->getDialogKey().c_str()), "call-ml-1," + localTag() + ",peer-9");
}

TEST_F(KvSipDialogModelTest, AnInviteWithTooSmallASessionIntervalMakesNoDialog) {
  std::string invite = kvModelOutgoingInvite("too-small");
  // The new line goes in front of Content-Length, so it stays inside the header block and ahead of
  // the empty line that ends it. An interval of 19 is below what the dialog accepts.
  invite.insert(invite.find("Content-Length"), "Session-Expires: 19\r\n");
  try {
    Access::outgoing(m_Call.get(), KvHandle<KvSipInviteMessage>(parse(invite)));
    FAIL() << "a dialog was made";
  } catch (KvHandle<KvException>& exception) {
    EXPECT_STREQ(exception->getExceptionMessage(), "Session time too small");
  }
  // The refusal leaves nothing behind: the call was not told of a dialog, and the manager has no
  // entry under the key it would have had.
  EXPECT_TRUE(m_Call->events().empty());
  EXPECT_FALSE(known("call-ml-1", localTag(), ""));
}

TEST_F(KvSipDialogModelTest, AnOfferedSessionTimerIsAnnouncedInTheInvite) {
  // This flag is static and so shared by all dialogs. It is needed just while the dialog is made
  // and is put back before the check, so later tests see it off.
  KvSipDialog::sm_bSupportTimer = true;
  const KvHandle<KvSipInviteMessage> invite(parse(kvModelOutgoingInvite("timer")));
  // The test keeps its own handle on the INVITE because the dialog announces the timer by changing
  // that very message.
  const KvHandle<KvSipDialog> dialog = Access::outgoing(m_Call.get(), invite);
  KvSipDialog::sm_bSupportTimer = false;
  EXPECT_TRUE(invite->isSupported("timer"));
}

TEST_F(KvSipDialogModelTest, AForkedCopyStartsUnkeyedWithoutRoutesAndCounters) {
  const KvHandle<KvSipDialog> original = incoming("copied");
  // The values are the local RSeq, the session interval and the retransmit count, in that order.
  // None is zero, so the checks below can tell a counter that was reset from one that was copied.
  Access::setCounters(*original, 4, 90, 3);
  const KvHandle<KvSipDialog> copy = Access::copy(*original);
  // The copy has the same Call-ID and tags as the original at this point, so it must not claim the
  // original's key. It holds none until it is given one.
  EXPECT_TRUE(copy->getDialogKey().empty());
  EXPECT_TRUE(Access::routeSet(*copy).empty());
  EXPECT_EQ(copy->getState(), original->getState());
  EXPECT_STREQ(copy->getRemoteTag().c_str(), "peer-1");
  // The local counter of an answering dialog starts at the number of the peer's INVITE, here 41,
  // and the copy takes it over.
  EXPECT_EQ(Access::localCSeq(*copy), 41U);
  EXPECT_EQ(Access::sessionInterval(*copy), 90U);
  EXPECT_EQ(Access::localRSeq(*copy), 0U);
  EXPECT_EQ(Access::retransmitCount(*copy), 0U);
  // The transaction and the call are shared, not duplicated: both dialogs point to the same
  // objects.
  EXPECT_EQ(Access::initialTransaction(*copy).get(), Access::initialTransaction(*original).get());
  EXPECT_EQ(copy->getCall().get(), original->getCall().get());
}

// ---------------------------------------------------------------- route set

TEST_F(KvSipDialogModelTest, TheRouteSetKeepsTheOrderOfAnInviteAndReversesThatOfAResponse) {
  const KvHandle<KvSipDialog> dialog = incoming("routes");
  const std::vector<std::string> forward = {"<sip:p1.example;lr>", "<sip:p2.example;lr>", "<sip:p3.example;lr>"};
  // Routes from both header lines form one list. The side that received the INVITE uses them as
  // they stand, since the proxy nearest to it wrote its entry on top.
  EXPECT_EQ(Access::routeSet(*dialog), forward);
  // The side that reads the routes from a response sees them from the far end, so the list is
  // turned round. The lines are split as one route and then two, which proves that the whole list
  // is reversed: turning round each line by itself would give p1, p3, p2, and swapping the lines
  // alone would give p2, p3, p1.
  Access::setRouteInfo(*dialog, KvHandle<KvSipMessage>(kvModelParsedResponse(
                                    200, "INVITE", "Record-Route: <sip:p1.example;lr>\r\n"
                                                   "Record-Route: <sip:p2.example;lr>, <sip:p3.example;lr>\r\n")));
  EXPECT_EQ(Access::routeSet(*dialog),
            (std::vector<std::string>{"<sip:p3.example;lr>", "<sip:p2.example;lr>", "<sip:p1.example;lr>"}));
  // A message without Record-Route empties it.
  Access::setRouteInfo(*dialog, KvHandle<KvSipMessage>(kvModelParsedResponse(200, "INVITE", "")));
  EXPECT_TRUE(Access::routeSet(*dialog).empty());
}

TEST_F(KvSipDialogModelTest, RoutesGoIntoRequestsThatHaveNoneInRouteSetOrder) {
  const KvHandle<KvSipDialog> dialog = incoming("route-requests");
  // The null and zero arguments mean a request without content type or body.
  const KvHandle<KvSipRequest> bye = dialog->createRequest("BYE", nullptr, nullptr, 0, nullptr);
  const std::string text = wire(*bye);
  const std::size_t first = text.find("Route: <sip:p1.example;lr>");
  // The search text includes the header name, so p3 has to stand first on a Route line of its own
  // and not behind p1 on a shared one.
  const std::size_t third = text.find("Route: <sip:p3.example;lr>");
  // Both must be found before they are compared. npos is the largest value of its type, so a
  // missing p3 would otherwise pass as coming later.
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, third);

  // A request that already has a Route keeps just that one. The route set is neither added to it
  // nor put in its place.
  const KvHandle<KvSipRequest> routed = KvSipLlTest::request(
      KvSipLlTest::requestText("INFO", "sip:bob@10.0.0.2", "Route: <sip:own.example;lr>\r\n"));
  Access::addRouteInfoToRequest(*dialog, routed);
  EXPECT_EQ(wire(*routed).find("p1.example"), std::string::npos);
}

// ---------------------------------------------------------------- remote target

TEST_F(KvSipDialogModelTest, AContactTransportWrittenAsHeaderParameterMovesIntoTheUrlWithItsInfoLine) {
  // The capture starts before the dialog is made, so the single line expected below also shows
  // that making the dialog logs nothing here.
  LogCapture interop("quorvel.sip.UAInterop.TransportSetAsContactHeaderParam", Quorvel::INFO);
  const KvHandle<KvSipDialog> dialog = incoming("transport", "<sip:bob@10.0.0.2:5070>;transport=tcp");
  // Outside the angle brackets transport is a parameter of the Contact header; inside them it
  // belongs to the URL. Requests are addressed with the URL alone, so the value would be lost if
  // it stayed outside.
  const KvHandle<KvSipMessage> invite = parse(kvModelIncomingInvite("transport-2", "<sip:bob@10.0.0.2:5070>;transport=tcp"));
  Access::setRemoteTargetURI(*dialog, invite);
  EXPECT_EQ(kvModelText(Access::remoteTarget(*dialog)), "sip:bob@10.0.0.2:5070;transport=tcp");
  // The message itself is changed as well as the target: the parameter has moved inside the
  // brackets.
  EXPECT_EQ(kvModelHeader(wire(*invite), "Contact"), "<sip:bob@10.0.0.2:5070;transport=tcp>");
  const std::vector<std::string> lines = interop.messages(Quorvel::INFO);
  ASSERT_EQ(lines.size(), 1U);
  // rfind with start position 0 can match at the very beginning only, so a result of 0 means that
  // the text starts with this prefix. The message text that follows is left unchecked. The same
  // idiom is used throughout these tests.
  EXPECT_EQ(lines[0].rfind("The \"transport\" parameter is set as a Contact header parameter but should be set as a "
                           "URL parameter. Using transport parameter set in Contact header parameter. Message: \n",
                           0),
            0U)
      << lines[0];
}

TEST_F(KvSipDialogModelTest, AUrlTransportStaysAndNothingIsLogged) {
  LogCapture interop("quorvel.sip.UAInterop.TransportSetAsContactHeaderParam", Quorvel::INFO);
  const KvHandle<KvSipDialog> dialog = incoming("url-transport");
  Access::setRemoteTargetURI(
      *dialog, parse(kvModelIncomingInvite("url-transport-2", "<sip:bob@10.0.0.3;transport=udp>;transport=tcp")));
  EXPECT_EQ(kvModelText(Access::remoteTarget(*dialog)), "sip:bob@10.0.0.3;transport=udp");
  EXPECT_TRUE(interop.messages().empty());
}

TEST_F(KvSipDialogModelTest, OnlyAnInviteResponseChangesTheRemoteTarget) {
  const KvHandle<KvSipDialog> dialog = incoming("target");
  // The method in CSeq decides, not the status: both responses are 200 with a Contact. The nil
  // target below also shows that an incoming dialog does not take one from its INVITE when it is
  // made.
  Access::updateRemoteTargetURI(*dialog, kvModelParsedResponse(200, "BYE", "Contact: <sip:elsewhere@10.0.0.7>\r\n"));
  EXPECT_EQ(kvModelText(Access::remoteTarget(*dialog)), "<nil>");
  Access::updateRemoteTargetURI(*dialog, kvModelParsedResponse(200, "INVITE", "Contact: <sip:moved@10.0.0.8>\r\n"));
  EXPECT_EQ(kvModelText(Access::remoteTarget(*dialog)), "sip:moved@10.0.0.8");
}

// The warning is the peer's fault, on a logger that raises no alarm.
TEST_F(KvSipDialogModelTest, AnInviteWithoutContactKeepsTheTargetWithAWarning) {
  const KvHandle<KvSipDialog> dialog = incoming("no-contact");
  // Gives the dialog a target first; otherwise there would be nothing for the INVITE without
  // Contact to keep.
  Access::updateRemoteTargetURI(*dialog, KvHandle<KvSipInviteMessage>(parse(kvModelIncomingInvite("nc-1"))));
  LogCapture log("quorvel.peer.sip.InviteWithoutContact", Quorvel::WARN);
  Access::updateRemoteTargetURI(*dialog, KvHandle<KvSipInviteMessage>(parse(kvModelIncomingInvite("nc-2", ""))));
  EXPECT_EQ(kvModelText(Access::remoteTarget(*dialog)), "sip:bob@10.0.0.2:5070");
  EXPECT_TRUE(log.contains(Quorvel::WARN, "Received a SIP INVITE with no Contact"));
}

// ---------------------------------------------------------------- requests

TEST_F(KvSipDialogModelTest, RequestsTakeConsecutiveCSeqsWhileAckAndCancelTakeThoseTheyAnswer) {
  const KvHandle<KvSipDialog> dialog = outgoing("cseq");
  // Returns a marker for a nil request, so a failed build shows up as a mismatch instead of a
  // crash.
  const auto cseqOf = [&](const char* method) {
    const KvHandle<KvSipRequest> request = dialog->createRequest(method, nullptr, nullptr, 0, nullptr);
    return request.isNil() ? std::string("<nil>") : kvModelHeader(wire(*request), "CSeq");
  };
  // CANCEL repeats the number of the INVITE it cancels and leaves the counter alone, so the BYE
  // after it still gets 8.
  EXPECT_EQ(cseqOf("CANCEL"), "7 CANCEL");
  EXPECT_EQ(cseqOf("BYE"), "8 BYE");
  EXPECT_EQ(cseqOf("INFO"), "9 INFO");
  // An ACK can be built only once a response is stored. It takes its 7 from there, and since it
  // uses up no number, NOTIFY continues with 10 after INFO's 9.
  Access::setInResponse(*dialog, kvModelParsedResponse(200, "INVITE", ""));
  EXPECT_EQ(cseqOf("ACK"), "7 ACK");
  EXPECT_EQ(cseqOf("NOTIFY"), "10 NOTIFY");
}

TEST_F(KvSipDialogModelTest, TheFirstRequestOfTheAnsweringSideFollowsThePeersInvite) {
  const KvHandle<KvSipDialog> dialog = incoming("first-request");
  const KvHandle<KvSipRequest> bye = dialog->createRequest("BYE", nullptr, nullptr, 0, nullptr);
  // The local counter starts at the peer's 41, so the first request from this side is 42.
  EXPECT_EQ(kvModelHeader(wire(*bye), "CSeq"), "42 BYE");
}

TEST_F(KvSipDialogModelTest, RequestsThatCannotBeBuiltAreNilWithTheirAssertion) {
  const KvHandle<KvSipDialog> dialog = outgoing("nil-requests");
  LogCapture log("quorvel", Quorvel::ERROR);
  // No response has been stored yet, so there is nothing to acknowledge.
  EXPECT_TRUE(dialog->createRequest("ACK", nullptr, nullptr, 0, nullptr).isNil());
  // CANCEL is built from the INVITE's transaction, so without one it cannot be made.
  Access::setInitialTransaction(*dialog, nullptr);
  EXPECT_TRUE(dialog->createRequest("CANCEL", nullptr, nullptr, 0, nullptr).isNil());
  const unsigned maxForward = KvSipTransactionManager::m_MaxForward;
  // The limit is static and shared. It is zero for one call and put back before any check, so a
  // failing expectation cannot leave it at zero for other tests.
  KvSipTransactionManager::m_MaxForward = 0;
  const KvHandle<KvSipRequest> info = dialog->createRequest("INFO", nullptr, nullptr, 0, nullptr);
  KvSipTransactionManager::m_MaxForward = maxForward;
  EXPECT_TRUE(info.isNil());
  const std::vector<std::string> failed = log.failedAssertions();
  // One assertion is logged for each request, in the order of the calls. The count must hold
  // before the entries are indexed.
  ASSERT_EQ(failed.size(), 3U);
  EXPECT_EQ(failed[0].rfind("Assertion failed (! m_hInResponse.isNil())", 0), 0U) << failed[0];
  EXPECT_EQ(failed[1].rfind("Assertion failed (0)", 0), 0U) << failed[1];
  EXPECT_EQ(failed[2].rfind("Assertion failed (KvSipTransactionManager::sGetMaxForward())", 0), 0U) << failed[2];
}

TEST_F(KvSipDialogModelTest, ARequestCarriesTheDialogsIdentityAndTheMethodsClass) {
  const KvHandle<KvSipDialog> dialog = outgoing("identity");
  // Tag and target are set directly, as an answered INVITE would have left them, with no exchange
  // of messages.
  Access::setRemoteTag(*dialog, "peer-2");
  Access::updateRemoteTargetURI(*dialog, kvModelParsedResponse(200, "INVITE", "Contact: <sip:bob@10.0.0.2:5070>\r\n"));
  const KvHandle<KvSipRequest> bye = dialog->createRequest("BYE", nullptr, nullptr, 0, nullptr);
  EXPECT_NE(dynamic_cast<KvSipByeMessage*>(bye.get()), nullptr);
  const std::string text = wire(*bye);
  // The request line uses the learned target with its port, while To below keeps the participant's
  // address, which has none.
  EXPECT_EQ(text.rfind("BYE sip:bob@10.0.0.2:5070 SIP/2.0\r\n", 0), 0U) << text;
  EXPECT_EQ(kvModelHeader(text, "From"), "<sip:gw@127.0.0.1>;tag=" + localTag());
  EXPECT_EQ(kvModelHeader(text, "To"), "<sip:bob@10.0.0.2>;tag=peer-2");
  EXPECT_EQ(kvModelHeader(text, "Contact"), "<sip:gw@127.0.0.1:5061>");
  EXPECT_EQ(kvModelHeader(text, "Call-ID"), "call-ml-1");
  EXPECT_EQ(kvModelHeader(text, "Max-Forwards"), "70");
  EXPECT_EQ(kvModelHeader(text, "Content-Length"), "0");

  const KvHandle<KvSipRequest> custom = dialog->createRequest("FOO", "text/plain", "hello", 5, nullptr);
  // A method without a class of its own still gives a request, whose method text is the one passed
  // in. The length 5 is that of hello.
  EXPECT_NE(dynamic_cast<KvSipUnknownRequest*>(custom.get()), nullptr);
  EXPECT_STREQ(custom->getMethod(), "FOO");
  EXPECT_EQ(kvModelHeader(wire(*custom), "Content-Length"), "5");
}

TEST_F(KvSipDialogModelTest, WithoutTargetOrContactTheParticipantAndTheDefaultContactServe) {
  // The default contact belongs to the class, not to a call. It must be set before the request is
  // built, since the peer's INVITE names no Contact for this side.
  KvSipCall::setLocalHostPort("127.0.0.1", 5099, KvSocketImpl::UDP, nullptr);
  const KvHandle<KvSipDialog> dialog = incoming("defaults");
  LogCapture log("quorvel.kv.KvSipDialog", Quorvel::DEBUG);
  const KvHandle<KvSipRequest> info = dialog->createRequest("INFO", nullptr, nullptr, 0, nullptr);
  const std::string text = wire(*info);
  // With no target set, the address comes from the peer's From header. That is why port 5070,
  // which stands only in its Contact, is missing here.
  EXPECT_EQ(text.rfind("INFO sip:bob@10.0.0.2 SIP/2.0\r\n", 0), 0U) << text;
  EXPECT_EQ(kvModelHeader(text, "Contact"), "<sip:127.0.0.1:5099;transport=udp>");
  EXPECT_TRUE(log.contains(Quorvel::WARN, "Sending a SIP request : remote target URI not known (no Contact ?). Using "
                                          "From field : sip:bob@10.0.0.2"));
  EXPECT_TRUE(log.contains(Quorvel::DEBUG, "KvSipDialog::CreateRequest : using the default Contact header"));
}

TEST_F(KvSipDialogModelTest, APrackAcknowledgesTheStoredReliableResponseTheWayItCame) {
  const KvHandle<KvSipDialog> dialog = outgoing("prack");
  Access::updateRemoteTargetURI(*dialog, kvModelParsedResponse(200, "INVITE", "Contact: <sip:bob@10.0.0.2:5070>\r\n"));
  const KvHandle<KvSipResponse> reliable = kvModelParsedResponse(183, "INVITE", "RSeq: 5\r\n");
  // A parsed message has not come over any connection, so the transport is set by hand.
  reliable->setConnectionTransport(KvSocketImpl::KV_TCP);
  Access::setInResponse(*dialog, reliable);
  const KvHandle<KvSipRequest> prack = dialog->createRequest("PRACK", nullptr, nullptr, 0, nullptr);
  const std::string text = wire(*prack);
  // RAck joins the RSeq of the stored response with its CSeq: 5, then 7 INVITE.
  EXPECT_EQ(kvModelHeader(text, "RAck"), "5 7 INVITE");
  EXPECT_EQ(text.rfind("PRACK sip:bob@10.0.0.2:5070;transport=tcp SIP/2.0\r\n", 0), 0U) << text;
  // The dialog's own target keeps no transport.
  EXPECT_EQ(kvModelText(Access::remoteTarget(*dialog)), "sip:bob@10.0.0.2:5070");

  // Replaces the stored response by one without RSeq. Here createRequest throws, whereas the ACK
  // and CANCEL that cannot be built come back nil.
  Access::setInResponse(*dialog, kvModelParsedResponse(183, "INVITE", ""));
  try {
    dialog->createRequest("PRACK", nullptr, nullptr, 0, nullptr);
    FAIL() << "a PRACK without RSeq was built";
  } catch (KvHandle<KvException>& exception) {
    EXPECT_STREQ(exception->getExceptionMessage(), "Can not send Prack message without RSeq header");
  }
}

// ---------------------------------------------------------------- call log

// A per-call logger that tells when it is deleted; the dialog may outlive
// the test.
class KvModelCallLogger : public Quorvel::Logger {
public:
  explicit KvModelCallLogger(const std::string& name) : Logger(name) {}
  // Sets the flag through the shared pointer, so the news outlives the logger.
  ~KvModelCallLogger() override { *m_Deleted = true; }

  // A test must copy this pointer before it hands the logger over. Its copy keeps the flag alive,
  // while reading the member of a deleted logger would be undefined.
  std::shared_ptr<std::atomic<bool>> m_Deleted = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(KvSipDialogModelTest, LinesLoggedBeforeTheCallsLoggerAreReplayedAtTheirLevels) {
  const KvHandle<KvSipDialog> dialog = outgoing("call-log");
  // No logger is set yet, so the dialog keeps both lines together with their levels.
  dialog->logCallMessage("first at info", Quorvel::INFO);
  dialog->logCallMessage("then at debug", Quorvel::DEBUG);
  LogCapture log("test.ml.call.replay", Quorvel::INFO);
  EXPECT_FALSE(dialog->loggerIsSet());
  // Made with new and never deleted here, because setLogger takes ownership.
  auto* first = new KvModelCallLogger("test.ml.call.replay");
  const std::shared_ptr<std::atomic<bool>> firstDeleted = first->m_Deleted;
  dialog->setLogger(first);
  EXPECT_TRUE(dialog->loggerIsSet());
  dialog->logCallMessage("after at warn", Quorvel::WARN);
  const std::vector<Quorvel::Testing::CapturedEvent> events = log.events();
  // Three lines were logged but two arrive. The debug line is replayed at its own level and falls
  // below the INFO threshold; replaying everything at one level would give three.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].message, "first at info");
  EXPECT_EQ(events[0].level, Quorvel::INFO);
  EXPECT_EQ(events[1].message, "after at warn");
  EXPECT_EQ(events[1].level, Quorvel::WARN);

  auto* second = new KvModelCallLogger("test.ml.call.second");
  const std::shared_ptr<std::atomic<bool>> secondDeleted = second->m_Deleted;
  dialog->setLogger(second);
  // A dialog keeps its first logger and deletes a later one on the spot, so the caller must not
  // touch a logger after passing it in.
  EXPECT_TRUE(*secondDeleted);
  EXPECT_FALSE(*firstDeleted);
}

// The same lines whether the call's logger is there when the messages pass
// or comes after them (the kept lines then hold the messages, not text).
TEST_F(KvSipDialogModelTest, AMessageLineNamesDirectionTransportAndPeer) {
  for (const bool loggerFirst : {true, false}) {
    SCOPED_TRACE(loggerFirst ? "logger given first" : "logger given after the messages");
    // The two rounds use different branches, as their INVITEs are otherwise the same.
    const KvHandle<KvSipDialog> dialog = outgoing(loggerFirst ? "message-line" : "message-line-kept");
    LogCapture log("test.ml.call.lines", Quorvel::INFO);
    if (loggerFirst) dialog->setLogger(new Quorvel::Logger("test.ml.call.lines"));
    const KvHandle<KvSipMessage> bye = parse(KvSipLlTest::requestText("BYE", "sip:bob@10.0.0.2"));
    unsigned port = 5070;
    KvInetAddress peer("10.0.0.9", 0);
    // For a sent message, marked by false, the peer is given by the port and address passed in.
    // The line names UDP although no transport was set on this message.
    Access::logMessage(*dialog, bye, false, &port, &peer, Quorvel::INFO);
    const KvHandle<KvSipMessage> ok = parse(kvModelResponse(200, "BYE", ""));
    ok->setConnectionTransport(KvSocketImpl::KV_TCP);
    ok->setConnectionAddress(KvInetAddress("10.0.0.4", 0));
    ok->setConnectionPort(5080);
    // For a received message the pointers are null, and transport, address and port come from the
    // connection data set on the message above.
    Access::logMessage(*dialog, ok, true, nullptr, nullptr, Quorvel::INFO);
    // Without a message just the direction can be told, which gives the bare third line.
    Access::logMessage(*dialog, nullptr, false, nullptr, nullptr, Quorvel::INFO);
    // Lies below the captured level, so four calls give three lines in both rounds.
    Access::logMessage(*dialog, ok, true, nullptr, nullptr, Quorvel::DEBUG);
    if (!loggerFirst) {
      EXPECT_TRUE(log.messages().empty());
      dialog->setLogger(new Quorvel::Logger("test.ml.call.lines"));
    }
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 3U);
    // The log shows the message with plain newlines where the wire form has CRLF.
    EXPECT_EQ(lines[0].rfind("SENDING SIP MESSAGE (REQUEST) via UDP to 10.0.0.9:5070 :\nBYE sip:bob@10.0.0.2 SIP/2.0\n", 0),
              0U)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("RECEIVED SIP MESSAGE (RESPONSE) via TCP from 10.0.0.4:5080 :\nSIP/2.0 200", 0), 0U)
        << lines[1];
    EXPECT_EQ(lines[2], "SENDING SIP MESSAGE");
  }
}

// ---------------------------------------------------------------- stored form

TEST_F(KvSipDialogModelTest, TheStoredFormGivesTheDialogBack) {
  const KvHandle<KvSipDialog> original = incoming("stored");
  Access::setState(*original, KvSipDialog::KV_PROCEEDED);
  // The three numbers differ from each other, as do the 183 and 200 of the responses below, so
  // fields read back in the wrong order would show.
  Access::setCounters(*original, 3, 1800, 2);
  Access::setInResponse(*original, kvModelParsedResponse(183, "INVITE", "RSeq: 3\r\n"));
  Access::setRetransmittedResponse(*original, kvModelParsedResponse(200, "INVITE", ""));
  KvByteArrayOutputStream stored(0);
  original->serialize(stored);
  const KvHandle<KvByteArray> bytes = stored.toByteArray();
  KvByteArrayInputStream input(bytes.get(), 0, bytes->length());
  const KvHandle<KvSipDialog> restored = restore(*original, input);

  EXPECT_EQ(restored->getState(), KvSipDialog::KV_PROCEEDED);
  EXPECT_EQ(Access::localCSeq(*restored), 41U);
  EXPECT_EQ(Access::remoteCSeq(*restored), 41U);
  EXPECT_EQ(Access::localRSeq(*restored), 3U);
  EXPECT_EQ(Access::sessionInterval(*restored), 1800U);
  EXPECT_EQ(Access::retransmitCount(*restored), 2U);
  EXPECT_STREQ(restored->getRemoteTag().c_str(), "peer-1");
  EXPECT_STREQ(restored->getDialogKey().c_str(), original->getDialogKey().c_str());
  EXPECT_EQ(kvModelText(restored->getRemoteParticipant()->getURI()), "sip:bob@10.0.0.2");
  EXPECT_EQ(Access::routeSet(*restored), Access::routeSet(*original));
  const KvHandle<KvSipTransaction> invite = Access::initialTransaction(*restored);
  ASSERT_FALSE(invite.isNil());
  // The INVITE came from the peer, so its transaction must come back as the server side.
  EXPECT_FALSE(invite->isClient());
  EXPECT_STREQ(invite->getRequest()->getMethod(), "INVITE");
  EXPECT_EQ(Access::inResponse(*restored)->getStatusCode(), 183U);
  EXPECT_EQ(Access::retransmittedResponse(*restored)->getStatusCode(), 200U);
  EXPECT_TRUE(known("in-call-1", localTag(), "peer-1"));
  // Nothing is left in the stream, so reading takes exactly as many bytes as serialize wrote. A
  // field added to one side alone would break this.
  EXPECT_EQ(input.read(), -1);
}

TEST_F(KvSipDialogModelTest, ARestoredActiveDialogDropsItsInviteTransaction) {
  const KvHandle<KvSipDialog> original = incoming("stored-active");
  // In this state the INVITE has been settled, so its transaction is not needed again. The test
  // before restores a KV_PROCEEDED dialog, which does keep it.
  Access::setState(*original, KvSipDialog::KV_ACTIVE);
  KvByteArrayOutputStream stored(0);
  original->serialize(stored);
  const KvHandle<KvByteArray> bytes = stored.toByteArray();
  KvByteArrayInputStream input(bytes.get(), 0, bytes->length());
  const KvHandle<KvSipDialog> restored = restore(*original, input);
  EXPECT_EQ(restored->getState(), KvSipDialog::KV_ACTIVE);
  EXPECT_TRUE(Access::initialTransaction(*restored).isNil());
  EXPECT_TRUE(Access::inResponse(*restored).isNil());
}

}  // namespace

namespace {

// The first sending of an outgoing dialog's INVITE, to a peer socket.
class KvSipDialogSendingTest : public KvSipDialogModelTest {
protected:
  void SetUp() override {
    // Listen points are global to the process, so those of earlier tests are removed first. A
    // failed ASSERT below ends the set-up, and the test body does not run.
    KvSipLlTest::clearListenPoints();
    const unsigned port = Quorvel::Testing::freeLoopbackPort();
    ASSERT_TRUE(KvSipTransportLayer::sGetInstance().addListenPort(port, KvSocketImpl::UDP, KvSipLlTest::kLoopback));
    ASSERT_TRUE(
        KvSipTransportLayer::sGetInstance().setSendingPortIP(port, KvSocketImpl::UDP, KvSipLlTest::kLoopback));
    KvSipDialogModelTest::SetUp();
  }
  void TearDown() override {
    // Takes things down in the reverse order of SetUp: first the fixture, then the listen points
    // under it.
    KvSipDialogModelTest::TearDown();
    KvSipLlTest::clearListenPoints();
  }
  KvSipLlTest::PlainSocket m_Peer{SOCK_DGRAM};
};

TEST_F(KvSipDialogSendingTest, TheFirstInviteGoesToItsRequestUriWhichBecomesTheTarget) {
  std::string text = kvModelOutgoingInvite("first-sending");
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(m_Peer.port());
  // Matches the request line alone, since the To address has no port. The INVITE now points at the
  // socket of this test.
  text.replace(text.find("sip:bob@10.0.0.2:5070"), std::strlen("sip:bob@10.0.0.2:5070"), target);
  // Cuts the fixed Via line, from its name up to From. Its port 5061 is not the one SetUp opened
  // for sending.
  text.erase(text.find("Via: "), text.find("From: ") - text.find("Via: "));
  const KvHandle<KvSipDialog> dialog = Access::outgoing(m_Call.get(), KvHandle<KvSipInviteMessage>(parse(text)));
  LogCapture callLog("test.ml.call.sending", Quorvel::INFO);
  dialog->setLogger(new Quorvel::Logger("test.ml.call.sending"));

  EXPECT_TRUE(KvSipDialogTestAccess::sendInitialRequest(*dialog));
  const std::string heard = m_Peer.receive();
  // What the socket heard proves that the INVITE really left, and went to the address in its
  // request line. That address is then also the dialog's target, before any response has come.
  EXPECT_EQ(heard.rfind("INVITE " + target + " SIP/2.0\r\n", 0), 0U) << heard;
  EXPECT_EQ(kvModelText(Access::remoteTarget(*dialog)), target);
  ASSERT_FALSE(callLog.messages().empty());
  EXPECT_EQ(callLog.messages()[0].rfind("SENDING SIP MESSAGE (REQUEST) via UDP to 127.0.0.1:" +
                                            std::to_string(m_Peer.port()) + " :\nINVITE ",
                                        0),
            0U)
      << callLog.messages()[0];
  // Retransmissions end with the test.
  KvSipTransactionManager::sRemoveTransaction(Access::initialTransaction(*dialog));
}

TEST_F(KvSipDialogSendingTest, OnlyADialogWithAnInviteClientTransactionSendsOne) {
  const KvHandle<KvSipDialog> answering = incoming("not-sending");
  // This dialog has an INVITE transaction too, but as the server side, so there is nothing to send
  // and the call reports false.
  EXPECT_FALSE(KvSipDialogTestAccess::sendInitialRequest(*answering));
  // A short wait, because silence is the expected result.
  EXPECT_TRUE(m_Peer.receive(100).empty());
}

}  // namespace
