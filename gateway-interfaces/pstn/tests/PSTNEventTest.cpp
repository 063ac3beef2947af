// PSTN events, channels and board channels: names, texts, copies and the
// routing parameters of an outgoing call.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel-testing/CapturingAppender.h>
#include <quorvel/CallLegInfoImpl>
#include <quorvel/TimeoutData>

#include "PSTNBoardChannelImpl.h"
#include "PSTNChannelContainer.h"
#include "PSTNChannelEvent.h"
#include "PSTNChannelOpNetIfImpl.h"
#include "PSTNLegInfoEvent.h"
#include "PSTNMediaEvent.h"
#include "PSTNTimeoutEvent.h"
#include "RecordingMediaEndpoint.h"
#include "TestBoard.h"

namespace Quorvel {
namespace {

using Testing::LogCapture;

// Prints through the stream operator, the way the log does, so the tests compare exactly what a
// reader of the log would see.
template <class T>
std::string text(const T& object) {
  std::ostringstream os;
  os << object;
  return os.str();
}

// Returns a new object that the event built from it takes over; the callers here do not delete it.
CallLegInfo* legInfo(const char* dnis) {
  auto* info = new CallLegInfoImpl;
  info->setStringParameter("pstn.in.dnis", dnis);
  return info;
}

// Overrides clone() alone and leaves getType() to the base class, which shows that an event
// without a type of its own counts as eINVALID.
class Untyped : public PSTNEvent {
public:
  Untyped* clone() const override { return new Untyped(*this); }
};

TEST(PSTNEventNames, EveryCodeHasItsNameAndAnyOtherValueIsUnknown) {
  const std::vector<std::string> names = {
      "eTIMEOUT", "eSTOP", "eKILL", "eCALLENG_HANGUP", "eQUIESCE_CHANNEL", "ePUT_CHANNEL_OUT_OF_SERVICE",
      "ePUT_CHANNEL_IN_SERVICE", "eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST", "eCALLENG_INVITE",
      "eCALLENG_INVITE_ACCEPTED", "eCALLENG_INVITE_REJECTED", "eCALLENG_REMOTE_CONNECTED",
      "eCALLENG_REMOTE_CONN_FAILED", "eBOARD_FATAL_ERROR", "eBOARD_CHANNEL_INITIALIZED",
      "eBOARD_CHANNEL_INIT_FAILED", "eBOARD_CHANNEL_ALARMED", "eBOARD_CHANNEL_ALARM_CLEARED",
      "eBOARD_CHANNEL_OUT_OF_SERVICE", "eBOARD_CHANNEL_IN_SERVICE", "eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS",
      "eBOARD_ONE_CHANNEL_TRANSFER_FAILURE", "eBOARD_STOPPING", "eBOARD_STOPPED", "eBOARD_CALL_DETECTED",
      "eBOARD_INCOMING_CALL", "eBOARD_CALL_ACCEPTED", "eBOARD_CALL_ANSWERED", "eBOARD_CALL_DISCONNECTED",
      "eBOARD_CALL_DROPPED", "eBOARD_ALERTING", "eBOARD_ALERTING_REMOTE", "eBOARD_CONNECTED", "eBOARD_CMD_FAILURE",
      "eBOARD_SPECIFIC", "eBOARD_OTHER_SIGNALING_EVENT", "eBOARD_IMPL", "eMEDIA_CONFIG_STATUS",
      "eMEDIA_START_STATUS", "eMEDIA_STOP_STATUS", "eMEDIA_START_CMD", "eMEDIA_STOP_CMD", "eMEDIA_CLOSE_CMD",
      "eMEDIA_STOP_SM", "eCALLENG_MEDIA_STARTED", "eCALLENG_MEDIA_STOPPED", "eCALLENG_MEDIA_FAILED", "eINVALID"};
  // Guards the loop below: the list is indexed with each code up to 47 and must hold exactly that
  // many names.
  ASSERT_EQ(names.size(), 48u);
  // The names stand in the order of the enumeration, so a code inserted in the middle shifts all
  // those behind it and shows up here.
  for (int code = 0; code < 48; ++code) {
    EXPECT_EQ(PSTNEvent::getEventTypeString(static_cast<PSTNEvent::EventType>(code)), names[code]) << code;
  }
  EXPECT_STREQ(PSTNEvent::getEventTypeString(static_cast<PSTNEvent::EventType>(48)), "???");
  EXPECT_STREQ(PSTNEvent::getEventTypeString(static_cast<PSTNEvent::EventType>(-1)), "???");
  EXPECT_STREQ(PSTNBoardChannelImpl::getImplEvtTypeString(PSTNBoardChannelImpl::eBOARD_CHANNEL_SIGNAL_MEDIA),
               "eBOARD_CHANNEL_SIGNAL_MEDIA");
  // The implementation events have their own numbering and their own bounds, checked on both sides
  // as well.
  EXPECT_STREQ(PSTNBoardChannelImpl::getImplEvtTypeString(static_cast<PSTNBoardChannelImpl::ImplEventType>(11)),
               "???");
  EXPECT_STREQ(PSTNBoardChannelImpl::getImplEvtTypeString(static_cast<PSTNBoardChannelImpl::ImplEventType>(-1)),
               "???");
}

// One instance of every concrete event class, with the text it prints.
struct EventCase {
  // A function rather than a finished event, so that the table can be copied and each caller gets
  // a new instance to own.
  std::function<PSTNEvent*()> make;
  std::string text;
};

// The entry for the two-channel transfer keeps a reference to otherChannel, so the channel must
// outlive the returned table and the events made from it.
std::vector<EventCase> everyEvent(const PSTNBoardChannel& otherChannel) {
  // Captured by value in the functions below, because this local is gone by the time they are
  // called.
  const ConnectionFailureType busy(BUSY_CONN_FAILURE);
  return {
      {[] { return new Untyped; }, "eINVALID"},
      {[] { return new PSTNEventImpl(PSTNEvent::eSTOP); }, "eSTOP"},
      {[] { return new PSTNBoardEvent(PSTNEvent::eBOARD_STOPPED); }, "eBOARD_STOPPED"},
      {[] { return new PSTNChannelEvent(PSTNEvent::eBOARD_CHANNEL_INITIALIZED, "B1C1"); },
       "eBOARD_CHANNEL_INITIALIZED chName=B1C1"},
      {[] { return new PSTNBoardChannel::ConnectionEvent("B1C1", Call::CAD_CONNECT); },
       "eBOARD_CONNECTED chName=B1C1 CAD_CONNECT"},
      {[busy] { return new PSTNBoardChannel::MakeCallFailureEvent("B1C1", busy); },
       "eBOARD_CMD_FAILURE chName=B1C1 BUSY_CONN_FAILURE"},
      {[busy] { return new PSTNBoardChannel::PSTN1ChannelXferFailureEvent("B1C1", busy); },
       "eBOARD_ONE_CHANNEL_TRANSFER_FAILURE chName=B1C1"},
      {[] { return new PSTNChannelWithLegInfoEvent(PSTNEvent::eBOARD_INCOMING_CALL, "B1C1", legInfo("5551234")); },
       "eBOARD_INCOMING_CALL chName=B1C1  LegInfo = pstn.in.dnis=5551234"},
      {[] { return new PSTNOtherSignalingChannelEvent("B1C1", nullptr); }, "eBOARD_OTHER_SIGNALING_EVENT chName=B1C1"},
      {[] {
         return new PSTNOtherSignalingChannelEvent(
             "B1C1", new Call::OtherSignalingEvent(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION));
       },
       "eBOARD_OTHER_SIGNALING_EVENT chName=B1C1  OtherSignalingEvent = ENH_ANSWERING_MACHINE_DETECTION"},
      {[] {
         return new PSTNMediaStatusEvent(PSTNEvent::eMEDIA_START_STATUS, MediaEndpoint::RX_DIRECTION,
                                         MediaEndpointCallback::EPT_OP_FAILED);
       },
       "eMEDIA_START_STATUS RX_DIRECTION EPT_OP_FAILED"},
      {[] {
         // A null endpoint is allowed and prints as address 0.
         return new PSTNMediaEvent(PSTNEvent::eMEDIA_STOP_CMD, PSTNMediaEvent::EndpointPtr(), "call-7",
                                   MediaEndpoint::TX_DIRECTION);
       },
       "eMEDIA_STOP_CMD Media endpoint address is : 0 CallId :  call-7 TX_DIRECTION"},
      {[] {
         // The leg information ends when this function returns, before the event is printed or
         // cloned, so the event may not refer to it.
         const CallLegInfoImpl info;
         return new PSTNLegInfoEvent(PSTNEvent::eCALLENG_INVITE, info);
       },
       "eCALLENG_INVITE"},
      {[] {
         const CallLegInfoImpl info;
         return new PSTN1ChannelXferRequest(info, nullptr, PSTN::SSCT_TRANSFER, PSTN::ALERT_SUPERVISION);
       },
       "eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST"},
      {[] { return new PSTNRingTypeEvent(PSTNEvent::eCALLENG_INVITE_ACCEPTED, static_cast<RingType>(1)); },
       "eCALLENG_INVITE_ACCEPTED"},
      {[busy] { return new PSTNConnFailureEvent(PSTNEvent::eCALLENG_INVITE_REJECTED, busy); },
       "eCALLENG_INVITE_REJECTED 1"},
      {[] { return new PSTNTimeoutEvent(ACE_Time_Value(5), nullptr); }, "eTIMEOUT"},
      {[] {
         // An operation without a callback can be created, printed and cloned like any other.
         return new PSTNChannelOpNetIfImpl::ChannelOpEvent(PSTNEvent::eQUIESCE_CHANNEL,
                                                           PSTNChannelOpNetIfImpl::ChannelOpCallbackPtr());
       },
       "eQUIESCE_CHANNEL"},
      {[] { return new PSTNBoardChannelImpl::ImplEvent(PSTNBoardChannelImpl::eBOARD_CHANNEL_ANSWER_CALL); },
       "eBOARD_IMPL eBOARD_CHANNEL_ANSWER_CALL"},
      {[] { return new PSTNBoardChannelImpl::SetServiceStateEvent(PSTNBoardChannel::OUT_OF_SERVICE); },
       "eBOARD_IMPL eBOARD_CHANNEL_SETSERVICESTATE"},
      {[] { return new PSTNBoardChannelImpl::AcceptCallEvent(static_cast<RingType>(2)); },
       "eBOARD_IMPL eBOARD_CHANNEL_ACCEPT_CALL"},
      {[] { return new PSTNBoardChannelImpl::MakeCallEvent(ParameterTrie()); }, "eBOARD_IMPL eBOARD_CHANNEL_MAKE_CALL"},
      {[] {
         return new PSTNBoardChannelImpl::TransferTypeEvent(PSTNBoardChannelImpl::eBOARD_CHANNEL_2CH_XFER, PSTN::RLT_TRANSFER);
       },
       "eBOARD_IMPL eBOARD_CHANNEL_2CH_XFER"},
      {[] {
         // The text names the implementation event but none of its five values; the clone test
         // below checks those one by one.
         return new PSTNBoardChannelImpl::OneChannelTransferEvent(PSTN::ANALOG_HOOK_FLASH_TRANSFER, "5551234", "5550000",
                                                                 PSTN::CONNECT_SUPERVISION, ACE_Time_Value(3, 500));
       },
       "eBOARD_IMPL eBOARD_CHANNEL_1CH_XFER"},
      {[&otherChannel] { return new PSTNBoardChannelImpl::TwoChannelTransferEvent(PSTN::TBCT_TRANSFER, otherChannel); },
       "eBOARD_IMPL eBOARD_CHANNEL_2CH_XFER"},
      {[] { return new PSTNBoardChannelImpl::DropCallEvent(); }, "eBOARD_IMPL eBOARD_CHANNEL_DROP_CALL"},
      {[busy] { return new PSTNBoardChannelImpl::DropCallEvent(busy); }, "eBOARD_IMPL eBOARD_CHANNEL_DROP_CALL"},
  };
}

TEST(PSTNEventText, EveryClassPrintsItsTextAndItsCloneIsOfTheSameClassWithTheSameContent) {
  // Declared ahead of the table and the events, so that the reference they hold stays valid to the
  // end of the test.
  const Testing::TestBoardChannel other("B2C1", 3);
  for (const EventCase& c : everyEvent(other)) {
    const std::unique_ptr<PSTNEvent> event(c.make());
    EXPECT_EQ(text(*event), c.text);
    const std::unique_ptr<PSTNEvent> copy(event->clone());
    ASSERT_NE(copy, nullptr) << c.text;
    // typeid looks at the dynamic class when it is given a reference to a polymorphic object.
    // Named references keep calls with side effects out of its operand.
    const PSTNEvent& copied = *copy;
    const PSTNEvent& original = *event;
    // Catches a class that forgets to override clone(): the inherited one would build a base
    // object, losing the derived class and its data.
    EXPECT_EQ(typeid(copied), typeid(original)) << c.text;
    EXPECT_EQ(copy->getType(), event->getType()) << c.text;
    EXPECT_EQ(text(*copy), c.text);
  }
}

// Derived twice from the type holder, an event still holds one PSTNEvent.
struct StopHolder : PSTNEventImpl {
  StopHolder() : PSTNEventImpl(PSTNEvent::eSTOP) {}
};
struct KillHolder : PSTNEventImpl {
  KillHolder() : PSTNEventImpl(PSTNEvent::eKILL) {}
};
// Both bases bring their own getType(), so the class has to choose one; without this override it
// would have no single final version and would not compile. clone() is overridden for the same
// reason.
struct TwiceTyped : StopHolder, KillHolder {
  EventType getType() const override { return StopHolder::getType(); }
  TwiceTyped* clone() const override { return new TwiceTyped(*this); }
};
// The conversion compiles only if PSTNEvent is a shared virtual base. With two copies in the
// object it would be ambiguous.
static_assert(std::is_convertible_v<TwiceTyped*, PSTNEvent*>, "one PSTNEvent in an event derived twice");

TEST(PSTNEventClone, TimeoutKeepsItsTimeAndTimer) {
  const TimeoutData timer;
  const PSTNTimeoutEvent timeout(ACE_Time_Value(7, 250), &timer);
  const std::unique_ptr<PSTNTimeoutEvent> copy(timeout.clone());
  EXPECT_EQ(copy->getType(), PSTNEvent::eTIMEOUT);
  EXPECT_EQ(copy->getTimeValue(), ACE_Time_Value(7, 250));
  // The clone points to the same timer data and does not copy it, so the data must outlive both
  // events.
  EXPECT_EQ(copy->getData(), &timer);
  EXPECT_EQ(text(static_cast<const PSTNEvent&>(*copy)), "eTIMEOUT");
}

TEST(PSTNEventClone, MediaCommandSharesTheEndpointAndItsCloneOutlivesIt) {
  // Set by the endpoint's destructor. It is declared before the endpoint so that it still exists
  // when the endpoint goes.
  bool destroyed = false;
  PSTNMediaEvent::EndpointPtr endpoint(new Testing::RecordingMediaEndpoint(&destroyed));
  std::unique_ptr<PSTNMediaEvent> copy;
  {
    const PSTNMediaEvent command(PSTNEvent::eMEDIA_START_CMD, endpoint, "call-3", MediaEndpoint::RXTX_DIRECTION);
    copy.reset(command.clone());
    // The test, the command and its clone now hold the endpoint together.
    EXPECT_FALSE(endpoint.unique());
  }
  EXPECT_EQ(copy->getEndpoint().get(), endpoint.get());
  EXPECT_STREQ(copy->getCallId(), "call-3");
  EXPECT_EQ(copy->getDirection(), MediaEndpoint::RXTX_DIRECTION);
  std::ostringstream address;
  // Cast to void so that the stream prints the address, in the same form as the event's own text.
  address << static_cast<const void*>(endpoint.get());
  EXPECT_EQ(text(*copy), "eMEDIA_START_CMD Media endpoint address is : " + address.str() +
                             " CallId :  call-3 RXTX_DIRECTION");
  // The command ended with its block, so once the clone is gone too, the test's pointer is the
  // last one left. Releasing that one must destroy the endpoint.
  copy.reset();
  EXPECT_TRUE(endpoint.unique());
  endpoint = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(PSTNEventClone, PayloadsTravelWithTheCopy) {
  const Testing::TestBoardChannel other("B2C1", 3);
  const PSTNBoardChannelImpl::TwoChannelTransferEvent twoChannel(PSTN::TBCT_TRANSFER, other);
  const std::unique_ptr<PSTNBoardChannelImpl::TwoChannelTransferEvent> twoCopy(twoChannel.clone());
  // Compared by address: the event refers to the other channel and does not copy it, in the clone
  // as in the original.
  EXPECT_EQ(&twoCopy->getOtherChannel(), &other);
  EXPECT_EQ(twoCopy->getTransferType(), PSTN::TBCT_TRANSFER);
  EXPECT_EQ(twoCopy->getImplEvtType(), PSTNBoardChannelImpl::eBOARD_CHANNEL_2CH_XFER);

  const PSTNBoardChannelImpl::OneChannelTransferEvent oneChannel(PSTN::SSCT_TRANSFER, "5551234", "5550000", PSTN::CONNECT_SUPERVISION,
                                                                 ACE_Time_Value(3, 500));
  const std::unique_ptr<PSTNBoardChannelImpl::OneChannelTransferEvent> oneCopy(oneChannel.clone());
  EXPECT_STREQ(oneCopy->getNumber(), "5551234");
  EXPECT_STREQ(oneCopy->getANI(), "5550000");
  EXPECT_EQ(oneCopy->getSupervision(), PSTN::CONNECT_SUPERVISION);
  EXPECT_EQ(oneCopy->getTimeout(), ACE_Time_Value(3, 500));

  // The braces are needed: with round ones this line would declare a function instead of an
  // object.
  const PSTNBoardChannelImpl::DropCallEvent drop{ConnectionFailureType(NO_ANSWER_CONN_FAILURE)};
  const std::unique_ptr<PSTNBoardChannelImpl::DropCallEvent> dropCopy(drop.clone());
  EXPECT_TRUE(dropCopy->hasFailure());
  EXPECT_EQ(dropCopy->getFailure().getValue(), NO_ANSWER_CONN_FAILURE);
  // A drop without a failure stays distinguishable from one with a failure, so hasFailure() has to
  // be asked before getFailure() means anything.
  EXPECT_FALSE(PSTNBoardChannelImpl::DropCallEvent().hasFailure());

  // The call engine's leg information is copied, the board's shared.
  CallLegInfoImpl info;
  info.setStringParameter("pstn.out.deviceGroup", "group1");
  const PSTNLegInfoEvent invite(PSTNEvent::eCALLENG_INVITE, info);
  const std::unique_ptr<PSTNLegInfoEvent> inviteCopy(invite.clone());
  ASSERT_NE(inviteCopy->getLegInfo(), nullptr);
  // Different addresses with the same content: the clone has its own leg information, and a change
  // to one would not show in the other.
  EXPECT_NE(inviteCopy->getLegInfo(), invite.getLegInfo());
  std::string group;
  EXPECT_TRUE(inviteCopy->getLegInfo()->getStringParameter("pstn.out.deviceGroup", group));
  EXPECT_EQ(group, "group1");

  // Held by pointer so that it can be destroyed before its clone is read.
  auto original = std::make_unique<PSTNChannelWithLegInfoEvent>(PSTNEvent::eBOARD_INCOMING_CALL, "B1C1",
                                                                 legInfo("5551234"));
  const std::unique_ptr<PSTNChannelWithLegInfoEvent> offered(original->clone());
  EXPECT_EQ(offered->getLegInfo().get(), original->getLegInfo().get());
  // The clone must keep the shared leg information alive by itself once the original has gone.
  original.reset();
  std::string dnis;
  EXPECT_TRUE(offered->getLegInfo()->getStringParameter("pstn.in.dnis", dnis));
  EXPECT_EQ(dnis, "5551234");
}

// The board thread drops its original while the network-interface task
// drops the clone: the payload they share must be released once.
TEST(PSTNEventClone, BoardPayloadsAreReleasedSafelyFromTwoThreads) {
  // Whether the two releases overlap depends on timing, so one round would prove little; many
  // rounds raise the chance that they meet.
  for (int round = 0; round < 200; ++round) {
    auto offered = std::make_unique<PSTNChannelWithLegInfoEvent>(PSTNEvent::eBOARD_INCOMING_CALL, "B1C1",
                                                                  legInfo("5551234"));
    auto signaling = std::make_unique<PSTNOtherSignalingChannelEvent>(
        "B1C1", new Call::OtherSignalingEvent(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION));
    // The clones are made before the thread starts. Only the releases run side by side, as they do
    // between the board and the task.
    std::unique_ptr<PSTNEvent> offeredCopy(offered->clone());
    std::unique_ptr<PSTNEvent> signalingCopy(signaling->clone());
    std::thread task([&] {
      offeredCopy.reset();
      signalingCopy.reset();
    });
    offered.reset();
    signaling.reset();
    // The thread uses the two clones by reference, so it has to end before they go out of scope in
    // this round.
    task.join();
  }
}

TEST(PSTNBoardChannelImpl, RoutingParameterMustReadTrueOrFalse) {
  struct Case {
    const char* value;   // null: absent
    bool result;
    bool expected;
    bool logged;
  };
  // Case is ignored for true and false. Any other text, the empty one included, is refused with an
  // error, while an absent parameter is refused silently because leaving it out is normal.
  const Case cases[] = {
      {"TRUE", true, true, false}, {"true", true, true, false}, {"false", true, false, false},
      {"False", true, false, false}, {"yes", false, true, true}, {"", false, true, true},
      {nullptr, false, true, false},
  };
  for (const Case& c : cases) {
    const LogCapture logs("quorvel.pstn.BoardChannel", DEBUG);
    ParameterTrie parameters;
    if (c.value != nullptr) parameters.setStringParameter("pstn.out.isdn.earlyConnectMode", c.value);
    const PSTNBoardChannelImpl::MakeCallEvent event(parameters);
    // Starts as true so that a refused parameter can be seen to leave it alone: "yes" returns
    // false and the value stays true, whereas "false" returns true and clears it.
    bool value = true;
    const std::string name = c.value != nullptr ? c.value : "(absent)";
    EXPECT_EQ(event.getBoolParameter("pstn.out.isdn.earlyConnectMode", value), c.result) << name;
    EXPECT_EQ(value, c.expected) << name;
    const std::vector<std::string> errors = logs.messages(ERROR);
    if (c.logged) {
      EXPECT_EQ(errors, std::vector<std::string>{"Call leg info parameter pstn.out.isdn.earlyConnectMode specified in "
                                                 "routing rules must be be equals to \"true\" or \"false\""})
          << name;
    } else {
      EXPECT_TRUE(errors.empty()) << name;
    }
  }
}

// A concrete channel with the least that the abstract base asks for. As it is not a task channel,
// it also serves for the mixed comparison further down.
class NamedChannel : public PSTNChannelImpl {
public:
  using PSTNChannelImpl::PSTNChannelImpl;
  bool availableForOutCall() const override { return false; }
  bool comesBefore(const PSTNChannel&) const override { return false; }
};

TEST(PSTNChannel, DirectionTextsAndPrintedForm) {
  // Value 3 stands for a direction not yet set and prints a question mark; values outside the
  // enumeration print nothing.
  const std::pair<int, const char*> directions[] = {{0, "IN"}, {1, "OUT"}, {2, "BIDIR"}, {3, "?"}, {7, ""}, {-1, ""}};
  for (const auto& [value, name] : directions) {
    EXPECT_STREQ(PSTNChannel::directionString(static_cast<PSTNChannel::Direction>(value)), name) << value;
  }
  EXPECT_EQ(text(NamedChannel()), "(,?)");
  NamedChannel channel("B1C1", PSTNChannel::IN);
  EXPECT_EQ(text(channel), "(B1C1,IN)");
  channel.setName("B2C3");
  channel.setDirection(PSTNChannel::BIDIR);
  EXPECT_STREQ(channel.getDisplayName(), "B2C3");
  EXPECT_EQ(text(channel), "(B2C3,BIDIR)");
  // A board channel given a null name prints "undefined", while the default channel above prints
  // an empty name.
  EXPECT_EQ(text(Testing::TestBoardChannel(nullptr, 0)), "(undefined,?)");
}

TEST(PSTNTaskChannel, ForwardsToItsBoardChannelAndOrdersOnlyTaskChannels) {
  LogCapture logs("quorvel", DEBUG);
  Testing::TestBoardNetIf netIf(Testing::TestBoardNetIf::configuration());
  const auto script = std::make_shared<Testing::BoardScript>();
  const PSTNTaskChannel::BoardChannelPtr first(new Testing::TestBoardChannel("B1C1", 0));
  const PSTNTaskChannel::BoardChannelPtr second(new Testing::TestBoardChannel("B1C2", 1));
  Testing::ScriptedChannel one(netIf, first, script);
  Testing::ScriptedChannel two(netIf, second, script);
  // Set on the task channel and read from the board channel: the direction is kept in one place,
  // so the two cannot differ.
  one.setDirection(PSTNChannel::OUT);
  EXPECT_EQ(first->getDirection(), PSTNChannel::OUT);
  EXPECT_EQ(text(one), "(B1C1,OUT)");
  // The channels differ in their line, 0 and 1, and the lower one comes first. Both directions are
  // tried, as an ordering may not hold both ways.
  EXPECT_TRUE(one.comesBefore(two));
  EXPECT_FALSE(two.comesBefore(one));
  EXPECT_TRUE(logs.failedAssertions().empty());

  // A channel of another class cannot be compared, so the answer is false with a failed assertion
  // in the log, not a crash on a failed cast.
  EXPECT_FALSE(one.comesBefore(NamedChannel("B1C2", PSTNChannel::OUT)));
  EXPECT_EQ(logs.failedAssertions(), std::vector<std::string>{"Assertion failed (pTaskChannel != 0) file=PSTNTaskChannel.cpp"});
}

TEST(PSTNChannelContainer, GroupsKeepTheirOrderAndTheirChannelsTheirHuntingOrder) {
  using BoardPtr = CountedObjPtr<PSTNBoardChannel, ReferenceCount>;
  using Container = PSTNChannelContainer<PSTNBoardChannel>;
  // Lists the channels in the order in which the group walks them, which is its hunting order,
  // with the direction each one prints.
  const auto names = [](const PSTNChannelGroup<PSTNBoardChannel>& group) {
    std::vector<std::string> out;
    group.forEachChannel([&](const BoardPtr& channel) { out.push_back(text(*channel)); });
    return out;
  };
  const Container::GroupPtr linear(
      new PSTNChannelGroupImpl<PSTNBoardChannel, PSTNChannel::AscendingLinearComparator>("linear", PSTNChannel::IN));
  const Container::GroupPtr reverse(
      new PSTNChannelGroupImpl<PSTNBoardChannel, PSTNChannel::ReverseLinearComparator>("reverse", PSTNChannel::OUT));
  for (unsigned line : {1u, 0u, 2u}) {
    const std::string name = "B1C" + std::to_string(line + 1);
    EXPECT_TRUE(linear->addChannel(BoardPtr(new Testing::TestBoardChannel(name.c_str(), line))));
    // Each group gets its own channel objects, because a group gives its channels its direction:
    // the same name prints as IN in one and OUT in the other.
    EXPECT_TRUE(reverse->addChannel(BoardPtr(new Testing::TestBoardChannel(name.c_str(), line))));
  }
  // Level with a channel already there: left out.
  EXPECT_FALSE(linear->addChannel(BoardPtr(new Testing::TestBoardChannel("B9C9", 1))));
  EXPECT_EQ(linear->getNumChannels(), 3u);
  EXPECT_EQ(names(*linear), (std::vector<std::string>{"(B1C1,IN)", "(B1C2,IN)", "(B1C3,IN)"}));
  EXPECT_EQ(names(*reverse), (std::vector<std::string>{"(B1C3,OUT)", "(B1C2,OUT)", "(B1C1,OUT)"}));

  Container container;
  EXPECT_TRUE(container.addGroup(reverse));
  EXPECT_TRUE(container.addGroup(linear));
  // A group is known by its name: a second "linear" is refused although it is a different and
  // still empty object.
  EXPECT_FALSE(container.addGroup(Container::GroupPtr(
      new PSTNChannelGroupImpl<PSTNBoardChannel, PSTNChannel::AscendingLinearComparator>("linear", PSTNChannel::IN))));
  ASSERT_EQ(container.getGroups().size(), 2u);
  // The groups stay in the order of adding, so "reverse" comes first although "linear" would
  // precede it by name.
  EXPECT_EQ(container.getGroups()[0].first, "reverse");
  EXPECT_EQ(container.findGroup("linear").get(), linear.get());
  // An unknown name gives a null pointer, which callers have to check before using the group.
  EXPECT_TRUE(container.findGroup("none").isNull());
}

}  // namespace
}  // namespace Quorvel
