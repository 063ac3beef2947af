// The D-channel trunk of an ISDN board on the simulated boards, its timers
// fired by the test: configuration, the initial delay, the reports, the
// activation requests of a down D-channel and the close.
#include <gtest/gtest.h>

#include <dlgsim/control.h>
#include <dlgsim/farend.h>
#include <dlgsim/gc.h>
#include <dlgsim/srl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/ParameterHashMap>
#include <quorvel-testing/CapturingAppender.h>
#include <quorvel-testing/ManualTimerScheduler.h>

#include "DialogicISDNTrunk.h"

namespace Quorvel::Testing {
namespace {

// Runs during static initialisation, before any test body, so the variable is in the environment
// before the fixture first touches the simulated boards. The last argument 0 means no overwrite: a
// value already set by the caller wins.
const bool kTrunkSimEnvironment = [] {
  setenv("QUORVEL_SIM_CLOCK", "manual", 0);
  return true;
}();

constexpr const char* kTrunkName = ":N_dtiB1:P_ISDN";
using Trunk = DialogicBoardRunnable::ISDNTrunk;

// Passes both values on unchecked, so that invalid ones such as -2 reach configure(), whose
// validation is under test.
TSHandle<ROConfiguration> trunkConfig(int autoActivationSec, int initialDelaySec) {
  auto* config = new ParameterHashMap;
  config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec",
                          autoActivationSec);
  config->setIntParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec", initialDelaySec);
  return TSHandle<ROConfiguration>(config);
}

class DialogicISDNTrunkTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The constant is true whenever it is read; naming it here ties the fixture to the initializer
    // that sets the environment.
    ASSERT_TRUE(kTrunkSimEnvironment);
    qsim::dlg::reset();
    qsim::dlg::Inventory inventory;
    std::string error;
    ASSERT_TRUE(qsim::dlg::parseInventory("board dm3 DM3 SIM\nspan isdn e1 slot=0\n", inventory, error)) << error;
    ASSERT_TRUE(qsim::dlg::configure(inventory));
    ASSERT_EQ(gc_Start(nullptr), 0);
    // Taken after gc_Start, so that called() and lineDev() skip everything the start-up wrote to
    // the journal.
    m_mark = qsim::dlg::journal().lastSequence();
  }
  void TearDown() override {
    // A test may have closed the trunk already, so this also relies on a repeated close()
    // returning true.
    if (m_trunk) EXPECT_TRUE(m_trunk->close());
    m_trunk.reset();
    // With m_trunk gone the loop only drains what is still queued; no event reaches a destroyed
    // trunk.
    pump();
    gc_Stop();
    // Has to stand between gc_Stop and the reset: it asks whether the trunk gave its line back,
    // before the simulation is cleared for the next test.
    EXPECT_EQ(qsim::dlg::counters().linesLeftOpen, 0u);
    qsim::dlg::reset();
  }
  // Leaves one timer pending, the initial delay, and the opening event still queued: the trunk
  // learns that its line is open only at the next pump(). A failed ASSERT leaves this helper only,
  // not the calling test.
  void open(int autoActivationSec = 10, int initialDelaySec = 60, Trunk::BoardFamily family = Trunk::DM3) {
    m_trunk = std::make_shared<Trunk>(kTrunkName, m_timers, 1, family);
    ASSERT_TRUE(m_trunk->configure(trunkConfig(autoActivationSec, initialDelaySec)));
    ASSERT_TRUE(m_trunk->open());
  }
  // Hands the trunk every queued event of its line, as the board loop does.
  void pump() {
    METAEVENT event{};
    // The timeout of 0 makes this a poll: sr_waitevt returns -1 as soon as the queue is empty, so
    // events raised while the trunk handles an earlier one are still picked up.
    while (sr_waitevt(0) != -1 && gc_GetMetaEvent(&event) == 0) {
      // The user attribute is compared as text with the trunk's name. Events with another
      // attribute, or none, are taken off the queue and dropped.
      if (m_trunk && event.usrattr != nullptr && std::string(static_cast<const char*>(event.usrattr)) == kTrunkName)
        EXPECT_TRUE(m_trunk->processISDNTrunkEvent(event));
    }
  }
  // The only pending timer.
  long onlyTimer() const {
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. The -1
    // for an empty map avoids dereferencing begin().
    EXPECT_EQ(m_timers.m_timers.size(), 1u);
    return m_timers.m_timers.empty() ? -1 : m_timers.m_timers.begin()->first;
  }
  // Gives the journal lines of one function since m_mark. It looks at the latest 10000 entries, so
  // a much longer test would lose its first calls.
  std::vector<std::string> called(const std::string& function) const {
    std::vector<std::string> calls;
    for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000))
      if (entry.sequence > m_mark && entry.function == function) calls.push_back(entry.line());
    return calls;
  }
  // Counts messages, not occurrences: a message that holds the text twice adds 1.
  std::size_t logged(LogLevel level, const std::string& part) const {
    std::size_t n = 0;
    for (const std::string& message : m_log.messages(level)) n += message.find(part) != std::string::npos;
    return n;
  }
  // The closing parenthesis is left out of the search text, so a condition matches by its
  // beginning.
  std::size_t asserted(const std::string& condition) const { return logged(ERROR, "Assertion failed (" + condition); }
  // Counts debug log lines rather than journal entries, which is why m_log has to capture at
  // DEBUG.
  std::size_t stateReads() const { return logged(DEBUG, "gc_GetLineDevState("); }
  // The trunk's line device, as the board opened it.
  long lineDev() const {
    // Returns the device of the first gc_OpenEx after m_mark, for injecting events on that line.
    // Without one the test is marked failed and 0 is returned.
    const std::vector<qsim::JournalEntry> entries = qsim::dlg::journal().latest(10000);
    for (const qsim::JournalEntry& entry : entries)
      if (entry.sequence > m_mark && entry.function == "gc_OpenEx") return std::stol(entry.field("linedev"));
    ADD_FAILURE() << "no gc_OpenEx";
    return 0;
  }

  LogCapture m_log{"quorvel", DEBUG};
  LogCapture m_admin{"quorvel.admin", INFO};
  // Declared before m_trunk and therefore destroyed after it, since the trunk is handed this
  // scheduler.
  ManualTimerScheduler m_timers;
  std::shared_ptr<Trunk> m_trunk;
  std::uint64_t m_mark = 0;
};

