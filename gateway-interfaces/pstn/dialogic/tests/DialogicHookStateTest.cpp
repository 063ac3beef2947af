// An analog channel goes out of service off hook and back on hook, through
// its signalling voice device on the simulated board.
#include <gtest/gtest.h>

#include <dlgsim/dx.h>

#include <string>
#include <vector>

#include "DialogicChannelLineFixture.h"
#include "DialogicEvent.h"

namespace Quorvel {
namespace {

constexpr int kHookOutOfService = PSTNEvent::eBOARD_CHANNEL_OUT_OF_SERVICE;
constexpr int kHookInService = PSTNEvent::eBOARD_CHANNEL_IN_SERVICE;
constexpr int kHookCmdFailure = PSTNEvent::eBOARD_CMD_FAILURE;

class DialogicHookStateTest : public Testing::DialogicChannelLineTest {
protected:
  void makeAnalogChannel(const char* onHookTimeMs = "0") {
    ParameterHashMap config;
    if (onHookTimeMs != nullptr) config.setIntParameter("quorvel.pstn.onHookTimeMs", std::stoi(onHookTimeMs));
    makeChannel(PSTN::ANALOG_SIGNALING, config);
  }
  // The off-hook wait is over; the voice device's events now reach the channel.
  void endOnHookWait(const ACE_Time_Value& wait = ACE_Time_Value::zero) {
    fireOnlyTimer(wait);
    ASSERT_TRUE(m_channel->holdsSignalingDevice());
    m_loop.routeVoiceDevice(voiceHandle(), kLineName);
  }
  int voiceHandle() const { return static_cast<int>(m_channel->getVoiceDevice()->getHandle()); }
  std::string hook() const { return calledSinceMark("dx_sethook").back().field("hook"); }
};

TEST_F(DialogicHookStateTest, TheLineStaysOnHookTheMinimumTimeWithBoardEventsHeld) {
  const struct {
    const char* what;
    const char* configured;   // null: absent
    ACE_Time_Value wait;
    const char* line;
  } cases[] = {
      {"absent", nullptr, ACE_Time_Value(3), "Waiting 3000ms before going off-hook"},
      {"negative", "-1", ACE_Time_Value(3), "Waiting 3000ms before going off-hook"},
      {"zero", "0", ACE_Time_Value::zero, "Waiting 0ms before going off-hook"},
      {"set", "1500", ACE_Time_Value(1, 500000), "Waiting 1500ms before going off-hook"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeAnalogChannel(c.configured);
    ASSERT_TRUE(openToIdle());
    m_log->clear();
    mark();
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
    EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE");
    EXPECT_EQ(logged(DEBUG, c.line), 1u);
    inject(GCEV_BLOCKED, 0);
    ASSERT_TRUE(runOne());
    EXPECT_EQ(m_channel->getEventQueueSize(), 1u);
    EXPECT_TRUE(m_log->messages(WARN).empty());
    EXPECT_TRUE(calledSinceMark("dx_sethook").empty());
    endOnHookWait(c.wait);
    EXPECT_EQ(state(), "GOING_OUT_OF_SERVICE_SET_OFFHOOK");
    EXPECT_EQ(hook(), "off");
    EXPECT_EQ(apiCalls("dx_sethook(" + std::to_string(voiceHandle()) + ", DX_OFFHOOK, EV_ASYNC)"), 1u);
    dropQueuedEvents();
  }
}

// A call that rings while the line goes off hook is held back, then
// cleared out of service without a word to the PSTN layer.
TEST_F(DialogicHookStateTest, OutOfServiceOffHookAndBackOnHook) {
  makeAnalogChannel("500");
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->waitForCall());
  takeReports();
  ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
  const long crn = farEnd().offer(qsim::dlg::Offer{.detected = false});
  ASSERT_NE(crn, 0);
  ASSERT_TRUE(runOne());   // GCEV_OFFERED, held back
  mark();
  endOnHookWait(ACE_Time_Value(0, 500000));
  while (state() != "OUT_OF_SERVICE" || m_channel->getCRN().valid() || m_channel->getEventQueueSize() != 0)
    ASSERT_TRUE(runOne()) << state();
  EXPECT_EQ(takeReports(), std::vector<int>{kHookOutOfService});
  const auto dropped = calledSinceMark("gc_DropCall");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].field("crn"), std::to_string(crn));
  EXPECT_EQ(dropped[0].field("cause"), "16");
  EXPECT_EQ(calledSinceMark("gc_ReleaseCallEx").size(), 1u);

