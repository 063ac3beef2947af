/*
 * Pins down what the events sent to the call engine promise: the text name of each type, an
 * optional destination, and clones that stay valid once their source is gone. The fixture supplies
 * proxy data that point into its own container, so no engine or task has to run. The cloning tests
 * build an event, copy it, and then read type, destination and payload from the copy. Where an
 * event owns its payload, the source is changed or deleted first, so that a shared pointer would
 * show up.
 */
#include "GWCallEngineEvent.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvel/CallLegInfoImpl>
#include <quorvel/TaskObjectContainer>
#include <quorvel/TimeoutData>

#include "CallSMInterface.h"
#include "quorvel-testing/CapturingAppender.h"

using namespace Quorvel;
using namespace Quorvel::GW;
using Quorvel::Testing::LogCapture;

namespace {

// The proxy data of a proxy whose calls land in this test's container.
class CallEngineEventTest : public ::testing::Test {
protected:
  // The last argument is the active flag, which proxyActive() reads back, so these data describe
  // an active proxy. The tests tell destinations apart by id alone, as the container is the same
  // for each.
  CallSMProxyData proxyData(unsigned id) { return CallSMProxyData(&m_container, id, true); }

  static std::string dnis(const CallLegInfo* leg) {
    std::string value;
    return leg != nullptr && leg->getStringParameter("pstn.in.dnis", value) ? value : "<none>";
  }

  TaskObjectVector<CallSMInterface> m_container;
};

}  // namespace

TEST(CallEngineEventType, NamesFromZeroTo22) {
  // The position in the array is the expected numeric value: names[3] is "INVITE" and names[22] is
  // "outCONNECTION_FAILED". A type inserted in the middle of the enumeration shifts the later ones
  // and needs its name at the same place here.
  const char* const names[] = {"UNDEF",
                               "TIMEOUT",
                               "STOP",
                               "INVITE",
                               "TRANSFER",
                               "HUNGUP",
                               "TRANSFER_LEG_A_HUNGUP",
                               "MEDIA_AVAILABLE",
                               "RECEIVED_INFO_MSG",
                               "OTHER_SIGNALING_EVENT",
                               "ceHANGUP",
                               "cePROXY_DISABLED",
                               "ceTRANSFER_ACCEPTED",
                               "ceTRANSFER_SUCCESS",
                               "ceTRANSFER_FAILURE",
                               "reGET_ROUTING_RESULT_SUCCESS",
                               "reGET_ROUTING_RESULT_FAILURE",
                               "outREDIRECTION_REQUESTED",
                               "outPROCEEDING",
                               "outINVITE_ACCEPTED",
                               "outINVITE_REJECTED",
                               "outCONNECTED",
                               "outCONNECTION_FAILED"};
  for (int value = 0; value <= 22; ++value) {
    const auto type = static_cast<CallEngineEvent::EventType>(value);
    EXPECT_STREQ(CallEngineEvent::getTypeString(type), names[value]);
    EXPECT_STREQ(EventImpl(type).getTypeString(), names[value]);
  }
  // 23 is the first value past the last name; -1 and 1000 lie further out on either side. Each
  // must give the fallback text and not index outside the names.
  for (int value : {23, -1, 1000}) {
    EXPECT_STREQ(CallEngineEvent::getTypeString(static_cast<CallEngineEvent::EventType>(value)), "???") << value;
  }
}

TEST(CallEngineEventType, PlainEventIsUndefinedAndCannotBeCloned) {
  // Has to exist before clone() is called, because the failed assertion is read back from the log.
  LogCapture capture("quorvel.gw");
  const CallEngineEvent event;
  EXPECT_EQ(event.getType(), CallEngineEvent::UNDEF);
  EXPECT_EQ(event.clone(), nullptr);
  EXPECT_EQ(capture.failedAssertions(),
            std::vector<std::string>{"Assertion failed (Not implemented : CallEngineEvent::clone) file=GWCallEngineEvent.cpp"});
}

