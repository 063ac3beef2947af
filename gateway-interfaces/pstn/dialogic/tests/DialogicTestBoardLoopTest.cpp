// The channel tests' board loop: each board event reaches the handler once,
// in order, wrapped for its channel, with the message's elements only where
// an ISDN channel's call message carried some.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DialogicLineTest.h"
#include "DialogicTestBoardLoop.h"

namespace Quorvel {
namespace {

using Testing::DialogicTestBoardLoop;

class BoardLoopTest : public Testing::DialogicLineTest {};

// Each case injects the same event type and varies the channel's registration, the call reference
// and the elements. Only the first, with all three in place, may yield the event class that
// carries elements.
TEST_F(BoardLoopTest, EventsAreWrappedForTheLineChannelWithElementsOnlyFromAnIsdnCallMessage) {
  // The first byte is the identifier that the last expectation reads back as 0x1e.
  const std::vector<std::uint8_t> progressIndicator = {0x1e, 0x02, 0x81, 0x88};
  const struct {
    const char* what;
    bool isdnChannel;
    bool onCall;
    std::vector<std::uint8_t> ies;
    bool withElements;
  } cases[] = {
      {"an ISDN channel's call message with elements", true, true, progressIndicator, true},
      {"the same message on a channel that is not ISDN", false, true, progressIndicator, false},
      {"an ISDN channel's call message without elements", true, true, {}, false},
      {"an ISDN channel's line event", true, false, progressIndicator, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DialogicTestBoardLoop loop;
    if (c.isdnChannel) loop.addIsdnChannel(kChannelName);
    // A zero call reference makes it a line event: the elements are injected all the same, yet
    // none may come out.
    const long crn = c.onCall ? 0x1234 : 0;
    ASSERT_TRUE(qsim::dlg::injectGcEvent(m_line, GCEV_PROGRESSING, crn, c.ies));
    const std::unique_ptr<DialogicBoardSpecificEvent> event = loop.next();
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->getChannelName(), kChannelName);
    EXPECT_EQ(event->getDialogicEvtType(), GCEV_PROGRESSING);
    EXPECT_EQ(event->getMetaEvent().crn, crn);
    // The dynamic type is the only sign of which wrapper the loop chose, hence the cast rather
    // than a look at an element list.
    const auto* withElements = dynamic_cast<const DialogicBoardSpecificEventWithIE*>(event.get());
    ASSERT_EQ(withElements != nullptr, c.withElements);
    if (withElements == nullptr) continue;
    const PSTNISDNInformationElementList& elements = withElements->getISDNInformationElements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0]->getID(), 0x1e);
  }
}

TEST_F(BoardLoopTest, TheHandlerGetsEveryQueuedEventOnceInOrderAndTheLoopWaitsForTheNext) {
  DialogicTestBoardLoop loop;
  loop.addIsdnChannel(kChannelName);
  std::vector<long> handed;
  const DialogicTestBoardLoop::Handler record = [&](const DialogicBoardSpecificEvent& event) {
    handed.push_back(event.getDialogicEvtType());
  };
  EXPECT_EQ(loop.runQueued(record), 0u);
  // The zero bound matters here, as the default would hold the test for up to 30 seconds on an
  // empty queue.
  EXPECT_FALSE(loop.runOne(record, std::chrono::milliseconds(0)));

  CRN crn = 0;
  // The call is asynchronous and no event is taken until the far end has answered, so three events
  // are queued by then.
  ASSERT_EQ(gc_MakeCall(m_line, &crn, "5551234", nullptr, 0, EV_ASYNC), 0);
  ASSERT_TRUE(farEnd().alert());
  ASSERT_TRUE(farEnd().progress(8));
  ASSERT_TRUE(farEnd().answer());
  EXPECT_TRUE(loop.runOne(record));
  // runOne took the alerting event and left the rest, so draining hands on two, and the shared
  // record shows all three in order.
  EXPECT_EQ(loop.runQueued(record), 2u);
  EXPECT_EQ(handed, (std::vector<long>{GCEV_ALERTING, GCEV_PROGRESSING, GCEV_CONNECTED}));
  endCall(crn);
}

}  // namespace
}  // namespace Quorvel
