// CONNECTED on a simulated ISDN line: the generic state on the test kind of
// channel (the far end's hang-up, the line's signals, the hang-up request,
// the silence debouncer it owns) and the ISDN state on an ISDN channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "DialogicChannelLineFixture.h"
#include "DialogicConnectedState.h"
#include "DialogicEAMDEvent.h"
#include "DialogicEvent.h"
#include "DialogicISDNChannelFixture.h"
#include "PSTNBoardChannel.h"
#include "SilenceDebouncer.h"

namespace Quorvel {
namespace {

using Dialogic::DialogicConnectedState;
using Dialogic::DialogicEAMDEvent;
using Dialogic::SilenceDebouncer;

constexpr int kConnReportedDisconnected = PSTNEvent::eBOARD_CALL_DISCONNECTED;

DialogicConnectedState& connectedStateOf(Dialogic::ChannelImplBase& channel) {
  for (auto it = channel.beginState(); it != channel.endState(); ++it) {
    if (it->first == "CONNECTED") return dynamic_cast<DialogicConnectedState&>(*it->second.m_pState);
  }
  throw std::logic_error("no CONNECTED state");
}

// A call status event of the voice device; no data when `code` is negative.
DialogicBoardSpecificEvent connCallStatus(const std::string& channel, int code, std::uint16_t& storage) {
  METAEVENT meta{};
  meta.evttype = TDX_CST;
  if (code >= 0) {
    storage = static_cast<std::uint16_t>(code);
    meta.evtdatap = &storage;
    meta.evtlen = sizeof(storage);
  }
  return DialogicBoardSpecificEvent(channel.c_str(), meta);
}

DialogicBoardSpecificToneEvent connToneOn(const std::string& channel, ToneDetector::ToneType tone) {
  METAEVENT meta{};
  meta.evttype = TDX_CST;
  static std::uint16_t toneOnCode = DE_TONEON;
  meta.evtdatap = &toneOnCode;
  meta.evtlen = sizeof(toneOnCode);
  return DialogicBoardSpecificToneEvent(channel.c_str(), meta, tone, 1, true);
}

class DialogicConnectedStateTest : public Testing::DialogicChannelLineTest {
protected:
  // A channel open and waiting, configured with the delayed hang-up option.
  void waiting(bool delayedHangup = false) {
    makeChannel(PSTN::ISDN_SIGNALING);
    auto* keys = new ParameterHashMap;
    keys->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", false);
    keys->setBoolParameter("quorvel.pstn.cpa.delayedHangup", delayedHangup);
    keys->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", false);
    keys->setIntParameter("quorvel.pstn.dialogic.gc_AcceptCall.numRing", 0);
    ASSERT_TRUE(m_channel->configure(TSHandle<ROConfiguration>(keys)));
    ASSERT_TRUE(openToIdle());
    ASSERT_TRUE(m_channel->waitForCall());
    ASSERT_EQ(state(), "WAITING_FOR_CALL");
  }
  bool runUntil(const std::string& wanted) {
    while (state() != wanted && runOne()) {
    }
    return state() == wanted;
  }
  // Offered, answered and connected; the call's reference.
  long connected() {
    std::string why;
    const long crn = farEnd().offer(qsim::dlg::Offer{.detected = false}, &why);
    EXPECT_NE(crn, 0) << why;
    EXPECT_TRUE(runUntil("CALL_OFFERED"));
    EXPECT_TRUE(m_channel->answerCall());
    EXPECT_TRUE(runUntil("CONNECTED"));
    takeReports();
    m_log->clear();
    return crn;
  }
  // The call ended by the far end and the line given back.
  void hangUpAndRelease() {
    ASSERT_TRUE(farEnd().hangup(16));
    ASSERT_TRUE(runUntil("DISCONNECTED"));
    ASSERT_TRUE(m_channel->dropCall());
    ASSERT_TRUE(runUntil("IDLE"));
  }
  DialogicConnectedState& connectedState() { return connectedStateOf(*m_channel); }
  SilenceDebouncer& debouncer() { return connectedState().getSilenceDebouncer(); }
  bool signal(int code) {
    std::uint16_t storage = 0;
    return m_channel->processEvent(connCallStatus(m_channel->getName(), code, storage));
  }
  std::size_t unexpected() const { return logged(WARN, "unexpected event ("); }
  Testing::ManualTimerScheduler& timers() { return m_netIf->timers; }
};

TEST_F(DialogicConnectedStateTest, FarEndHangUpIsReportedOnceAndTheNextCallStartsAfresh) {
  waiting();
  connected();
  EXPECT_STREQ(connectedState().getInnerStateName(), "CONNECTED::MAIN");
  EXPECT_TRUE(timers().m_timers.empty());
  ASSERT_TRUE(farEnd().hangup(16));
  ASSERT_TRUE(runUntil("DISCONNECTED"));
  EXPECT_EQ(takeReports(), std::vector<int>{kConnReportedDisconnected});
  EXPECT_EQ(logged(DEBUG, "Internal state machine already in final state."), 1u);
  ASSERT_TRUE(m_channel->dropCall());
  ASSERT_TRUE(runUntil("IDLE"));

  // The next call enters from INIT again, whatever the last one ended in.
  ASSERT_TRUE(m_channel->waitForCall());
  connected();
  EXPECT_STREQ(connectedState().getInnerStateName(), "CONNECTED::MAIN");
  hangUpAndRelease();
}

// What the line reports during the call: only the far end's hang-up and
// its disconnect tone end it; silence, other tones and blocking do not.
TEST_F(DialogicConnectedStateTest, LineSignalsDuringTheCall) {
  enum Kind { STATUS, TONE, GC, GC_OTHER_CALL, EAMD };
  const struct {
    const char* name;
    Kind kind;
    int value;
    const char* state;
    std::vector<int> reports;
    std::size_t warnings;
  } cases[] = {
      {"disconnect tone", TONE, ToneDetector::DISCONNECT_TONE, "DISCONNECTED", {kConnReportedDisconnected}, 0},
      {"post-greeting tone", TONE, ToneDetector::POST_AMD_TONE, "CONNECTED", {}, 0},
      {"silence on", STATUS, DE_SILON, "CONNECTED", {}, 0},
      {"silence off", STATUS, DE_SILOF, "CONNECTED", {}, 0},
      {"tone without a type", STATUS, DE_TONEON, "CONNECTED", {}, 0},
      {"digits", STATUS, DE_DIGITS, "CONNECTED", {}, 1},
      {"blocked", GC, GCEV_BLOCKED, "CONNECTED", {}, 0},
      {"unblocked", GC, GCEV_UNBLOCKED, "CONNECTED", {}, 0},
      {"hang-up of another call", GC_OTHER_CALL, GCEV_DISCONNECTED, "CONNECTED", {}, 0},
      {"detection timeout", EAMD, DialogicEAMDEvent::eGLOBAL_TIMEOUT, "CONNECTED", {}, 0},
      {"silence detected", EAMD, DialogicEAMDEvent::eSILENCE_DETECTED, "CONNECTED", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waiting();
    const long crn = connected();
    const std::string name = m_channel->getName();
    switch (c.kind) {
      case STATUS:
        ASSERT_TRUE(signal(c.value));
        break;
      case TONE:
        ASSERT_TRUE(m_channel->processEvent(connToneOn(name, static_cast<ToneDetector::ToneType>(c.value))));
        break;
      case GC:
      case GC_OTHER_CALL:
        inject(c.value, c.kind == GC ? crn : crn + 1000);
        ASSERT_TRUE(runOne());
        break;
      case EAMD:
        ASSERT_TRUE(m_channel->processEvent(DialogicEAMDEvent(static_cast<DialogicEAMDEvent::EAMDEventType>(c.value))));
        break;
    }
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(takeReports(), c.reports);
    EXPECT_EQ(unexpected(), c.warnings);
    if (c.kind == GC) EXPECT_EQ(m_channel->isBlockPending(), c.value == GCEV_BLOCKED);
    if (c.kind == GC && c.value == GCEV_BLOCKED) {
      // Unblocked again, so that the release leads to IDLE.
      inject(GCEV_UNBLOCKED, crn);
      ASSERT_TRUE(runOne());
    }
    if (c.kind == GC_OTHER_CALL) EXPECT_NE(m_channel->getEventQueueListing().find("GCEV_DISCONNECTED"), std::string::npos);
    if (state() == "CONNECTED") {
      EXPECT_STREQ(connectedState().getInnerStateName(), "CONNECTED::MAIN");
      ASSERT_TRUE(farEnd().hangup(16));
      ASSERT_TRUE(runUntil("DISCONNECTED"));
    }
    ASSERT_TRUE(m_channel->dropCall());
    ASSERT_TRUE(runUntil("IDLE"));
    if (c.kind == GC_OTHER_CALL) dropQueuedEvents();
  }
}

TEST_F(DialogicConnectedStateTest, CallStatusWithoutDataIsRefused) {
  waiting();
  connected();
  EXPECT_FALSE(signal(-1));
  EXPECT_EQ(logged(ERROR, "pCST != 0"), 1u);
  EXPECT_EQ(state(), "CONNECTED");
  hangUpAndRelease();
}

// The hang-up waits for the line only after call progress analysis and
// with the delayed hang-up option; otherwise it drops at once.
TEST_F(DialogicConnectedStateTest, HangUpRequestDropsAtOnceOrDelayed) {
  const struct {
    bool delayedOption;
    bool mediaDetection;
    const char* state;
  } cases[] = {{false, false, "DROPPING_CALL"},
               {true, false, "DROPPING_CALL"},
               {false, true, "DROPPING_CALL"},
               {true, true, "DROPPING_CALL_DELAYED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.delayedOption) + "/" + std::to_string(c.mediaDetection));
    waiting(c.delayedOption);
    connected();
    m_channel->setMediaDetectionEnabled(c.mediaDetection);
    ASSERT_TRUE(m_channel->dropCall());
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(logged(DEBUG, "Going to perform delayed hangup "), c.state == std::string("DROPPING_CALL") ? 0u : 1u);
    EXPECT_EQ(logged(DEBUG, "Internal state machine already in final state."), 1u);
    if (state() == "DROPPING_CALL_DELAYED") ASSERT_TRUE(farEnd().hangup(16));
    m_channel->setMediaDetectionEnabled(false);
    ASSERT_TRUE(runUntil("IDLE"));
  }
}

TEST_F(DialogicConnectedStateTest, DetectionAskedWithoutItsStatesGoesOnWithAWarning) {
  waiting();
  std::string why;
  ASSERT_NE(farEnd().offer(qsim::dlg::Offer{.detected = false}, &why), 0) << why;
  ASSERT_TRUE(runUntil("CALL_OFFERED"));
  ASSERT_TRUE(m_channel->answerCall());
  m_channel->setAnsweringMachineDetected(true);
  ASSERT_TRUE(runUntil("CONNECTED"));
  EXPECT_STREQ(connectedState().getInnerStateName(), "CONNECTED::MAIN");
  EXPECT_EQ(logged(WARN, "Enhanced answering machine detection is not available"), 1u);
  EXPECT_FALSE(m_channel->isAnsweringMachineDetected());
  hangUpAndRelease();
}

// A kind whose CONNECTED leaves on a transfer request of its own, as the
// analog and ISDN kinds do: the internal machine is then stopped.
class ConnTransferringState : public DialogicConnectedState {
public:
  using DialogicConnectedState::DialogicConnectedState;
  bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& nextStateName) override {
    if (in_event.getImplEvtType() != PSTNBoardChannelImpl::eBOARD_CHANNEL_1CH_XFER)
      return DialogicConnectedState::processBoardImplEvent_i(in_event, nextStateName);
    nextStateName = "DISCONNECTED";
    return true;
  }
};

TEST_F(DialogicConnectedStateTest, LeavingThroughTheKindStopsTheInternalMachine) {
  waiting();
  auto* kind = new ConnTransferringState(*m_channel);
  m_channel->removeState("CONNECTED");
  m_channel->addState("CONNECTED", Dialogic::ChannelImplBase::StatePtr(kind));
  kind->initialize(&m_netIf->timers, static_cast<TimeoutProcessor*>(m_channel.get()));
  connected();
  kind->enableSilenceDetection();
  ASSERT_TRUE(m_channel->processEvent(PSTNBoardChannelImpl::OneChannelTransferEvent(
      PSTN::SSCT_TRANSFER, "100", "", PSTN::TransferSupervision{}, ACE_Time_Value(5))));
  EXPECT_EQ(state(), "DISCONNECTED");
  EXPECT_EQ(logged(DEBUG, "Stopping internal state machine"), 1u);
  EXPECT_EQ(logged(DEBUG, "Stop event received."), 1u);
  EXPECT_STREQ(kind->getInnerStateName(), "CONNECTED::DUMMY_FINAL");
  EXPECT_FALSE(kind->isSilenceDetectionEnabled());
  ASSERT_TRUE(m_channel->dropCall());
  ASSERT_TRUE(runUntil("IDLE"));
}

// The debouncer, enabled by the connected state, on the channel's timers.
class DialogicSilenceDebouncerTest : public DialogicConnectedStateTest {
protected:
  void SetUp() override {
    DialogicConnectedStateTest::SetUp();
    waiting();
    connected();
    connectedState().enableSilenceDetection();
  }
  void TearDown() override {
    if (state() == "CONNECTED") hangUpAndRelease();
    DialogicConnectedStateTest::TearDown();
  }
  // Offered to the debouncer as an internal state offers it.
  bool silence(int code) {
    std::uint16_t storage = 0;
    return debouncer().processSilenceEvent(connCallStatus(m_channel->getName(), code, storage));
  }
  std::size_t silencesDelivered() const { return logged(DEBUG, "Processing other event eBOARD_SPECIFIC, EAMD, eSILENCE"); }
};

TEST_F(DialogicSilenceDebouncerTest, SilenceLastingTheDebouncingTimeIsDeliveredOnce) {
  debouncer().setDebouncingTime(ACE_Time_Value(2));
  ASSERT_TRUE(silence(DE_SILON));
  // A second report of the same silence keeps the first timer.
  ASSERT_TRUE(silence(DE_SILON));
  EXPECT_EQ(debouncer().getSilenceState(), SilenceDebouncer::SILENT);
  fireOnlyTimer(ACE_Time_Value(2));
  EXPECT_EQ(silencesDelivered(), 1u);
  EXPECT_EQ(state(), "CONNECTED");
  EXPECT_TRUE(timers().m_timers.empty());
}

TEST_F(DialogicSilenceDebouncerTest, EndOfSilenceBeforeTheTimeCancelsTheTimer) {
  debouncer().setDebouncingTime(ACE_Time_Value(2));
  ASSERT_TRUE(silence(DE_SILON));
  ASSERT_EQ(timers().m_timers.size(), 1u);
  const int cancelled = timers().m_iCancelled;
  ASSERT_TRUE(silence(DE_SILOF));
  EXPECT_TRUE(timers().m_timers.empty());
  EXPECT_EQ(timers().m_iCancelled, cancelled + 1);
  EXPECT_EQ(debouncer().getSilenceState(), SilenceDebouncer::NOT_SILENT);
  EXPECT_FALSE(debouncer().isTimerPending());
  EXPECT_EQ(silencesDelivered(), 0u);
}

// A time set during a silence counts from the silence's beginning.
TEST_F(DialogicSilenceDebouncerTest, TimeSetDuringASilenceCountsFromItsBeginning) {
  const struct {
    ACE_Time_Value time;
    const char* line;
    ACE_Time_Value minDelay;
    ACE_Time_Value maxDelay;
  } cases[] = {{ACE_Time_Value::zero, "Debouncing time already reached", ACE_Time_Value::zero, ACE_Time_Value::zero},
               {ACE_Time_Value(3600), " msec left debouncing", ACE_Time_Value(3500), ACE_Time_Value(3600)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // No time yet: the beginning is kept, no timer runs.
    ASSERT_TRUE(silence(DE_SILON));
    EXPECT_TRUE(timers().m_timers.empty());
    debouncer().setDebouncingTime(c.time);
    EXPECT_EQ(logged(DEBUG, c.line), 1u);
    ASSERT_EQ(timers().m_timers.size(), 1u);
    const ACE_Time_Value delay = timers().m_delays.at(timers().m_timers.begin()->first);
    EXPECT_GE(delay, c.minDelay);
    EXPECT_LE(delay, c.maxDelay);
    connectedState().disableSilenceDetection();
    EXPECT_TRUE(timers().m_timers.empty());
    connectedState().enableSilenceDetection();
    m_log->clear();
  }
}

TEST_F(DialogicSilenceDebouncerTest, ExpiryOfACancelledTimerPostsNothing) {
  debouncer().setDebouncingTime(ACE_Time_Value(2));
  ASSERT_TRUE(silence(DE_SILON));
  ASSERT_EQ(timers().m_timers.size(), 1u);
  // Dispatched by the reactor, then cancelled before it ran.
  auto late = timers().take(timers().m_timers.begin()->first);
  ASSERT_TRUE(silence(DE_SILOF));
  EXPECT_TRUE(late.m_pProcessor->processTimeout(ACE_Time_Value::zero, nullptr));
  EXPECT_FALSE(late.m_pProcessor->isActive());
  EXPECT_EQ(silencesDelivered(), 0u);
}

TEST_F(DialogicSilenceDebouncerTest, StoppedOrOtherEventsAreNotTaken) {
  std::uint16_t storage = 0;
  const std::string name = m_channel->getName();
  EXPECT_FALSE(debouncer().processSilenceEvent(connCallStatus(name, DE_DIGITS, storage)));
  METAEVENT meta{};
  meta.evttype = GCEV_BLOCKED;
  EXPECT_FALSE(debouncer().processSilenceEvent(DialogicBoardSpecificEvent(name.c_str(), meta)));
  EXPECT_FALSE(debouncer().processSilenceEvent(connCallStatus(name, -1, storage)));
  EXPECT_EQ(logged(ERROR, "pCST != 0"), 1u);
  connectedState().disableSilenceDetection();
  EXPECT_TRUE(debouncer().isStopped());
  EXPECT_FALSE(debouncer().processSilenceEvent(connCallStatus(name, DE_SILON, storage)));
  debouncer().setDebouncingTime(ACE_Time_Value(1));
  EXPECT_EQ(logged(ERROR, "!m_bStopped"), 1u);
}

// Leaving CONNECTED stops the debouncer and forgets the silence.
TEST_F(DialogicSilenceDebouncerTest, LeavingTheCallStopsDetection) {
  debouncer().setDebouncingTime(ACE_Time_Value(2));
  ASSERT_TRUE(silence(DE_SILON));
  ASSERT_EQ(timers().m_timers.size(), 1u);
  hangUpAndRelease();
  EXPECT_TRUE(debouncer().isStopped());
  EXPECT_FALSE(connectedState().isSilenceDetectionEnabled());
  EXPECT_EQ(debouncer().getSilenceState(), SilenceDebouncer::UNDETERMINED);
  EXPECT_TRUE(timers().m_timers.empty());
}

// CONNECTED on an ISDN channel, reached by a call the far end offered.
class DialogicISDNConnectedTest : public Testing::DialogicISDNChannelTest {
protected:
  long connectedIsdn() { return connectOnNewLine(); }
  void release() {
    if (state() == "CONNECTED" || state() == "DISCONNECTED") EXPECT_TRUE(m_isdn->dropCall());
    while (state() != "IDLE" && runOne()) {
    }
    EXPECT_EQ(state(), "IDLE");
  }
};

TEST_F(DialogicISDNConnectedTest, NetworkMessagesDuringTheCall) {
  const struct {
    const char* name;
    long event;
    bool cpa;
    std::size_t ignoredLines;
    std::size_t warnings;
    std::size_t facilityLines;
  } cases[] = {{"late connect during analysis", GCEV_CONNECTED, true, 1, 0, 0},
               {"media detected during analysis", GCEV_MEDIADETECTED, true, 1, 0, 0},
               {"connect without analysis", GCEV_CONNECTED, false, 0, 1, 0},
               {"media detected without analysis", GCEV_MEDIADETECTED, false, 0, 1, 0},
               {"facility", GCEV_FACILITY, false, 0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long crn = connectedIsdn();
    m_isdn->setMediaDetectionEnabled(c.cpa);
    inject(c.event, crn);
    ASSERT_TRUE(runOne());
    EXPECT_EQ(state(), "CONNECTED");
    EXPECT_EQ(logged(DEBUG, " Ignoring event in CONNECTED state while CPA is active: "), c.ignoredLines);
    EXPECT_EQ(logged(WARN, "unexpected event ("), c.warnings);
    EXPECT_EQ(logged(INFO, "Ignoring incoming FACILITY message"), c.facilityLines);
    EXPECT_TRUE(takeReports().empty());
    m_isdn->setMediaDetectionEnabled(false);
    release();
  }
}

TEST_F(DialogicISDNConnectedTest, TransferRequestsAreRefusedWithoutLeavingTheCall) {
  connectedIsdn();
  m_isdn->processEvent(PSTNBoardChannelImpl::TwoChannelTransferEvent(PSTN::TWO_CHANNEL_BRIDGED_TRANSFER, *m_isdn));
  EXPECT_EQ(logged(ERROR, "Unsupported transfer type : 2channel-bridged. Ignoring"), 1u);
  m_isdn->processEvent(PSTNBoardChannelImpl::OneChannelTransferEvent(PSTN::SSCT_TRANSFER, "100", "",
                                                                     PSTN::TransferSupervision{}, ACE_Time_Value(5)));
  EXPECT_EQ(logged(ERROR, "Only \"alert\" and \"connect\" supervision levels are supported with Single Step"), 1u);
  EXPECT_EQ(state(), "CONNECTED");
  release();
}

// Both ways out of the call on the wire: the gateway's drop sends the far
// end a DISCONNECT; the far end's hang-up is reported once.
TEST_F(DialogicISDNConnectedTest, CallEndsFromEitherSide) {
  connectedIsdn();
  const std::size_t before = wireSize();
  release();
  std::vector<std::string> types;
  for (const auto& message : sentSince(before)) types.push_back(message.type);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "DISCONNECT");

  connectedIsdn();
  ASSERT_TRUE(qsim::dlg::Line::at(m_isdn->getDisplayName()).hangup(16));
  while (state() != "DISCONNECTED" && runOne()) {
  }
  EXPECT_EQ(takeReports(), std::vector<int>{kConnReportedDisconnected});
  release();
}

}  // namespace
}  // namespace Quorvel