TEST_F(CallEngineEventTest, DestinationIsOptionalAndSurvivesCloning) {
  const EventImpl stop(CallEngineEvent::STOP);
  EXPECT_FALSE(stop.getProxyData().valid());

  const EventImpl hungUp(CallEngineEvent::HUNGUP, proxyData(7));
  // clone() hands its result to the caller, so each clone goes straight into a unique_ptr.
  std::unique_ptr<EventImpl> copy(hungUp.clone());
  EXPECT_EQ(copy->getType(), CallEngineEvent::HUNGUP);
  ASSERT_TRUE(copy->getProxyData().valid());
  const CallSMProxyData destination = copy->getProxyData().getValue();
  EXPECT_EQ(destination, proxyData(7));
  EXPECT_TRUE(destination.proxyActive());

  const ProxyDisabledEvent disabled(CallSMProxyData(&m_container, 3, false));
  std::unique_ptr<CallEngineEvent> disabledCopy(disabled.clone());
  EXPECT_EQ(disabledCopy->getType(), CallEngineEvent::cePROXY_DISABLED);
  const auto* asDisabled = dynamic_cast<const ProxyDisabledEvent*>(disabledCopy.get());
  ASSERT_NE(asDisabled, nullptr);
  // The copy was built with the flag false and proxyData(3) has it true, yet they compare equal:
  // equality leaves the active flag out. That is why the flag gets a check of its own on the next
  // line.
  EXPECT_EQ(asDisabled->getProxyData().getValue(), proxyData(3));
  EXPECT_FALSE(asDisabled->getProxyData().getValue().proxyActive());

  // The source is a temporary that dies at the end of this statement, so what follows reads a
  // clone without its source.
  std::unique_ptr<CallEngineEvent> legAHungUp(TransferLegAHungupCallEngineEvent().clone());
  EXPECT_EQ(legAHungUp->getType(), CallEngineEvent::TRANSFER_LEG_A_HUNGUP);
  // A null cast result shows that this event type has no place for a destination at all, unlike an
  // event whose destination is merely not valid.
  EXPECT_EQ(dynamic_cast<ProxyDataCallEngineEvent*>(legAHungUp.get()), nullptr);
}

TEST_F(CallEngineEventTest, LegInfoEventsOwnTheirLegInformation) {
  CallLegInfoImpl leg;
  leg.setStringParameter("pstn.in.dnis", "100");
  // Lives on the heap so that it can be deleted while its copies are still in use.
  auto* first = new LegInfoEvent(CallEngineEvent::INVITE, proxyData(1), leg);
  // Changes the caller's leg after the event was built. The event still answers "100", which
  // proves that it copied the leg and kept no reference to it.
  leg.setStringParameter("pstn.in.dnis", "200");
  EXPECT_EQ(dnis(first->getLegInfo()), "100");

  const LegInfoEvent copy(*first);
  std::unique_ptr<LegInfoEvent> clone(first->clone());
  // The addresses are compared while the source is alive. Copy constructor and clone() must both
  // duplicate the leg; sharing it would leave the copies with a dangling pointer after the delete
  // below.
  EXPECT_NE(copy.getLegInfo(), first->getLegInfo());
  EXPECT_NE(clone->getLegInfo(), first->getLegInfo());
  delete first;
  EXPECT_EQ(dnis(copy.getLegInfo()), "100");
  EXPECT_EQ(dnis(clone->getLegInfo()), "100");
  EXPECT_EQ(clone->getType(), CallEngineEvent::INVITE);
  EXPECT_EQ(clone->getProxyData().getValue(), proxyData(1));
}

TEST_F(CallEngineEventTest, RoutedLegInfoEventCloneHasItsOwnLeg) {
  CallLegInfoImpl leg;
  leg.setStringParameter("pstn.in.dnis", "300");
  // The true ends up as the recording mark, which the clone must carry along with the leg.
  auto* event = new RoutedLegInfoEvent(CallEngineEvent::INVITE, proxyData(2), RoutedLegInfo(leg, {}, true));
  std::unique_ptr<RoutedLegInfoEvent> clone(event->clone());
  EXPECT_NE(clone->getRoutedLegInfo().getCallLegInfo().get(), event->getRoutedLegInfo().getCallLegInfo().get());
  delete event;
  EXPECT_EQ(dnis(clone->getRoutedLegInfo().getCallLegInfo().get()), "300");
  EXPECT_TRUE(clone->getRoutedLegInfo().isRecordingLeg());
  EXPECT_EQ(clone->getProxyData().getValue(), proxyData(2));
}

TEST_F(CallEngineEventTest, TimeoutCloneKeepsTheTimersData) {
  const TimeoutData state;
  const ACE_Time_Value when(12, 500);
  const TmoutEvent timeout(when, &state, proxyData(4));
  std::unique_ptr<TmoutEvent> clone(timeout.clone());
  EXPECT_EQ(clone->getType(), CallEngineEvent::TIMEOUT);
  // Unlike leg information, the timer's data are not duplicated: the clone holds the same pointer.
  // Whoever arms a timer must therefore keep the data alive as long as some copy of the event may
  // be read.
  EXPECT_EQ(clone->getData(), &state);
  EXPECT_EQ(clone->getTimeValue(), when);
  EXPECT_EQ(clone->getProxyData().getValue(), proxyData(4));
  std::ostringstream text;
  clone->write(text);
  EXPECT_EQ(text.str(), "TIMEOUT");
}