  mark();
  ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::IN_SERVICE));
  EXPECT_EQ(state(), "GOING_IN_SERVICE");
  EXPECT_EQ(hook(), "on");
  ASSERT_TRUE(runOne());   // TDX_SETHOOK
  EXPECT_EQ(takeReports(), std::vector<int>{kHookInService});
  EXPECT_EQ(state(), "IDLE");
}

TEST_F(DialogicHookStateTest, AHookThatDidNotMoveFailsTheChange) {
  const struct {
    const char* what;
    bool goingOut;
    const char* end;
    const char* error;
  } cases[] = {
      {"still on hook", true, "IDLE", " going out of service state but not off hook. dx_sethook failure?"},
      {"still off hook", false, "OUT_OF_SERVICE", " going in service state but not on hook. dx_sethook failure?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeAnalogChannel();
    ASSERT_TRUE(openToIdle());
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
    endOnHookWait();
    if (!c.goingOut) {
      ASSERT_TRUE(runOne());
      ASSERT_EQ(state(), "OUT_OF_SERVICE");
      ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::IN_SERVICE));
    }
    takeReports();
    m_log->clear();
    // Moved back before the confirmation is read.
    ASSERT_EQ(dx_sethook(voiceHandle(), c.goingOut ? DX_ONHOOK : DX_OFFHOOK, 0), 0);
    ASSERT_TRUE(runOne());   // TDX_SETHOOK
    EXPECT_EQ(takeReports(), std::vector<int>{kHookCmdFailure});
    EXPECT_EQ(state(), c.end);
    EXPECT_EQ(logged(ERROR, std::string("Channel ") + kLineName + c.error), 1u);
  }
}

TEST_F(DialogicHookStateTest, ARefusedHookChangeFailsAtOnce) {
  const struct {
    const char* what;
    bool goingOut;
    const char* end;
  } cases[] = {{"off hook refused", true, "IDLE"}, {"on hook refused", false, "OUT_OF_SERVICE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeAnalogChannel();
    ASSERT_TRUE(openToIdle());
    ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
    if (!c.goingOut) {
      endOnHookWait();
      ASSERT_TRUE(runOne());
      ASSERT_EQ(state(), "OUT_OF_SERVICE");
    }
    takeReports();
    qsim::dlg::fail("dx_sethook", qsim::dlg::Fault{.error = EDX_BADPARM});
    if (c.goingOut) fireOnlyTimer(ACE_Time_Value::zero);
    else ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::IN_SERVICE));
    EXPECT_EQ(takeReports(), std::vector<int>{kHookCmdFailure});
    EXPECT_EQ(state(), c.end);
    dropQueuedEvents();
  }
}

TEST_F(DialogicHookStateTest, WhileGoingOffHookADetectionIsDroppedAndAnOfferKept) {
  makeAnalogChannel();
  ASSERT_TRUE(openToIdle());
  ASSERT_TRUE(m_channel->setServiceState(PSTNBoardChannel::OUT_OF_SERVICE));
  endOnHookWait();
  const auto confirmation = m_loop.next();
  ASSERT_NE(confirmation, nullptr);
  ASSERT_EQ(confirmation->getDialogicEvtType(), TDX_SETHOOK);
  m_log->clear();
  inject(GCEV_DETECTED, 0x321);
  inject(GCEV_OFFERED, 0x321);
  ASSERT_TRUE(runOne());
  ASSERT_TRUE(runOne());
  EXPECT_EQ(m_channel->getEventQueueSize(), 1u);
  EXPECT_TRUE(m_log->messages(WARN).empty());
  ASSERT_TRUE(m_channel->processEvent(*confirmation));
  // Out of service, the offer is taken up first.
  EXPECT_EQ(state(), "OUT_OF_SERVICE_DROP_CALL");
  EXPECT_EQ(m_channel->getCRN().getValue(), 0x321);
}

}  // namespace
}  // namespace Quorvel