TEST_F(DialogicISDNTrunkTest, ConfigurationOfTheActivationPeriodAndTheInitialDelay) {
  const std::string periodKey = "quorvel.pstn.dialogic.isdn.dChannelMonitoring.autoActivationTimeoutSec";
  const std::string delayKey = "quorvel.pstn.dialogic.isdn.dChannelMonitoring.initialDelaySec";
  // The board family outranks the value: -2 is an error on DM3 but accepted as disabled on
  // Springware. The period allows -1 for disabled, the delay does not, and 0 is valid for both.
  const struct {
    Trunk::BoardFamily family;
    int period;
    int delay;
    bool result;
    LogLevel level;
    std::string text;
  } cases[] = {
      {Trunk::DM3, -2, 60, false, ERROR,
       "Parameter " + periodKey + " is set to an invalid value (-2). Valid value are -1 (for disabled) and any value "
                                  "equal or greater than 0."},
      {Trunk::SPRINGWARE, -2, 60, true, DEBUG, "ISDN D-channel auto activation timeout is disabled on Springware board."},
      {Trunk::DM3, -1, 60, true, DEBUG, "ISDN D-channel auto activation timeout is disabled"},
      {Trunk::DM3, 0, 0, true, DEBUG, "ISDN D-channel auto activation timeout is set to 0 sec."},
      {Trunk::DM3, 10, -1, false, ERROR,
       "Parameter " + delayKey + " is set to an invalid value (-1). Valid value are any value equal or greater than 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this, messages of earlier cases would count towards the single one looked for below;
    // the text of the -1 case is also the beginning of the Springware message.
    m_log.clear();
    Trunk trunk(kTrunkName, m_timers, 1, c.family);
    EXPECT_EQ(trunk.configure(trunkConfig(c.period, c.delay)), c.result);
    EXPECT_EQ(logged(c.level, c.text), 1u);
  }
}

TEST_F(DialogicISDNTrunkTest, ADownDChannelIsAskedUpEveryPeriodUntilItIsUp) {
  open();
  EXPECT_EQ(called("gc_OpenEx").size(), 1u);
  const long initial = onlyTimer();
  EXPECT_EQ(m_timers.m_delays.at(initial), ACE_Time_Value(60));
  pump();
  // Before the initial delay a status is not looked at.
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false, -1, true));
  // The trunk takes the down status but does not read the line state, so no warning appears until
  // the delay ends.
  pump();
  EXPECT_EQ(stateReads(), 0u);
  // The end of the delay reads the state for the first time, finds the channel down, warns and
  // replaces the initial timer with the 10 second activation timer.
  ASSERT_TRUE(m_timers.fire(initial));
  EXPECT_EQ(logged(WARN, "ISDN D-channel down on board 1"), 1u);
  const long activation = onlyTimer();
  EXPECT_EQ(m_timers.m_delays.at(activation), ACE_Time_Value(10));
  // Held down by the far end, the request leaves it down.
  const auto period = m_timers.take(activation);
  ASSERT_TRUE(period.m_pProcessor->processTimeout(ACE_Time_Value::zero, period.m_pData));
  // Stops the test before the index below could reach into an empty vector.
  ASSERT_EQ(called("gc_Extension").size(), 1u);
  EXPECT_NE(called("gc_Extension")[0].find("state=up"), std::string::npos);
  // A second down keeps the one timer.
  ASSERT_TRUE(qsim::dlg::injectGcEvent(lineDev(), GCEV_D_CHAN_STATUS, 0));
  pump();
  EXPECT_EQ(logged(WARN, "ISDN D-channel down on board 1"), 2u);
  // take() removed the timer from the scheduler only; the trunk still holds its ID. The second
  // down therefore trips the trunk's own check and schedules nothing, which leaves the map empty.
  EXPECT_EQ(asserted("!m_lDChannelActivationTimerID.valid()"), 1u);
  EXPECT_TRUE(m_timers.m_timers.empty());
  EXPECT_TRUE(m_admin.messages(INFO).empty());
  // The far end lets go: the next request brings it up.
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false, -1, false));
  pump();
  // The same expiry is delivered again, as a periodic timer would do. This time the request
  // succeeds, and the pump below brings the up status to the trunk.
  ASSERT_TRUE(period.m_pProcessor->processTimeout(ACE_Time_Value::zero, period.m_pData));
  pump();
  EXPECT_EQ(m_admin.messages(INFO), std::vector<std::string>{"ISDN D-channel up on board 1"});
  // The activation timer is gone: the next down schedules a new one.
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false, -1, true));
  pump();
  // One warning from the end of the delay, one from the injected event and one from this down make
  // 3; letting go of the channel added none.
  EXPECT_EQ(logged(WARN, "ISDN D-channel down on board 1"), 3u);
  // Still 1: the up status cleared the trunk's timer ID, so the last down passed the check.
  EXPECT_EQ(asserted("!m_lDChannelActivationTimerID.valid()"), 1u);
  EXPECT_EQ(m_timers.m_timers.size(), 1u);
}

