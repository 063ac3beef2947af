// The outgoing call on its own: the INVITE it sends on its start to a
// silent loopback socket, the targets it will not call twice, the callbacks
// its handlers make and when the call ends, and its stored form. The
// dialog's events are raised here by calling the handlers directly; the
// flows against a real callee are in the call-flow tests of sip-common.
#include <memory>
#include <utility>

#include "KvByteArrayOutputStream.h"
#include "KvSipCallIdHeader.h"
#include "KvSipCallTestSupport.h"
#include "KvSipFromHeader.h"
#include "KvSipMlStreamFormat.h"
#include "KvSipToHeader.h"
#include "KvSipURL.h"
#include "KvTestSupport.h"

namespace {

using namespace KvSipCallTest;
using KvSipLlTest::PlainSocket;

// The using-declarations make the call's handlers, its start and its removeDialog public, so a
// test can raise an event in the middle of a call without a peer having to send the message. A
// handler that a new test wants to raise needs its own line here.
class OutgoingCallProbe : public KvSipOutgoingCall {
public:
  // The call's constructors are for its makers alone; the probe is one.
  template <class... Args>
  explicit OutgoingCallProbe(Args&&... args) : KvSipOutgoingCall(std::forward<Args>(args)...) {}
  using KvSipOutgoingCall::sStart;
  using KvSipOutgoingCall::onByeRequest;
  using KvSipOutgoingCall::onByeTimeOut;
  using KvSipOutgoingCall::onFailureResponse;
  using KvSipOutgoingCall::onInviteRequest;
  using KvSipOutgoingCall::onRedirectResponse;
  using KvSipOutgoingCall::onTimeOut;
  using KvSipOutgoingCall::onUnknownResponse;
  using KvSipOutgoingCall::removeDialog;
};

KvHandle<KvSipNameAddress> outgoingTestAddress(const std::string& text) {
  return new KvSipNameAddress(text.c_str());
}

// A call made in a test goes into m_Calls and its dialogs are handed to keep(), so that neither
// disappears while the test still looks at them. One recording user serves the whole test, so its
// log holds the callbacks of the test's calls in the order they came.
class KvSipOutgoingCallTest : public CallFixture {
protected:
  void SetUp() override {
    CallFixture::SetUp();
    listenOnLoopback();
  }
  // The dialogs are reached through the calls, so they are handed to keep() before m_Calls is
  // cleared, and the base fixture comes down last. A dialog that a call has already dropped is no
  // longer in getDialog(); a test that drops one must keep it itself.
  void TearDown() override {
    for (const KvHandle<OutgoingCallProbe>& call : m_Calls)
      for (const KvHandle<KvSipDialog>& dialog : call->getDialog()) keep(dialog);
    m_Calls.clear();
    CallFixture::TearDown();
  }

  std::string calleeUri(const PlainSocket& socket) const {
    return "sip:callee@127.0.0.1:" + std::to_string(socket.port());
  }
  // The same URI serves as Request-URI and as remote participant, so the socket's address is the
  // target that the call has tried from its start. The first dialog is kept at once, because an
  // ending event may take it off the call's list long before TearDown.
  KvHandle<OutgoingCallProbe> callTo(const PlainSocket& socket) {
    KvHandle<OutgoingCallProbe> made = OutgoingCallProbe::sStart(new OutgoingCallProbe(
        new KvSipURL(calleeUri(socket).c_str()), outgoingTestAddress("<" + calleeUri(socket) + ">"),
        outgoingTestAddress("<sip:gw@127.0.0.1>"), outgoingTestAddress("<sip:gw@127.0.0.1:5070>"), nullptr, nullptr,
        0, m_hUser.get()));
    m_Calls.push_back(made);
    keep(made->getDialog().front());
    return made;
  }
  // The INVITE that reached the socket.
  static KvHandle<KvSipInviteMessage> received(PlainSocket& socket) {
    const std::string text = socket.receive();
    // Silence on the socket becomes a nil handle instead of going to the parser, so callers check
    // isNil() before they read a header.
    if (text.empty()) return {};
    return KvHandle<KvSipInviteMessage>(KvSipLlTest::parse(text));
  }

