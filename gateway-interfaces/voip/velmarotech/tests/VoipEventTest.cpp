/*
 * Builds VoIP events directly, with no call running, and checks their names, printed text, clones
 * and ownership of what they carry. The SIP messages inside them are parsed from wire text by the
 * helpers in SipTestMessages.h. The fixture turns off aborting on a failed assertion, so a test
 * can provoke one and then read it back from a LogCapture. Three kinds of payload are told apart:
 * media payloads handed over once as raw pointers, failure details copied with their event, and
 * stack objects shared through handles.
 */
#include "VoipEvent.h"

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <quorvel/Assertion>

#include "SipTestMessages.h"
#include "quorvel-testing/CapturingAppender.h"

namespace {

using namespace Quorvel;
using namespace Quorvel::EventType;
using Quorvel::Testing::LogCapture;

// Goes through the virtual write, so the text is that of the object's real class even when the
// caller holds a base reference.
std::string textOf(const OutputStreamable& object) {
  std::ostringstream text;
  object.write(text);
  return text.str();
}

// Assertions are reported, not fatal, while a test looks at them.
class VoipEvents : public ::testing::Test {
protected:
  // The abort setting is static, shared by the whole test program, so the old value is saved
  // before it is changed and put back in TearDown. Otherwise later tests would run with the
  // changed setting.
  void SetUp() override {
    m_bAbort = Assertion::getAbortOnAssert();
    Assertion::setAbortOnAssert(false);
  }
  void TearDown() override { Assertion::setAbortOnAssert(m_bAbort); }

private:
  bool m_bAbort = false;
};

TEST_F(VoipEvents, EveryTypeIsNamedByItsIdentifier) {
  // The position in this table is the numeric value of the type: eAPI_STOP is 0 and eINVALID is
  // 47. A type added to the enumeration needs its name at the same position here. The
  // static_assert catches a wrong count, but a wrong order shows up only when the loop runs.
  const char* const names[] = {
      "eAPI_STOP", "eAPI_KILL", "eAPI_HANGUP", "eAPI_TRANSFER_ACCEPTED", "eAPI_TRANSFER_SUCCESS",
      "eAPI_TRANSFER_FAILURE", "eAPI_SEND_INFO_MSG", "e200_OK", "e481_CALLEG_DOESNOTEXIST",
      "e487_REQUEST_CANCELLED", "eTERMINATED_UPON_TIMEOUT", "eREINVITE_TIMED_OUT", "eSESSION_TIMED_OUT",
      "eSESSION_REFRESH_TIME", "eBYE", "eREFER", "eNOTIFY", "eREINVITE_REQUEST", "eREINVITE_RESPONSE",
      "eREINVITE_CANCEL", "eREINVITE_ACK", "eREINVITE_ACK_WITH_SDP", "eREPLACES", "eINFO", "eSIP_REQUEST",
      "eSIP_RESPONSE", "eAPI_INVITE", "e100_TRYING", "e180_RINGING", "e183_SESSION_PROGRESS", "eREMOTE_BUSY",
      "eINVALID_NUMBER", "eNO_ANSWER", "e3XX_REDIRECTION", "eAPI_INVITE_ACCEPTED", "eAPI_INVITE_REJECTED",
      "eAPI_REMOTE_CONNECTED", "eAPI_REMOTE_CONN_FAILED", "eINVITE", "eACK", "ePRACK", "eCANCEL",
      "eMEDIA_SET_CAPACITY", "eMEDIA_OP_STATUS", "eMEDIA_NOTIFICATION", "eAPI_MEDIA_START_CMD", "eTIMEOUT",
      "eINVALID"};
  static_assert(std::size(names) == VoipEvent::NUM_TYPES);
  for (int type = 0; type < static_cast<int>(VoipEvent::NUM_TYPES); ++type) {
    const VoipEvent event(static_cast<eTYPE>(type));
    EXPECT_STREQ(names[type], event.getName()) << type;
    EXPECT_EQ(names[type], textOf(event)) << type;
  }
  EXPECT_EQ(eINVALID, VoipEvent().getType());
  EXPECT_EQ("eINVALID", textOf(VoipEvent()));
}

TEST_F(VoipEvents, ATypeOffTheListHasNoNameAndIsReported) {
  LogCapture log("quorvel.voip");
  // 48 is the first value past the list, and -1 becomes a huge number when cast to size_t, so the
  // one "less than size" comparison catches both ends. When a type is added, 48 becomes valid and
  // has to move up with the list.
  for (int type : {48, -1}) {
    log.clear();
    const VoipEvent event(static_cast<eTYPE>(type));
    EXPECT_STREQ("", event.getName());
    EXPECT_EQ(std::vector<std::string>{"Assertion failed (static_cast<size_t>(m_Type) < s_eventNameVector.size()) "
                                       "file=VoipEvent.cpp"},
              log.failedAssertions());
  }
}

TEST_F(VoipEvents, EachClassPrintsItselfAndSoDoesItsClone) {
  LogCapture log("quorvel.voip");
  const KvHandle<KvSipResponse> busy = Testing::responseWith(486, "Busy Here");
  const KvHandle<KvSipResponse> ringing = Testing::responseWith(180, "Ringing");
  const KvHandle<KvSipRequest> invite = Testing::inviteWith("");
  const struct {
    std::shared_ptr<VoipEvent> event;
    eTYPE type;
    const char* text;
  } cases[] = {
      {std::make_shared<VoipOpStatusMediaEvent>(1, MediaEndpoint::RX_DIRECTION, VoipOpStatusMediaEvent::eCONFIG,
                                                MediaEndpointCallback::EPT_OP_FAILED),
       eMEDIA_OP_STATUS, "eMEDIA_OP_STATUS, stream-id= 1, dir= RX_DIRECTION, type=eCONFIG EPT_OP_FAILED"},
      {std::make_shared<VoipOpStatusMediaEvent>(0, MediaEndpoint::TX_DIRECTION, VoipOpStatusMediaEvent::eSTOP,
                                                MediaEndpointCallback::EPT_OP_OK),
       eMEDIA_OP_STATUS, "eMEDIA_OP_STATUS, stream-id= 0, dir= TX_DIRECTION, type=eSTOP EPT_OP_OK"},
      {std::make_shared<VoipOpStatusMediaEvent>(2, MediaEndpoint::RXTX_DIRECTION,
                                                static_cast<VoipOpStatusMediaEvent::OpType>(3),
                                                static_cast<MediaEndpointCallback::EptOpStatus>(2)),
       eMEDIA_OP_STATUS, "eMEDIA_OP_STATUS, stream-id= 2, dir= RXTX_DIRECTION, type=??? ???"},
      {std::make_shared<VoipSetCapacityMediaEvent>(3, static_cast<MediaEndpoint::Direction>(7), nullptr),
       eMEDIA_SET_CAPACITY, "eMEDIA_SET_CAPACITY, stream-id= 3, dir= ???"},
      {std::make_shared<VoipNotificationMediaEvent>(4, nullptr), eMEDIA_NOTIFICATION,
       "eMEDIA_NOTIFICATION, stream-id= 4, dir= UNDEF_DIRECTION"},
      {std::make_shared<SipResponseEvent>(busy), eSIP_RESPONSE, "eSIP_RESPONSE code=486"},
      {std::make_shared<SipResponseEvent>(e487_REQUEST_CANCELLED, busy), e487_REQUEST_CANCELLED,
       "e487_REQUEST_CANCELLED code=486"},
      {std::make_shared<ProvisionalResponseEvent>(e180_RINGING, KvHandle<KvSipOutgoingCall>(),
                                                  KvHandle<KvSipDialog>(), ringing),
       e180_RINGING, "e180_RINGING code=180"},
      {std::make_shared<FailedToConnectEvent>(eREMOTE_BUSY, KvHandle<KvSipOutgoingCall>(), KvHandle<KvSipDialog>(),
                                              busy),
       eREMOTE_BUSY, "eREMOTE_BUSY code=486"},
      {std::make_shared<SucceededEvent>(KvHandle<KvSipOutgoingCall>(), KvHandle<KvSipDialog>(),
                                        Testing::responseWith(200, "OK")),
       e200_OK, "e200_OK code=200"},
      {std::make_shared<RequestEvent>(eINFO, invite), eINFO, "eINFO method=INVITE"},
      {std::make_shared<RequestEvent>(eINFO, KvHandle<KvSipRequest>()), eINFO, "eINFO method=???"},
      {std::make_shared<UnknownRequestEvent>(eNOTIFY, KvHandle<KvSipServerTransaction>(), invite), eNOTIFY,
       "eNOTIFY method=INVITE"},
      {std::make_shared<InviteRejectedEvent>(ConnectionFailureType(BUSY_CONN_FAILURE)), eAPI_INVITE_REJECTED,
       "eAPI_INVITE_REJECTED"},
      {std::make_shared<RemoteConnFailedEvent>(ConnectionFailureType(NO_ANSWER_CONN_FAILURE)),
       eAPI_REMOTE_CONN_FAILED, "eAPI_REMOTE_CONN_FAILED"},
      {std::make_shared<TransferFailureEvent>(ConnectionFailureType(REJECT_CONN_FAILURE)), eAPI_TRANSFER_FAILURE,
       "eAPI_TRANSFER_FAILURE"},
      {std::make_shared<InviteAcceptedEvent>(static_cast<RingType>(2)), eAPI_INVITE_ACCEPTED,
       "eAPI_INVITE_ACCEPTED"},
      {std::make_shared<TransferAcceptedEvent>(static_cast<RingType>(1)), eAPI_TRANSFER_ACCEPTED,
       "eAPI_TRANSFER_ACCEPTED"},
      {std::make_shared<RemoteConnEvent>(Call::PVD_CONNECT), eAPI_REMOTE_CONNECTED, "eAPI_REMOTE_CONNECTED"},
      {std::make_shared<SendInfoMsgEvent>(std::vector<Parameter>()), eAPI_SEND_INFO_MSG, "eAPI_SEND_INFO_MSG"},
      {std::make_shared<VoipTimeoutEvent>(ACE_Time_Value(5), nullptr), eTIMEOUT, "eTIMEOUT"},
      {std::make_shared<VoipEvent>(eAPI_HANGUP), eAPI_HANGUP, "eAPI_HANGUP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type, c.event->getType()) << c.text;
    EXPECT_EQ(c.text, textOf(*c.event));
    // The states ask every event whether it is a timer's expiry.
    EXPECT_EQ(c.type == eTIMEOUT, asTimeoutEvent(*c.event) != nullptr) << c.text;
    // clone returns a raw pointer that belongs to the caller, hence the unique_ptr.
    const std::unique_ptr<VoipEvent> clone(c.event->clone());
    // Through a reference to a polymorphic class, typeid gives the class of the object itself. A
    // derived class that forgot to override clone would return its parent's type and fail here,
    // even where the printed text happens to be the same.
    const VoipEvent& original = *c.event;
    const VoipEvent& copy = *clone;
    EXPECT_EQ(typeid(original), typeid(copy)) << c.text;
    EXPECT_EQ(c.text, textOf(*clone));
  }
  // None of the rows, null handles included, may trip an assertion; only a response event without
  // a response does, which the next test covers.
  EXPECT_TRUE(log.failedAssertions().empty());
}

TEST_F(VoipEvents, AResponseEventWithoutResponseIsReportedAndPrintsCodeZero) {
  LogCapture log("quorvel.voip");
  // The braces matter: with parentheses around the empty handle, the line would declare a function
  // and not an event.
  const SipResponseEvent event{KvHandle<KvSipResponse>()};
  EXPECT_EQ("eSIP_RESPONSE code=0", textOf(event));
  EXPECT_EQ(std::vector<std::string>{"Assertion failed (! m_hResponse.isNil()) file=VoipEvent.cpp"},
            log.failedAssertions());
}

TEST_F(VoipEvents, TheCapacityIsHandedOverOnceAndCopiedOnlyWhileHeld) {
  // The event takes ownership of this pointer. The raw copy is kept only to compare addresses
  // later.
  auto* capacity = new MediaEndpointCapacity;
  (*capacity)["UDP Port"].push_back(ParameterValue(4000));
  VoipSetCapacityMediaEvent event(0, MediaEndpoint::RX_DIRECTION, capacity);
  // Cloned while the event still holds the capacity, so the clone gets its own: equal in content,
  // at another address.
  const std::unique_ptr<VoipSetCapacityMediaEvent> held(event.clone());
  std::unique_ptr<MediaEndpointCapacity> copy(held->getCapacity());
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(capacity, copy.get());
  EXPECT_EQ(*capacity, *copy);
  // Taking the capacity gives the caller the original object and leaves the event with null. A
  // second call returns null, so two owners cannot end up deleting the same object.
  std::unique_ptr<MediaEndpointCapacity> taken(event.getCapacity());
  EXPECT_EQ(capacity, taken.get());
  EXPECT_EQ(nullptr, event.getCapacity());
  // A clone made after the handover has nothing to copy and starts out with null.
  const std::unique_ptr<VoipSetCapacityMediaEvent> late(event.clone());
  EXPECT_EQ(nullptr, late->getCapacity());
  // The event no longer deletes what it handed over (ASan tells).
}

TEST_F(VoipEvents, TheNotificationIsHandedOverOnceAndClonedWhileHeld) {
  auto* notification =
      new MediaNotificationEvent(MediaEndpoint::RX_DIRECTION, MediaNotificationEvent::eTONE_DETECTED_NOTIFICATION);
  VoipNotificationMediaEvent event(1, notification);
  const std::unique_ptr<VoipNotificationMediaEvent> held(event.clone());
  // The order is the same as for the capacity: clone first, then take. Cloning after the take
  // would leave nothing to compare.
  std::unique_ptr<MediaNotificationEvent> clone(held->getNotification());
  ASSERT_NE(nullptr, clone);
  EXPECT_NE(notification, clone.get());
  EXPECT_EQ(MediaNotificationEvent::eTONE_DETECTED_NOTIFICATION, clone->getNotificationType());
  std::unique_ptr<MediaNotificationEvent> taken(event.getNotification());
  EXPECT_EQ(notification, taken.get());
  EXPECT_EQ(nullptr, event.getNotification());
}

// A failure detail that counts its live instances.
class CountedDetail : public ConnectionFailureImpl {
public:
  CountedDetail() { ++s_live; }
  // Written out so that a copy is counted as well. The implicit copy constructor would leave
  // s_live alone while the destructor still lowers it, and the count would drop below the number
  // of live objects.
  CountedDetail(const CountedDetail&) : ConnectionFailureImpl() { ++s_live; }
  ~CountedDetail() override { --s_live; }
  CountedDetail* clone() const override { return new CountedDetail(*this); }
  std::ostream& write(std::ostream& os) const override { return os << "detail"; }
  static int s_live;
};
int CountedDetail::s_live = 0;

TEST_F(VoipEvents, FailureEventsCloneTheirDetailAndValueEventsKeepTheirValue) {
  {
    // The count is read after the temporary ConnectionFailureType is gone, so 1 means the event
    // holds one detail and no extra copy was left behind.
    const InviteRejectedEvent event(ConnectionFailureType(BUSY_CONN_FAILURE, new CountedDetail));
    EXPECT_EQ(1, CountedDetail::s_live);
    const std::unique_ptr<InviteRejectedEvent> clone(event.clone());
    EXPECT_EQ(2, CountedDetail::s_live);
    // The getter returns by value and copies the detail too: one in the event, one in its clone
    // and one in this local make 3.
    const ConnectionFailureType failure = clone->getInvFailType();
    EXPECT_EQ(3, CountedDetail::s_live);
    EXPECT_EQ(BUSY_CONN_FAILURE, failure.getValue());
    EXPECT_NE(nullptr, dynamic_cast<const CountedDetail*>(failure.getImpl()));
    // A further call makes yet another copy. The first is still alive, so the two addresses cannot
    // match by reuse of freed memory.
    EXPECT_NE(failure.getImpl(), clone->getInvFailType().getImpl());
  }
  // The event, its clone and the local failure have left their scope. Any other value than 0 would
  // be a leaked or doubly deleted detail.
  EXPECT_EQ(0, CountedDetail::s_live);
  EXPECT_EQ(NO_ANSWER_CONN_FAILURE,
            RemoteConnFailedEvent(ConnectionFailureType(NO_ANSWER_CONN_FAILURE)).getConnFailType().getValue());
  EXPECT_EQ(REJECT_CONN_FAILURE,
            TransferFailureEvent(ConnectionFailureType(REJECT_CONN_FAILURE)).getTransferFailureType().getValue());
  EXPECT_EQ(2, InviteAcceptedEvent(static_cast<RingType>(2)).getRingType());
  EXPECT_EQ(1, TransferAcceptedEvent(static_cast<RingType>(1)).getRingType());
  EXPECT_EQ(Call::FAX1_CONNECT, RemoteConnEvent(Call::FAX1_CONNECT).getConnType());
  Parameter body;
  body.setName("body");
  body.setValue("hello");
  const SendInfoMsgEvent info({body});
  // The parameters are read from the clone, so this covers both the getter and the copying of the
  // list.
  const std::unique_ptr<SendInfoMsgEvent> infoClone(info.clone());
  ASSERT_EQ(1u, infoClone->getInfoMsg().size());
  EXPECT_STREQ("body", infoClone->getInfoMsg()[0].getName());
}

TEST_F(VoipEvents, EventsShareTheStackObjectsTheyCarry) {
  const KvHandle<KvSipResponse> ringing = Testing::responseWith(180, "Ringing");
  const ProvisionalResponseEvent event(e180_RINGING, KvHandle<KvSipOutgoingCall>(), KvHandle<KvSipDialog>(), ringing);
  const std::unique_ptr<ProvisionalResponseEvent> clone(event.clone());
  // Same address, in contrast to the media payloads above: the clone refers to the response that
  // the original carries, so a change made through one is seen through the other.
  EXPECT_EQ(ringing.get(), clone->getResponse().get());
  EXPECT_TRUE(clone->getCall().isNil());
  EXPECT_TRUE(clone->getDialog().isNil());
  const VoipTimeoutEvent timeout(ACE_Time_Value(7, 5), nullptr);
  const std::unique_ptr<VoipTimeoutEvent> timeoutClone(timeout.clone());
  EXPECT_EQ(ACE_Time_Value(7, 5), timeoutClone->getTimeValue());
  EXPECT_EQ(eTIMEOUT, timeoutClone->getType());
}

}  // namespace
