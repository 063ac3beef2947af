// The media events: their texts, their copies and their memory accounts.
#include <quorvel/CPAFailureNotificationEvent>
#include <quorvel/CPASuccessNotificationEvent>
#include <quorvel/CTBusPeerData>
#include <quorvel/IsdnConnectionFailureType>
#include <quorvel/MediaCallDataEventImpl>
#include <quorvel/ToneDetectedEvent>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "quorvel-testing/AccountingTest.h"

using namespace Quorvel;
using namespace MediaTesting;

namespace {

// Builds media events of several classes and checks what they write, report, copy and book in the
// memory accounts. A table of factories drives two of the tests: each row makes a fresh event and
// holds the expected text, type and direction, with a clone check bound to its concrete class. The
// remaining tests build what they need themselves: names for values off the list, copies read
// after their sources are gone, and account balances around the life of one event. The accounting
// test needs its own fixture, since balances mean something only where accounting is on.
std::string textOf(const OutputStreamable& event) {
  std::ostringstream os;
  event.write(os);
  return os.str();
}

// Carries two values that can be lost separately in a copy: the general failure, read back with
// getValue(), and the ISDN cause, reached through getImpl().
ConnectionFailureType isdnBusy() {
  return ConnectionFailureType(BUSY_CONN_FAILURE,
                               new PSTN::ISDN::IsdnConnectionFailureType(PSTN::ISDN::Q931_CAUSE_NO_DEST_ROUTE));
}

// Whether a copy made through Cloneable is of the same class as the source.
template <class Event>
bool clonesAsItself(const MediaEvent& event) {
  // The cast makes the call go through the Cloneable interface, so the result is known only as a
  // Cloneable and its real class has to be found at run time.
  const std::unique_ptr<Cloneable> copy(static_cast<const Cloneable&>(event).clone());
  // A copy cut down to a base class fails the first cast. The second cast must come before the
  // text comparison, because && then keeps a null pointer from being dereferenced there.
  return dynamic_cast<Event*>(copy.get()) != nullptr && dynamic_cast<MediaEvent*>(copy.get()) != nullptr &&
         textOf(*dynamic_cast<MediaEvent*>(copy.get())) == textOf(event);
}

struct EventCase {
  const char* name;
  // Returns a new event that the caller owns. The lambdas in the table return pointers to
  // differing derived classes; std::function converts these to MediaEvent*, which a plain function
  // pointer would not accept.
  std::function<MediaEvent*()> make;
  const char* text;
  MediaEvent::Type type;
  MediaEndpoint::Direction direction;
  // Keeps the concrete class of the row, which is no longer visible once the event is held as a
  // MediaEvent.
  bool (*clonesAsItself)(const MediaEvent&);
};

const EventCase s_eventCases[] = {
    {"MediaEventImpl", [] { return new MediaEventImpl(MediaEvent::eKILL); }, "eKILL", MediaEvent::eKILL,
     MediaEndpoint::UNDEF_DIRECTION, clonesAsItself<MediaEventImpl>},
    {"MediaEventWithDirImpl", [] { return new MediaEventWithDirImpl(MediaEvent::eSTOP, MediaEndpoint::RXTX_DIRECTION); },
     "eSTOP dir=RXTX_DIRECTION", MediaEvent::eSTOP, MediaEndpoint::RXTX_DIRECTION,
     clonesAsItself<MediaEventWithDirImpl>},
    {"MediaCallDataEventImpl",
     [] { return new MediaCallDataEventImpl(MediaEvent::eSTART_ENDPOINT, MediaEndpoint::TX_DIRECTION, sendReceiveCall(2)); },
     "eSTART_ENDPOINT dir=TX_DIRECTION", MediaEvent::eSTART_ENDPOINT, MediaEndpoint::TX_DIRECTION,
     clonesAsItself<MediaCallDataEventImpl>},
    {"MediaNotificationEvent", [] { return new MediaNotificationEvent; }, "eNOTIFICATION dir=UNDEF_DIRECTION ???",
     MediaEvent::eNOTIFICATION, MediaEndpoint::UNDEF_DIRECTION, clonesAsItself<MediaNotificationEvent>},
    {"ToneDetectedEvent", [] { return new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, 5, 2); },
     "eNOTIFICATION dir=RX_DIRECTION ???,toneid=5,toneevtid=2", MediaEvent::eNOTIFICATION,
     MediaEndpoint::RX_DIRECTION, clonesAsItself<ToneDetectedEvent>},
    {"CPASuccessNotificationEvent", [] { return new CPASuccessNotificationEvent(Call::PAMD_CONNECT); },
     "eNOTIFICATION dir=RX_DIRECTION eCPA_RESULT_SUCCESS 4", MediaEvent::eNOTIFICATION, MediaEndpoint::RX_DIRECTION,
     clonesAsItself<CPASuccessNotificationEvent>},
    {"CPAFailureNotificationEvent", [] { return new CPAFailureNotificationEvent(isdnBusy()); },
     "eNOTIFICATION dir=RX_DIRECTION eCPA_RESULT_FAILURE 1", MediaEvent::eNOTIFICATION, MediaEndpoint::RX_DIRECTION,
     clonesAsItself<CPAFailureNotificationEvent>},
};

}  // namespace