TEST_F(DialogicISDNTrunkTest, ARefusedActivationIsWarnedAndRetried) {
  open(10, 60);
  pump();
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false, -1, true));
  pump();
  ASSERT_TRUE(m_timers.fire(onlyTimer()));
  // Set after the line is open and the channel known to be down, so that the refusal hits the
  // activation request.
  qsim::dlg::fail("gc_Extension", {.error = EGC_ILLSTATE});
  const auto period = m_timers.take(onlyTimer());
  // The expiry is still reported as handled. The refusal shows in the log alone, as one warning
  // and one failed assertion.
  ASSERT_TRUE(period.m_pProcessor->processTimeout(ACE_Time_Value::zero, period.m_pData));
  EXPECT_EQ(logged(WARN, "gc_Extension failed on ISDN trunk :N_dtiB1:P_ISDN"), 1u);
  EXPECT_EQ(asserted("m_isdnTrunk.setDChannelState(DATA_LINK_UP)"), 1u);
}

TEST_F(DialogicISDNTrunkTest, AnUpDChannelIsNotReportedAtTheEndOfTheDelay) {
  open(-1, 60);
  pump();
  ASSERT_TRUE(m_timers.fire(onlyTimer()));
  // The state is read although the period is -1: disabling the activation does not disable the
  // monitoring.
  EXPECT_EQ(stateReads(), 1u);
  EXPECT_TRUE(m_admin.messages(INFO).empty());
  EXPECT_EQ(logged(WARN, "D-channel"), 0u);
  // Down and up again: both told; without a period nothing is asked.
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false));
  pump();
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", true));
  pump();
  EXPECT_EQ(logged(WARN, "ISDN D-channel down on board 1"), 1u);
  EXPECT_EQ(m_admin.messages(INFO), std::vector<std::string>{"ISDN D-channel up on board 1"});
  EXPECT_TRUE(m_timers.m_timers.empty());
  EXPECT_TRUE(called("gc_Extension").empty());
}

