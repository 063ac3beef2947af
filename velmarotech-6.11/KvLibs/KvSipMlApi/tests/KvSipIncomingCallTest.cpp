// The incoming call on its own: construction, the filter that lets only the
// call's own dialog reach the user, which events drop the dialog, and the
// hand-over to a replacing dialog. The dialog's events are raised here by
// calling the handlers directly; the flows against a real peer are in the
// call-flow tests of sip-common.
#include <functional>

#include "KvSipCallTestSupport.h"
#include "KvSipToHeader.h"
#include "KvTestSupport.h"

namespace {

using namespace KvSipCallTest;
using KvSipLlTest::request;

// The handlers, reachable by the test.
class IncomingCallProbe : public KvSipIncomingCall {
public:
  using KvSipIncomingCall::KvSipIncomingCall;
  using KvSipIncomingCall::onAckRequest;
  using KvSipIncomingCall::onAckRequest2;
  using KvSipIncomingCall::onByeRequest;
  using KvSipIncomingCall::onByeResponse;
  using KvSipIncomingCall::onByeTimeOut;
  using KvSipIncomingCall::onCancelReinviteRequest;
  using KvSipIncomingCall::onCancelRequest;
  using KvSipIncomingCall::onInviteRequest;
  using KvSipIncomingCall::onPrackRequest;
  using KvSipIncomingCall::onReinviteAck;
  using KvSipIncomingCall::onReinviteRequest;
  using KvSipIncomingCall::onReinviteResponse;
  using KvSipIncomingCall::onReinviteTimeOut;
  using KvSipIncomingCall::onReplacesInvite;
  using KvSipIncomingCall::onSessionRefreshTime;
  using KvSipIncomingCall::onSessionTimeOut;
  using KvSipIncomingCall::onTimeOut;
  using KvSipIncomingCall::onUnknownRequest;
  using KvSipIncomingCall::onUnknownRequestTimeOut;
  using KvSipIncomingCall::onUnknownResponse;
  using KvSipIncomingCall::removeDialog;
};

class KvSipIncomingCallTest : public CallFixture {
protected:

