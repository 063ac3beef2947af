/*
 * Puts up a simulated board with one open ISDN line before a test and checks afterwards that
 * nothing was left behind. SetUp resets the simulator, configures it, starts GlobalCall and opens
 * the line, taking both opening events so that a test's first event is its own. TearDown undoes
 * this in reverse.
 */
#include "DialogicLineTest.h"

#include <cstdlib>
#include <string>

#include "DialogicTestBoardLoop.h"

namespace Quorvel::Testing {

namespace {

// Before the simulation exists: time moves only when a test moves it.
const bool kLineTestManualClock = [] {
  // The last argument 0 keeps a value already set in the environment.
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

}  // namespace

void DialogicLineTest::SetUp() {
  ASSERT_TRUE(kLineTestManualClock);
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  const std::string family = isHmpBuild() ? "dm3 DM3" : "springware Springware";
  ASSERT_TRUE(qsim::dlg::parseInventory("board " + family + " SIM-ISDN\nspan isdn e1 slot=0\n", inventory, error))
      << error;
  ASSERT_TRUE(qsim::dlg::configure(inventory));
  ASSERT_EQ(gc_Start(nullptr), 0);
  ASSERT_EQ(gc_OpenEx(&m_line, ":N_dtiB1T1:P_ISDN", EV_ASYNC, const_cast<char*>(kChannelName)), 0);
  EXPECT_EQ(nextEventType(), GCEV_OPENEX);
  EXPECT_EQ(nextEventType(), GCEV_UNBLOCKED);
  ASSERT_TRUE(farEnd().policy("manual"));
}

void DialogicLineTest::TearDown() {
  EXPECT_EQ(gc_Close(m_line), 0);
  gc_Stop();
  qsim::dlg::reset();
  // Counted after the reset, so only what outlives it fails the test.
  EXPECT_EQ(qsim::dlg::counters().handles, 0u);
  EXPECT_EQ(qsim::dlg::counters().blocks, 0u) << "a board software block left behind";
}

// A failed ASSERT returns only from this function, so callers must check HasFatalFailure() before
// they use the line.
void openIsdnLineWithVoiceBoard(LINEDEV& line) {
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  ASSERT_TRUE(qsim::dlg::parseInventory("board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice boards=1 slot=100\n",
                                        inventory, error))
      << error;
  ASSERT_TRUE(qsim::dlg::configure(inventory));
  ASSERT_EQ(gc_Start(nullptr), 0);
  ASSERT_EQ(gc_OpenEx(&line, ":N_dtiB1T1:P_ISDN", EV_ASYNC, const_cast<char*>("B1-T1")), 0);
  DialogicTestBoardLoop loop;
  ASSERT_NE(loop.next(), nullptr);   // GCEV_OPENEX
  ASSERT_NE(loop.next(), nullptr);   // GCEV_UNBLOCKED
}

long DialogicLineTest::nextEventType() {
  METAEVENT event{};
  EXPECT_EQ(sr_waitevt(30000), 0) << "no event";
  EXPECT_EQ(gc_GetMetaEvent(&event), 0);
  return event.evttype;
}

void DialogicLineTest::endCall(CRN crn) {
  EXPECT_EQ(gc_DropCall(crn, 16, EV_SYNC), 0);
  EXPECT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
  // A zero timeout only polls, so the loop ends once the queue is empty.
  while (sr_waitevt(0) == 0) {
    METAEVENT event{};
    gc_GetMetaEvent(&event);
  }
}

}  // namespace Quorvel::Testing