TEST_F(DialogicISDNTrunkTest, ALineOpenedAfterTheInitialDelayIsMonitoredFromThen) {
  // Down from the start, so that only the opening comes to the line.
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false, -1, true));
  open(10, 0);
  // A delay of 0 still goes through the scheduler. Fired before any pump(), it finds the opening
  // event unhandled, so the trunk warns and reads no state.
  ASSERT_TRUE(m_timers.fire(onlyTimer()));
  EXPECT_EQ(logged(WARN, "Board :N_dtiB1:P_ISDN was not opened with success. Cannot monitor D-channel."), 1u);
  EXPECT_EQ(stateReads(), 0u);
  // Handling the opening event now makes up for the missed check: one state read, one warning, and
  // the activation timer.
  pump();
  EXPECT_EQ(stateReads(), 1u);
  EXPECT_EQ(logged(WARN, "ISDN D-channel down on board 1"), 1u);
  EXPECT_EQ(m_timers.m_timers.size(), 1u) << "the activation timer";
}

TEST_F(DialogicISDNTrunkTest, CloseCancelsTheTimersAndALateExpiryDoesNothing) {
  open(0, 60);
  pump();
  ASSERT_TRUE(qsim::dlg::dChannel("dtiB1", false, -1, true));
  // No pump() comes first, so the down is found by the state read at the end of the delay, not
  // through the queued status event.
  ASSERT_TRUE(m_timers.fire(onlyTimer()));
  // A period of 0 is a single request; its expiry comes after the close.
  const auto late = m_timers.take(onlyTimer());
  ASSERT_TRUE(m_trunk->close());
  EXPECT_EQ(called("gc_Close").size(), 1u);
  // m_trunk still holds the object, so the processor exists; the closed trunk answers true and
  // sends no request.
  ASSERT_TRUE(late.m_pProcessor->processTimeout(ACE_Time_Value::zero, late.m_pData));
  EXPECT_TRUE(called("gc_Extension").empty());
  EXPECT_TRUE(m_timers.m_timers.empty());
  EXPECT_TRUE(m_trunk->close()) << "nothing left to close";
  EXPECT_EQ(called("gc_Close").size(), 1u);
}

}  // namespace
}  // namespace Quorvel::Testing