  // A call given a Contact makes it the stack's default: not beyond the test.
  NoDefaultContact m_DefaultContact;
  // Calls are given the bare pointer from get(); this handle keeps the user alive as long as the
  // fixture.
  KvHandle<RecordingOutgoingUser> m_hUser = new RecordingOutgoingUser;
  std::vector<KvHandle<OutgoingCallProbe>> m_Calls;
};

// Several cases lack more than one part, and the message that comes back shows which check runs
// first. The Contact is checked last: it is missing in all the cases made from parts, yet is named
// only when the two participants and the user are there.
TEST_F(KvSipOutgoingCallTest, ConstructionChecksItsPartsInOrder) {
  NoDefaultContact none;
  const KvHandle<KvSipURL> uri = new KvSipURL("sip:callee@127.0.0.1");
  const KvHandle<KvSipNameAddress> callee = outgoingTestAddress("<sip:callee@127.0.0.1>");
  const KvHandle<KvSipNameAddress> caller = outgoingTestAddress("<sip:gw@127.0.0.1>");
  auto fromParts = [&](KvHandle<KvSipNameAddress> to, KvHandle<KvSipNameAddress> from, KvSipOutgoingCallinterface* user) {
    return kvThrown([&] {
      OutgoingCallProbe::sStart(
          new OutgoingCallProbe(uri, to, from, KvHandle<KvSipNameAddress>(), nullptr, nullptr, 0, user));
    });
  };
  EXPECT_EQ(fromParts(callee, KvHandle<KvSipNameAddress>(), m_hUser.get()), "Local participant is not specified");
  EXPECT_EQ(fromParts(callee, caller, nullptr), "NIL handle to Outgoing Call Interface");
  EXPECT_EQ(fromParts(KvHandle<KvSipNameAddress>(), caller, m_hUser.get()), "Remote participant is not specified");
  EXPECT_EQ(fromParts(callee, caller, m_hUser.get()),
            "No Contact header provided for INVITE request in Outgoing Call constructor");

  // Refused or not, the call lets go of the logger it was given (the leak
  // check of the sanitizer builds).
  auto fromInvite = [&](KvHandle<KvSipInviteMessage> invite) {
    return kvThrown([&] {
      KvSipOutgoingCall::sCall(invite, m_hUser.get(), std::make_unique<Quorvel::Logger>("quorvel.test.outgoing"));
    });
  };
  EXPECT_EQ(fromInvite(KvHandle<KvSipInviteMessage>()), "INVITE message is not provided");
  KvHandle<KvSipInviteMessage> noTo(KvSipLlTest::request(KvSipLlTest::requestText("INVITE", "sip:callee@127.0.0.1")));
  // This INVITE now lacks both To and Contact, as the same request text gives the Contact error
  // further down. The complaint about the remote participant therefore shows that To is checked
  // before Contact.
  noTo->removeHeader("To");
  EXPECT_EQ(fromInvite(noTo), "Remote participant is not specified");
  KvHandle<KvSipInviteMessage> noContact(KvSipLlTest::request(KvSipLlTest::requestText("INVITE", "sip:callee@127.0.0.1")));
  EXPECT_EQ(fromInvite(noContact), "No Contact header provided for INVITE request in Outgoing Call constructor");
}

TEST_F(KvSipOutgoingCallTest, TheInviteFromPartsCarriesTheCallsIdentity) {
  PlainSocket callee(SOCK_DGRAM);
  KvHandle<OutgoingCallProbe> call = callTo(callee);
  const KvHandle<KvSipInviteMessage> invite = received(callee);
  ASSERT_FALSE(invite.isNil());
  // SIP matches later messages to a dialog by Call-ID and tags, so what the call reports must be
  // what went out. The comparison uses the INVITE parsed back from the socket, not the object the
  // call built.
  EXPECT_EQ(kvText(invite->getFromHeader()->getTag()), kvText(call->getLocalTag()));
  EXPECT_EQ(std::string(invite->getCallIdHeader()->getCallId()), kvText(call->getCallid()));
  EXPECT_EQ(kvText(invite->getToHeader()->getNameAddress()->getURLString()), calleeUri(callee));
  EXPECT_FALSE(invite->getContactHeader().isNil());
  EXPECT_EQ(call->getDialog().size(), 1U);
}

TEST_F(KvSipOutgoingCallTest, ATargetIsCalledOnceOnly) {
  PlainSocket first(SOCK_DGRAM);
  PlainSocket second(SOCK_DGRAM);
  KvHandle<OutgoingCallProbe> call = callTo(first);
  const KvHandle<KvSipInviteMessage> firstInvite = received(first);
  ASSERT_FALSE(firstInvite.isNil());

  // A nil result means that the target was refused as already tried; a dialog means that a new
  // attempt was started. The Contact handle stays nil, which a further attempt accepts although
  // the first INVITE may not go without one.
  auto tryCalling = [&](const std::string& uri) {
    return call->tryCalling(outgoingTestAddress("<" + uri + ">"), nullptr, nullptr, 0, KvHandle<KvSipContactHeader>());
  };
  // The target of the first INVITE counts as tried without ever passing through tryCalling. Of the
  // three tries here only the middle one adds a dialog, so the call ends up with 1 + 1 = 2.
  EXPECT_TRUE(tryCalling(calleeUri(first)).isNil());
  EXPECT_FALSE(tryCalling(calleeUri(second)).isNil());
  EXPECT_TRUE(tryCalling(calleeUri(second)).isNil());
  EXPECT_EQ(call->getDialog().size(), 2U);

  // The further attempt is the same call: Call-ID and From tag.
  const KvHandle<KvSipInviteMessage> secondInvite = received(second);
  ASSERT_FALSE(secondInvite.isNil());
  EXPECT_EQ(std::string(secondInvite->getCallIdHeader()->getCallId()),
            std::string(firstInvite->getCallIdHeader()->getCallId()));
  EXPECT_EQ(kvText(secondInvite->getFromHeader()->getTag()), kvText(firstInvite->getFromHeader()->getTag()));
  // A nil address is an error and throws, unlike a repeated target, which quietly gives a nil
  // handle.
  EXPECT_EQ(kvThrown([&] { call->tryCalling(KvHandle<KvSipNameAddress>(), nullptr, nullptr, 0, {}); }),
            "Address is Invalid !!!");
}

TEST_F(KvSipOutgoingCallTest, TheUsersInviteIsCompletedAndItsTargetCountsAsTried) {
  PlainSocket callee(SOCK_DGRAM);
  const std::string uri = calleeUri(callee);
  KvHandle<KvSipInviteMessage> invite(KvSipLlTest::request(
      KvSipLlTest::requestText("INVITE", uri, "Contact: <sip:gw@127.0.0.1:5070>\r\n", "users-invite")));
  // The tag is set before the call is made, so the check below can tell a tag taken over from the
  // INVITE from one the call made up.
  invite->getFromHeader()->setTag("users-tag");
  KvHandle<OutgoingCallProbe> call = OutgoingCallProbe::sStart(new OutgoingCallProbe(invite, m_hUser.get()));
  m_Calls.push_back(call);
  keep(call->getDialog().front());
  EXPECT_EQ(kvText(call->getLocalTag()), "users-tag");
  EXPECT_EQ(kvText(call->getCallid()), "users-invite");
  EXPECT_FALSE(received(callee).isNil());
  // The target was given inside the INVITE and not as an address, and still a second attempt at it
  // is refused.
  EXPECT_TRUE(call->tryCalling(outgoingTestAddress("<" + uri + ">"), nullptr, nullptr, 0, {}).isNil());
}

TEST_F(KvSipOutgoingCallTest, TheLastDialogsEndEndsTheCall) {
  PlainSocket first(SOCK_DGRAM);
  PlainSocket second(SOCK_DGRAM);
  KvHandle<OutgoingCallProbe> call = callTo(first);
  const KvHandle<KvSipDialog> a = call->getDialog().front();
  const KvHandle<KvSipDialog> b =
      call->tryCalling(outgoingTestAddress("<" + calleeUri(second) + ">"), nullptr, nullptr, 0, {});
  // The 487 below takes this dialog off the call, so TearDown would not find it there.
  keep(b);
  // A busy callee ends its own attempt only.
  call->onFailureResponse(a, responseTo(486, "INVITE", "ends"));
  // The call still has its second dialog, so no terminated follows the 486.
  EXPECT_EQ(m_hUser->log.events(), std::vector<std::string>{"failedToConnect 486"});
  // The answer to a CANCEL is no failure to connect; it ends the call.
  call->onFailureResponse(b, responseTo(487, "INVITE", "ends"));
  // The log adds up over the test, so the 486 stands first. With the 487 the last dialog goes, and
  // terminated comes after the dialog's own callback, with the same response.
  EXPECT_EQ(m_hUser->log.events(),
            (std::vector<std::string>{"failedToConnect 486", "dialogTerminated 487", "terminated 487"}));
  EXPECT_TRUE(call->getDialog().empty());
}

// One ending event on the call's only dialog, and the callbacks it gives.
struct OutgoingEnd {
  // This also becomes the suffix of the test's name, so it must be unique in the table and made of
  // letters and digits, as GoogleTest demands.
  const char* name;
  std::function<void(OutgoingCallProbe&, KvHandle<KvSipDialog>)> raise;
  // The whole log in order, not a selection; an empty list states that the event gives no
  // callback.
  std::vector<std::string> callbacks;
  // True when the event takes the dialog off the call. As it is the only one, that is the same as
  // an empty dialog list afterwards.
  bool drops;
};
// Failures name the case, not its bytes.
void PrintTo(const OutgoingEnd& end, std::ostream* out) { *out << end.name; }

class KvSipOutgoingCallEndTest : public KvSipOutgoingCallTest, public ::testing::WithParamInterface<OutgoingEnd> {};

TEST_P(KvSipOutgoingCallEndTest, GivesItsCallbacksAndEndsTheCallWithTheDialog) {
  PlainSocket callee(SOCK_DGRAM);
  KvHandle<OutgoingCallProbe> call = callTo(callee);
  // Held by a handle of the test's own, so the dialog outlives its removal from the call while the
  // handler runs.
  const KvHandle<KvSipDialog> dialog = call->getDialog().front();
  GetParam().raise(*call, dialog);
  EXPECT_EQ(m_hUser->log.events(), GetParam().callbacks);
  EXPECT_EQ(call->getDialog().empty(), GetParam().drops);
}

KvHandle<KvSipByeMessage> outgoingTestBye() {
  return KvHandle<KvSipByeMessage>(KvSipLlTest::request(peerRequest("BYE", "end", "", 2, "gw")));
}

// In the rows that drop the dialog the last callback is terminated, carrying the message that
// ended it, or nil where none came. The rows that keep the dialog have no terminated.
INSTANTIATE_TEST_SUITE_P(
    Ends, KvSipOutgoingCallEndTest,
    ::testing::Values(
        OutgoingEnd{"NoAnswer", [](auto& c, auto d) { c.onTimeOut(d); }, {"failedToConnect nil", "terminated nil"}, true},
        OutgoingEnd{"Declined", [](auto& c, auto d) { c.onFailureResponse(d, responseTo(603, "INVITE", "end")); },
                    {"failedToConnect 603", "terminated 603"}, true},
        OutgoingEnd{"Redirected", [](auto& c, auto d) { c.onRedirectResponse(d, responseTo(302, "INVITE", "end")); },
                    {"redirect 302", "terminated 302"}, true},
        OutgoingEnd{"OurByeTimedOut", [](auto& c, auto d) { c.onByeTimeOut(d, outgoingTestBye()); },
                    {"dialogTerminated nil", "terminated BYE"}, true},
        // Not answered here: the dialog stays, and so the call goes on
        // without terminated.
        OutgoingEnd{"ByeLeftUnanswered", [](auto& c, auto d) { c.onByeRequest(d, outgoingTestBye()); },
                    {"dialogTerminated BYE"}, false},
        OutgoingEnd{"ReferAnswered", [](auto& c, auto d) { c.onUnknownResponse(d, responseTo(202, "REFER", "end")); },
                    {"referResponse 202"}, false},
        OutgoingEnd{"InfoAnswered", [](auto& c, auto d) { c.onUnknownResponse(d, responseTo(200, "INFO", "end")); },
                    {}, false}),
    [](const ::testing::TestParamInfo<OutgoingEnd>& info) { return std::string(info.param.name); });

TEST_F(KvSipOutgoingCallTest, ANewAttemptInsideRedirectKeepsTheCall) {
  PlainSocket first(SOCK_DGRAM);
  PlainSocket moved(SOCK_DGRAM);
  KvHandle<OutgoingCallProbe> call = callTo(first);
  // The callback runs inside onRedirectResponse, before the call checks whether any dialog is
  // left. The new attempt is on the list by then, so removing the redirected dialog leaves 2 - 1 =
  // 1 and the call goes on without terminated.
  m_hUser->redirected = [&](KvSipOutgoingCall& redirected) {
    EXPECT_FALSE(redirected.tryCalling(outgoingTestAddress("<" + calleeUri(moved) + ">"), nullptr, nullptr, 0, {})
                     .isNil());
  };
  call->onRedirectResponse(call->getDialog().front(), responseTo(302, "INVITE", "moved"));
  EXPECT_EQ(m_hUser->log.events(), std::vector<std::string>{"redirect 302"});
  EXPECT_EQ(call->getDialog().size(), 1U);
  EXPECT_FALSE(received(moved).isNil());
  // The lambda refers to a socket local to this test while the user belongs to the fixture, so it
  // is taken out before the socket goes.
  m_hUser->redirected = nullptr;
}

TEST_F(KvSipOutgoingCallTest, AnInviteOnAnOutgoingDialogIsRefused) {
  PlainSocket callee(SOCK_DGRAM);
  KvHandle<OutgoingCallProbe> call = callTo(callee);
  EXPECT_EQ(kvThrown([&] { call->onInviteRequest(call->getDialog().front(), KvHandle<KvSipInviteMessage>()); }),
            "Call Waiting ???");
}

TEST_F(KvSipOutgoingCallTest, TheStoredFormHoldsTheTriedTargetsThenTheDialogs) {
  PlainSocket first(SOCK_DGRAM);
  PlainSocket second(SOCK_DGRAM);
  KvHandle<OutgoingCallProbe> call = callTo(first);
  const KvHandle<KvSipNameAddress> secondTarget = outgoingTestAddress("<" + calleeUri(second) + ">");
  const KvHandle<KvSipDialog> dropped = call->tryCalling(secondTarget, nullptr, nullptr, 0, {});
  keep(dropped);
  // Dropping the dialog does not make its target untried. The call now has two tried targets but
  // one dialog, so the two counts in the stored form differ and cannot be mistaken for each other.
  call->removeDialog(dropped);
  ASSERT_EQ(call->getDialog().size(), 1U);

  const std::string expected = kvWritten([&](KvOutputStream& out) {
    // The qualified name calls the base class's version and not the override, which gives just the
    // part that comes before the targets. The rest follows in stored order: count 2, the targets
    // as they were tried, count 1, the remaining dialog.
    call->KvSipCall::serialize(out);
    KvSipMlStreamFormat::writeInt(out, 2);
    KvSipMlStreamFormat::writeNameAddress(out, outgoingTestAddress("<" + calleeUri(first) + ">"));
    KvSipMlStreamFormat::writeNameAddress(out, secondTarget);
    KvSipMlStreamFormat::writeInt(out, 1);
    call->getDialog().front()->serialize(out);
  });
  EXPECT_EQ(kvWritten([&](KvOutputStream& out) { call->serialize(out); }), expected);
}

}  // namespace