TEST(MediaEvent, EachClassWritesItsTypeDirectionAndDetail) {
  for (const EventCase& c : s_eventCases) {
    const std::unique_ptr<MediaEvent> event(c.make());
    // One side is a std::string, so this compares characters and not pointers. The row name is
    // added because a failed EXPECT lets the loop go on.
    EXPECT_EQ(textOf(*event), c.text) << c.name;
    EXPECT_EQ(event->getType(), c.type) << c.name;
    EXPECT_EQ(event->getDirection(), c.direction) << c.name;
  }
}

TEST(MediaEvent, CopiesThroughCloneableAreOfTheSourcesClass) {
  for (const EventCase& c : s_eventCases) {
    const std::unique_ptr<MediaEvent> event(c.make());
    EXPECT_TRUE(c.clonesAsItself(*event)) << c.name;
  }
}

TEST(MediaEvent, TypesOffTheListAndUnnamedNotificationsAreQuestionMarks) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {MediaEvent::getTypeString(MediaEvent::eGET_CAPACITY), "eGET_CAPACITY"},
      {MediaEvent::getTypeString(MediaEvent::eUNDEF), "eUNDEF"},
      {MediaEvent::getTypeString(static_cast<MediaEvent::Type>(20)), "???"},
      {MediaEvent::getTypeString(static_cast<MediaEvent::Type>(-1)), "???"},
      {MediaNotificationEvent::getNotificationTypeString(MediaNotificationEvent::eCPA_RESULT_FAILURE),
       "eCPA_RESULT_FAILURE"},
      {MediaNotificationEvent::getNotificationTypeString(MediaNotificationEvent::eTONE_DETECTED_NOTIFICATION), "???"},
      {MediaNotificationEvent::getNotificationTypeString(MediaNotificationEvent::eUNDEF_NOTIFICATION), "???"},
  };
  // Both sides are C strings, so EXPECT_EQ would compare their addresses.
  for (const auto& c : cases) EXPECT_STREQ(c.text, c.expected);
}

TEST(MediaEvent, CopiesOutliveTheirSourceAndWhatItCarried) {
  auto callData = std::make_unique<MediaCallData>(sendReceiveCall(2));
  // Slot 9 sits on the receive side of endpoint 1 only, so finding it later shows that the nested
  // peer data came along with the call table.
  callData->m_vEptData[1].setPeerData(MediaEndpoint::RX_DIRECTION, new CTBusPeerData(9));
  auto dataEvent = std::make_unique<MediaCallDataEventImpl>(MediaEvent::eSTART_ENDPOINT, MediaEndpoint::TX_DIRECTION,
                                                            *callData);
  auto failure = std::make_unique<CPAFailureNotificationEvent>(isdnBusy());
  const std::unique_ptr<MediaEvent> dataCopy(dataEvent->clone());
  const std::unique_ptr<MediaEvent> failureCopy(failure->clone());
  // The sources must be gone before the copies are read; a copy that merely pointed into them
  // would otherwise still pass.
  callData.reset();
  dataEvent.reset();
  failure.reset();

  const auto& copiedCall = dynamic_cast<const MediaCallDataEventImpl&>(*dataCopy).getMediaCallData();
  // Stops the test here on a wrong size, since entry 1 is indexed next.
  ASSERT_EQ(copiedCall.m_vEptData.size(), 2u);
  const auto* peerData = dynamic_cast<const CTBusPeerData*>(copiedCall.m_vEptData[1].m_pRxPeerData.get());
  ASSERT_NE(peerData, nullptr);
  EXPECT_EQ(peerData->getTimeslot(), 9u);

  // Held in a local so that the object asked for getImpl() stays in scope while the cause is
  // examined.
  const ConnectionFailureType result = dynamic_cast<const CPAFailureNotificationEvent&>(*failureCopy).getResult();
  EXPECT_EQ(result.getValue(), BUSY_CONN_FAILURE);
  const auto* cause = dynamic_cast<const PSTN::ISDN::IsdnConnectionFailureType*>(result.getImpl());
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->getValue(), PSTN::ISDN::Q931_CAUSE_NO_DEST_ROUTE);
}

// Runs in the test process that has memory accounting on.
using MediaEventAccounting = Quorvel::Testing::AccountingTest;

TEST_F(MediaEventAccounting, NotificationsBookUnderTheirOwnClassNames) {
  const struct {
    // The account looked up is named after the class, so an event booked under its base class
    // would leave this balance unchanged and fail.
    const char* account;
    std::function<MediaEvent*()> make;
    std::size_t size;
  } cases[] = {
      {"MediaNotificationEvent", [] { return new MediaNotificationEvent; }, sizeof(MediaNotificationEvent)},
      {"ToneDetectedEvent", [] { return new ToneDetectedEvent(MediaEndpoint::RX_DIRECTION, 1, 1); },
       sizeof(ToneDetectedEvent)},
      {"CPASuccessNotificationEvent", [] { return new CPASuccessNotificationEvent(Call::CAD_CONNECT); },
       sizeof(CPASuccessNotificationEvent)},
      {"CPAFailureNotificationEvent", [] { return new CPAFailureNotificationEvent(ConnectionFailureType()); },
       sizeof(CPAFailureNotificationEvent)},
  };
  for (const auto& c : cases) {
    // Only the difference counts, so whatever the account already holds does not matter.
    const int32_t before = balance(c.account);
    std::unique_ptr<MediaEvent> event(c.make());
    EXPECT_EQ(balance(c.account), before + static_cast<int32_t>(c.size)) << c.account;
    // Deletes through a MediaEvent pointer, and the full size of the derived class must still be
    // given back. The reset has to come before the last balance is read.
    event.reset();
    EXPECT_EQ(balance(c.account), before) << c.account;
  }
}