  // The extra text goes into the message as written, so a header passed here has to bring its own
  // line end, as the Replaces header further down does with its closing CRLF.
  KvHandle<KvSipInviteMessage> invite(const std::string& callId, const std::string& extra = "") {
    return KvHandle<KvSipInviteMessage>(request(peerRequest("INVITE", callId, extra)));
  }
  // Every call made here reports to the same m_hUser, so a callback leaking from one call shows up
  // in the log that a test reads for the other. The dialog is handed to keep() as soon as it
  // exists, and a test that builds its call by hand has to do the same itself.
  KvHandle<IncomingCallProbe> call(const std::string& callId) {
    KvHandle<IncomingCallProbe> made = new IncomingCallProbe(invite(callId), m_hUser.get());
    keep(made->getDialog());
    return made;
  }
  KvHandle<RecordingIncomingUser> m_hUser = new RecordingIncomingUser;
};

// Each half spoils one argument and leaves the other usable, so the message can only come from the
// argument under test.
TEST_F(KvSipIncomingCallTest, ConstructionRefusesWhatCannotMakeACall) {
  EXPECT_EQ(kvThrown([&] { KvHandle<IncomingCallProbe>(new IncomingCallProbe(invite("no-user"), nullptr)); }),
            "NIL handle to Incoming Call Interface");
  KvHandle<KvSipInviteMessage> noTo = invite("no-to");
  // The local participant of an incoming call comes from the To header of its INVITE, so without
  // that header there is nobody to answer as.
  noTo->removeHeader("To");
  EXPECT_EQ(kvThrown([&] { KvHandle<IncomingCallProbe>(new IncomingCallProbe(noTo, m_hUser.get())); }),
            "Local participant is not specified");
}

TEST_F(KvSipIncomingCallTest, TheInviteCarriesTheCallsTagAndTheDialogIsKnownByIt) {
  // The INVITE stays in a variable, which call() would not allow, because the constructor writes
  // the call's tag into this very message and the test reads it back from there.
  KvHandle<KvSipInviteMessage> received = invite("tagged");
  KvHandle<IncomingCallProbe> made = new IncomingCallProbe(received, m_hUser.get());
  keep(made->getDialog());
  EXPECT_EQ(kvText(received->getToHeader()->getTag()), kvText(made->getLocalTag()));
  EXPECT_EQ(kvText(made->getCallid()), "tagged");
  EXPECT_EQ(kvText(made->getLocalParticipant()->getURLString()), "sip:gw@127.0.0.1");
  // A request of the peer within the dialog finds it by its tags.
  const std::string inDialog = peerRequest("INFO", "tagged", "", 2, kvText(made->getLocalTag()));
  // Comparing the pointers shows that the manager returns the same dialog object, not merely one
  // with equal tags.
  EXPECT_EQ(m_Manager->getDialog(request(inDialog)).get(), made->getDialog().get());
}

// One dialog event: how it is raised, the callback it gives, and whether
// the call drops its dialog after it.
struct IncomingEvent {
  // Also becomes the suffix of the test's name and part of its Call-IDs, so it must be unique in
  // the table and hold only characters that GoogleTest accepts there. "Bye" gives own-Bye and
  // other-Bye.
  const char* name;
  // Takes the dialog apart from the call, so that one row can be raised first with a foreign
  // dialog and then with the call's own.
  std::function<void(IncomingCallProbe&, KvHandle<KvSipDialog>)> raise;
  // The whole log entry: the callback's name, then the method or status of the message it was
  // given, or nil where it got none.
  const char* callback;
  // Compared with getDialog().isNil() after the event. It is not the same as being terminated: BYE
  // and CANCEL both report terminated and still leave the dialog in place.
  bool drops;
};
// Failures name the case, not its bytes.
void PrintTo(const IncomingEvent& event, std::ostream* out) { *out << event.name; }

class KvSipIncomingCallEventTest : public KvSipIncomingCallTest, public ::testing::WithParamInterface<IncomingEvent> {};

TEST_P(KvSipIncomingCallEventTest, OnlyTheCallsOwnDialogReachesTheUser) {
  const IncomingEvent& event = GetParam();
  KvHandle<IncomingCallProbe> own = call("own-" + std::string(event.name));
  // The second call is a temporary and only its dialog is held on to. It was built with the same
  // user, so an event that slipped through the filter would be logged where this test looks.
  const KvHandle<KvSipDialog> stranger = call("other-" + std::string(event.name))->getDialog();
  // Emptied so that the comparisons below see only what the raised events cause, not anything from
  // building the two calls.
  m_hUser->log.clear();

  // The foreign dialog has to come first: a row with drops set leaves the call without a dialog,
  // and the check that a stranger cannot take it away would then prove nothing.
  event.raise(*own, stranger);
  EXPECT_TRUE(m_hUser->log.events().empty());
  EXPECT_FALSE(own->getDialog().isNil());

  event.raise(*own, own->getDialog());
  // The log must equal a list of one entry, so a callback made twice fails just as a missing one
  // does. For the Bye row the list is "terminated BYE" alone, and the dialog is still there
  // afterwards.
  EXPECT_EQ(m_hUser->log.events(), std::vector<std::string>{event.callback});
  EXPECT_EQ(own->getDialog().isNil(), event.drops);
}

// T must be the message class that belongs to the method, since the parsed request is converted to
// a handle of T. The Call-ID "event" belongs to neither call of the test; the filter goes by the
// dialog passed in, not by the message.
template <class T>
KvHandle<T> incomingEventMessage(const char* method) {
  return KvHandle<T>(request(peerRequest(method, "event", "", 2, "gw")));
}

INSTANTIATE_TEST_SUITE_P(
    Events, KvSipIncomingCallEventTest,
    ::testing::Values(
        IncomingEvent{"Invite", [](auto& c, auto d) { c.onInviteRequest(d, incomingEventMessage<KvSipInviteMessage>("INVITE")); },
                      "called INVITE", false},
        IncomingEvent{"Prack", [](auto& c, auto d) { c.onPrackRequest(d, incomingEventMessage<KvSipPrackMessage>("PRACK")); },
                      "prack PRACK", false},
        IncomingEvent{"AckOfThe2xx",
                      [](auto& c, auto d) { c.onAckRequest(d, incomingEventMessage<KvSipAckMessage>("ACK"), true); },
                      "callConfirmed ACK", false},
        IncomingEvent{"AckOfARefusal",
                      [](auto& c, auto d) { c.onAckRequest2(d, incomingEventMessage<KvSipAckMessage>("ACK")); },
                      "terminated ACK", true},
        IncomingEvent{"Cancel",
                      [](auto& c, auto d) { c.onCancelRequest(d, incomingEventMessage<KvSipCancelMessage>("CANCEL")); },
                      "terminated CANCEL", false},
        // The dialog stays until the BYE is answered.
        IncomingEvent{"Bye", [](auto& c, auto d) { c.onByeRequest(d, incomingEventMessage<KvSipByeMessage>("BYE")); },
                      "terminated BYE", false},
        IncomingEvent{"ResponseToOurBye", [](auto& c, auto d) { c.onByeResponse(d, responseTo(200, "BYE", "event")); },
                      "terminated 200", true},
        IncomingEvent{"OurByeTimedOut",
                      [](auto& c, auto d) { c.onByeTimeOut(d, incomingEventMessage<KvSipByeMessage>("BYE")); },
                      "terminated nil", true},
        IncomingEvent{"InviteTimedOut", [](auto& c, auto d) { c.onTimeOut(d); }, "terminated nil", true},
        IncomingEvent{"OurRequestTimedOut",
                      [](auto& c, auto d) { c.onUnknownRequestTimeOut(d, KvHandle<KvSipTransaction>()); },
                      "terminated nil", true},
        IncomingEvent{"Reinvite",
                      [](auto& c, auto d) { c.onReinviteRequest(d, incomingEventMessage<KvSipInviteMessage>("INVITE")); },
                      "reinviteRequest INVITE", false},
        IncomingEvent{"CancelOfAReinvite",
                      [](auto& c, auto d) {
                        // Cancelling a re-INVITE ends only that renegotiation, so unlike the plain
                        // Cancel row it reports no terminated.
                        c.onCancelReinviteRequest(d, incomingEventMessage<KvSipCancelMessage>("CANCEL"));
                      },
                      "reinviteCancel CANCEL", false},
        IncomingEvent{"ResponseToOurReinvite",
                      [](auto& c, auto d) { c.onReinviteResponse(d, responseTo(200, "INVITE", "event")); },
                      "reinviteResponse 200", false},
        IncomingEvent{"AckOfAReinvite",
                      [](auto& c, auto d) { c.onReinviteAck(d, incomingEventMessage<KvSipAckMessage>("ACK")); },
                      "reinviteAck ACK", false},
        // No terminated: the user learns of the end from reinviteTimeOut.
        IncomingEvent{"OurReinviteTimedOut",
                      [](auto& c, auto d) { c.onReinviteTimeOut(d, incomingEventMessage<KvSipInviteMessage>("INVITE")); },
                      "reinviteTimeOut INVITE", true},
        IncomingEvent{"Refer",
                      [](auto& c, auto d) {
                        // REFER, NOTIFY and INFO all enter through onUnknownRequest, and the call
                        // picks the callback by the kind of message. The transaction is left
                        // empty, as the choice does not depend on it.
                        c.onUnknownRequest(d, {}, KvHandle<KvSipRequest>(incomingEventMessage<KvSipReferMessage>("REFER")));
                      },
                      "referRequest REFER", false},
        IncomingEvent{"Notify",
                      [](auto& c, auto d) {
                        c.onUnknownRequest(d, {}, KvHandle<KvSipRequest>(incomingEventMessage<KvSipNotifyMessage>("NOTIFY")));
                      },
                      "notifyRequest NOTIFY", false},
        IncomingEvent{"Info",
                      [](auto& c, auto d) {
                        // INFO stands for the requests without a callback of their own, which end
                        // up in unknownRequest.
                        c.onUnknownRequest(d, {}, KvHandle<KvSipRequest>(incomingEventMessage<KvSipInfoMessage>("INFO")));
                      },
                      "unknownRequest INFO", false},
        IncomingEvent{"SessionExpired", [](auto& c, auto d) { c.onSessionTimeOut(d); }, "onSessionTimeOut", false},
        IncomingEvent{"SessionDueForRefresh", [](auto& c, auto d) { c.onSessionRefreshTime(d); },
                      "onSessionRefreshTime", false}),
    [](const ::testing::TestParamInfo<IncomingEvent>& info) { return std::string(info.param.name); });

// The exception to the filter checked above: these two responses are passed on even when the
// dialog is not the call's own.
TEST_F(KvSipIncomingCallTest, ResponsesToReferAndNotifyReachTheUserFromAnyDialog) {
  KvHandle<IncomingCallProbe> own = call("responses");
  const KvHandle<KvSipDialog> stranger = call("responses-other")->getDialog();
  m_hUser->log.clear();
  own->onUnknownResponse(stranger, responseTo(202, "REFER", "responses"));
  own->onUnknownResponse(stranger, responseTo(200, "NOTIFY", "responses"));
  // A response to INFO gives no callback even from the call's own dialog, which is why three
  // responses are raised and only two entries expected.
  own->onUnknownResponse(own->getDialog(), responseTo(200, "INFO", "responses"));
  EXPECT_EQ(m_hUser->log.events(), (std::vector<std::string>{"referResponse 202", "notifyResponse 200"}));
}

TEST_F(KvSipIncomingCallTest, RemovingAnotherDialogKeepsTheCallsOwn) {
  KvHandle<IncomingCallProbe> own = call("removal");
  // Held separately because getDialog() returns nil after the removal, while the dialog itself is
  // still needed for the comparisons.
  const KvHandle<KvSipDialog> dialog = own->getDialog();
  // The key under which the dialog registered first: Call-ID, no local tag,
  // the peer's tag.
  const std::string early = peerRequest("INFO", "removal");
  // An ASSERT, because the last check expects this same lookup to find nothing, which would mean
  // little if the key had never been registered.
  ASSERT_EQ(m_Manager->getDialog(request(early)).get(), dialog.get());

  own->removeDialog(call("removal-other")->getDialog());
  EXPECT_EQ(own->getDialog().get(), dialog.get());
  EXPECT_EQ(m_Manager->getDialog(request(early)).get(), dialog.get());

  // Removing its own dialog clears the call's handle and also takes the dialog out of the manager,
  // even under the early key.
  own->removeDialog(dialog);
  EXPECT_TRUE(own->getDialog().isNil());
  EXPECT_TRUE(m_Manager->getDialog(request(early)).isNil());
}

TEST_F(KvSipIncomingCallTest, WithoutItsDialogEveryOperationFailsAndSendsNothing) {
  KvHandle<IncomingCallProbe> gone = call("gone");
  gone->removeDialog(gone->getDialog());
  // Most messages are nil because the missing dialog must be reported before the arguments matter.
  // The re-INVITE does get a Contact, so that a complaint about a missing one cannot come first.
  const std::vector<std::function<void()>> operations = {
      [&] { gone->answer(200, nullptr, nullptr, 0); },
      [&] { gone->answer(KvHandle<KvSipResponse>()); },
      [&] { gone->sendReliableProvisionalResponse(183, nullptr, nullptr, 0); },
      [&] { gone->hangup(); },
      [&] { gone->cancel(KvHandle<KvSipCancelMessage>()); },
      [&] { gone->refer(KvHandle<KvSipReferMessage>()); },
      [&] { gone->notify(KvHandle<KvSipNotifyMessage>()); },
      [&] { gone->reinvite(nullptr, nullptr, 0, new KvSipContactHeader("<sip:gw@127.0.0.1>")); },
      [&] { gone->respondToReinvite(200, nullptr, nullptr, 0); },
      [&] { gone->ackReinvite(KvHandle<KvSipAckMessage>()); },
      [&] { gone->respondToBye(KvHandle<KvSipResponse>()); },
  };
  for (const auto& operation : operations) EXPECT_EQ(kvThrown(operation), "Dialog does not exist !!!");
}

TEST_F(KvSipIncomingCallTest, AReinviteWithoutAnyContactFails) {
  // Named so that it lives until the end of the test; an unnamed temporary would be gone before
  // the re-INVITE is tried.
  NoDefaultContact none;
  KvHandle<IncomingCallProbe> made = call("no-contact");
  // This call still has its dialog, so it gets past the check of the previous test and fails on
  // the Contact instead.
  EXPECT_EQ(kvThrown([&] { made->reinvite(nullptr, nullptr, 0, KvHandle<KvSipContactHeader>()); }),
            "No Contact header provided for re-INVITE request");
}

TEST_F(KvSipIncomingCallTest, AfterAcceptReplacesTheOldDialogNoLongerCounts) {
  KvHandle<IncomingCallProbe> made = call("replaced");
  const KvHandle<KvSipDialog> old = made->getDialog();
  const KvHandle<KvSipInviteMessage> replacing = invite("replacing", "Replaces: replaced;to-tag=x;from-tag=peer\r\n");
  const KvHandle<KvSipServerTransaction> transaction = new KvSipServerTransaction(
      KvHandle<KvSipRequest>(replacing), new SilentServerUser);
  m_hUser->log.clear();

  // This only tells the user about the replacing INVITE. The call changes its dialog when
  // acceptReplaces() is called, so the two steps must come in this order.
  made->onReplacesInvite(old, replacing, transaction);
  EXPECT_EQ(m_hUser->log.events(), std::vector<std::string>{"replacesDialog INVITE"});
  made->acceptReplaces();
  const KvHandle<KvSipDialog> current = made->getDialog();
  // call() kept only the first dialog; the one made by the hand-over has to be kept here.
  keep(current);
  ASSERT_FALSE(current.isNil());
  EXPECT_NE(current.get(), old.get());
  // The call takes over the Call-ID of the replacing INVITE, so it no longer answers to
  // "replaced".
  EXPECT_EQ(kvText(made->getCallid()), "replacing");

  // The end of the old dialog neither reaches the user nor drops the new one.
  m_hUser->log.clear();
  // With the current dialog this event would log "terminated 200" and drop the dialog, as the
  // ResponseToOurBye row shows. From the old one it must do neither.
  made->onByeResponse(old, responseTo(200, "BYE", "replaced"));
  made->removeDialog(old);
  EXPECT_TRUE(m_hUser->log.events().empty());
  EXPECT_EQ(made->getDialog().get(), current.get());
}

}  // namespace
