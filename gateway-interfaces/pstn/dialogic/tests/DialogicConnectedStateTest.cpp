// CONNECTED on a simulated ISDN line: the generic state on the test kind of
// channel (the far end's hang-up, the line's signals, the hang-up request,
// the silence debouncer it owns, enhanced answering-machine detection) and
// the ISDN state on an ISDN channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <simmedia/Simulation.h>

#include <quorvel/EnhancedAMDEvent>

#include "AnalogChannelFixture.h"
#include "DialogicCASChannelFixture.h"
#include "DialogicChannelLineFixture.h"
#include "DialogicConnectedState.h"
#include "DialogicEAMDEvent.h"
#include "DialogicEvent.h"
#include "DialogicISDNChannelFixture.h"
#include "PSTNBoardChannel.h"
#include "PSTNChannelEvent.h"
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

// Without a voice device to report silences, detection goes on with the
// beeps alone; the settings it could not read leave their features off.
TEST_F(DialogicConnectedStateTest, DetectionWithoutSilenceReportsStillHearsTheBeep) {
  waiting();
  std::string why;
  ASSERT_NE(farEnd().offer(qsim::dlg::Offer{.detected = false}, &why), 0) << why;
  ASSERT_TRUE(runUntil("CALL_OFFERED"));
  ASSERT_TRUE(m_channel->answerCall());
  m_channel->setAnsweringMachineDetected(true);
  ASSERT_TRUE(runUntil("CONNECTED"));
  EXPECT_STREQ(connectedState().getInnerStateName(), "CONNECTED::EAMD");
  EXPECT_FALSE(m_channel->isAnsweringMachineDetected());
  EXPECT_EQ(logged(ERROR, "Error enabling silence detection for Enhanced Answering Machine Detection"), 1u);
  EXPECT_FALSE(connectedState().isSilenceDetectionEnabled());
  EXPECT_TRUE(timers().m_timers.empty());
  const std::string name = m_channel->getName();
  takeReports();
  for (const bool on : {true, false}) {
    METAEVENT meta{};
    meta.evttype = TDX_CST;
    std::uint16_t code = on ? DE_TONEON : DE_TONEOFF;
    meta.evtdatap = &code;
    meta.evtlen = sizeof(code);
    ASSERT_TRUE(m_channel->processEvent(
        DialogicBoardSpecificToneEvent(name.c_str(), meta, ToneDetector::POST_AMD_TONE, 4, on)));
  }
  EXPECT_EQ(takeReports(), std::vector<int>{PSTNEvent::eBOARD_OTHER_SIGNALING_EVENT});
  EXPECT_STREQ(connectedState().getInnerStateName(), "CONNECTED::MAIN");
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

// Enhanced answering-machine detection on the simulated line: the far
// end's audio reaches the channel's pooled voice device, whose silence
// reports come to the channel through the board loop; the machine's beeps
// come as the post-greeting tone events the device manager would hand on.
// Time is the simulation's manual clock: the channel's timers fire when it
// reaches them and the silence debouncer reads it.
constexpr const char* kEamdSilenceKey = "quorvel.pstn.cpa.enhancedAMD.silenceDetection.minDurationMs";
constexpr const char* kEamdTrailingKey = "quorvel.pstn.cpa.enhancedAMD.toneTrailingSilence.minDurationMs";
constexpr const char* kEamdTimeoutKey = "quorvel.pstn.cpa.enhancedAMD.timeoutMs";
constexpr const char* kEamdBufferKey = "quorvel.pstn.cpa.enhancedAMD.toneTrailingSilence.timeoutBufferMs";
constexpr const char* kEamdBodyKey = "quorvel.pstn.cpa.enhancedAMD.addEventToInfoBody";

const qsim::Tone kEamdBeepTone{.f1 = 1000, .onMs = 500};

// The start or the end of a post-greeting tone, as the device manager
// hands it to the channel.
DialogicBoardSpecificToneEvent eamdBeep(const std::string& channel, unsigned id, bool on) {
  static std::uint16_t codes[] = {DE_TONEOFF, DE_TONEON};
  METAEVENT meta{};
  meta.evttype = TDX_CST;
  meta.evtdatap = &codes[on ? 1 : 0];
  meta.evtlen = sizeof(std::uint16_t);
  return DialogicBoardSpecificToneEvent(channel.c_str(), meta, ToneDetector::POST_AMD_TONE, id, on);
}

// A detection's settings, in milliseconds as configured.
struct EamdSettings {
  int silence = 0;
  int trailing = 0;
  int timeout = 0;
  int buffer = 0;
  bool body = false;
};

// The settings of the edge cases: 3 s of silence, 1 s of trailing silence,
// a 0.5 s buffer and a 10 s global timeout.
constexpr EamdSettings kEamdTimed{.silence = 3000, .trailing = 1000, .timeout = 10000, .buffer = 500};

// A beep's edge at a time from the answer.
struct EamdBeep {
  int64_t at;
  unsigned id;
  bool on;
};

// What detection reported: the parameters, and when (ms from the answer).
struct EamdReport {
  std::vector<std::string> parameters;
  int64_t at = -1;
};

// Detection on a channel of the fixture, driven by the simulation's manual
// clock: the channel's timers fire when it reaches them, the debouncer
// reads it, and the beeps are handed to the channel at their times.
template <class Fixture>
class EamdDriven : public Fixture {
protected:
  qsim::Clock& clock() { return qsim::Simulation::instance().clock(); }
  int64_t sinceAnswer() { return clock().now() - m_answeredAt; }
  DialogicConnectedState& connectedState() { return connectedStateOf(*this->m_line); }
  const char* inner() { return connectedState().getInnerStateName(); }
  Testing::ManualTimerScheduler& timers() { return this->m_netIf->timers; }

  // A network interface whose configuration holds the settings; a channel
  // made after it reads them.
  void configure(const EamdSettings& s) {
    ParameterHashMap config;
    config.setIntParameter(kEamdSilenceKey, s.silence);
    config.setIntParameter(kEamdTrailingKey, s.trailing);
    config.setIntParameter(kEamdTimeoutKey, s.timeout);
    config.setIntParameter(kEamdBufferKey, s.buffer);
    config.setBoolParameter(kEamdBodyKey, s.body);
    this->makeChannel(PSTN::ISDN_SIGNALING, config);
  }
  // The channel the fixture drives measures silences on the simulation's
  // clock; its voice device's events come to it.
  void drive(const std::string& voiceDevice) {
    m_due.clear();
    m_seen = this->m_netIf->events.size();
    connectedState().getSilenceDebouncer().setClock(
        [this] { return ACE_Time_Value(std::chrono::milliseconds(clock().now())); });
    this->m_loop.routeVoiceDeviceNamed(voiceDevice, this->m_line->getName());
  }
  // The channel is CONNECTED: time counts from now.
  void answered() {
    m_answeredAt = clock().now();
    track();
  }

  // Timers of the channel not yet seen are due their delay from now.
  void track() {
    for (const auto& [id, timer] : timers().m_timers) {
      if (m_due.count(id) == 0) m_due[id] = clock().now() + timers().m_delays.at(id).msec();
    }
  }
  // Fires the pending timers due by now, earliest first.
  void fireDue() {
    for (;;) {
      track();
      std::optional<long> next;
      for (const auto& [id, timer] : timers().m_timers) {
        if (m_due.at(id) <= clock().now() && (!next || m_due.at(id) < m_due.at(*next))) next = id;
      }
      if (!next) return;
      EXPECT_TRUE(timers().fire(*next));
    }
  }
  // The simulation runs on, 20 ms at a time, the beeps given at their
  // times, until a detection result came or `untilMs` after the answer.
  EamdReport run(const std::vector<EamdBeep>& beeps, int64_t untilMs) {
    std::size_t next = 0;
    Dialogic::ChannelImplBase& line = *this->m_line;
    while (sinceAnswer() < untilMs) {
      clock().advance(qsim::kTickMs);
      for (; next < beeps.size() && beeps[next].at <= sinceAnswer(); ++next)
        EXPECT_TRUE(line.processEvent(eamdBeep(line.getName(), beeps[next].id, beeps[next].on)));
      this->runQueued();
      fireDue();
      if (std::optional<EamdReport> report = takeResult()) return *report;
    }
    return {};
  }
  // The next detection result sent to the PSTN layer, if any.
  std::optional<EamdReport> takeResult() {
    const auto& events = this->m_netIf->events;
    for (; m_seen < events.size(); ++m_seen) {
      const auto* other = dynamic_cast<const PSTNOtherSignalingChannelEvent*>(events[m_seen].get());
      if (other == nullptr) continue;
      const auto* amd = dynamic_cast<const Call::EnhancedAMDEvent*>(other->getOtherSignalingEvent().get());
      if (amd == nullptr) continue;
      EamdReport report{.at = sinceAnswer()};
      for (const Parameter& p : amd->getParameters())
        report.parameters.push_back(std::string(p.getName()) + "=" + static_cast<const char*>(p.getValue()));
      ++m_seen;
      return report;
    }
    return std::nullopt;
  }
  // After a result or a call's end: nothing of detection left running.
  void expectDetectionOff(const std::string& voiceDevice) {
    EXPECT_FALSE(connectedState().isSilenceDetectionEnabled());
    EXPECT_FALSE(connectedState().isToneDetectionRunning());
    EXPECT_TRUE(connectedState().getSilenceDebouncer().isStopped());
    EXPECT_EQ(qsim::dlg::voiceSettings(voiceDevice)->eventMask & (DM_SILON | DM_SILOF), 0u);
    EXPECT_FALSE(connectedState().getEAMDSummaryLogger().isInCall());
    EXPECT_FALSE(connectedState().getEAMDLogger().isInCall());
  }

  int64_t m_answeredAt = 0;
  std::map<long, int64_t> m_due;
  std::size_t m_seen = 0;
};

class DialogicEAMDTest : public EamdDriven<Testing::DialogicChannelLineTest> {
protected:
  void TearDown() override {
    if (m_channel != nullptr && m_channel->isLineOpen() && state() != "IDLE") {
      if (state() == "CONNECTED" || state() == "DISCONNECTED") EXPECT_TRUE(m_channel->dropCall());
      while (state() != "IDLE" && runOne()) {
      }
    }
    DialogicChannelLineTest::TearDown();
  }

  unsigned voiceMask() { return qsim::dlg::voiceSettings(kVoiceName)->eventMask; }
  void expectDetectionOff() { EamdDriven::expectDetectionOff(kVoiceName); }

  // A new channel that reads the settings, in IDLE, and the call that an
  // answering machine answers. The channel holds the pooled voice device
  // when it answers, and the answer is taken as an answering machine's
  // with detection asked.
  void answeredByAMachine(const EamdSettings& s) {
    configure(s);
    drive(kVoiceName);
    ASSERT_TRUE(openToIdle());
    machineAnswers();
  }
  // The line waits for a call, which the far end offers and an answering
  // machine answers.
  void machineAnswers() {
    ASSERT_TRUE(m_channel->waitForCall());
    std::string why;
    ASSERT_NE(farEnd().offer(qsim::dlg::Offer{.detected = false}, &why), 0) << why;
    ASSERT_TRUE(runUntil([&] { return state() == "CALL_OFFERED"; }));
    ASSERT_TRUE(m_channel->acquireSignalingVoiceDevice(false));
    ASSERT_TRUE(m_channel->answerCall());
    m_channel->setAnsweringMachineDetected(true);
    ASSERT_TRUE(runUntil([&] { return state() == "CONNECTED"; }));
    answered();
  }
};

// Speech, then the machine's beep (id 1) from 2 s to 2.5 s, then quiet.
qsim::Timeline eamdGreetingAndBeep() { return qsim::Timeline().speech(2000).tone(kEamdBeepTone); }
const std::vector<EamdBeep> kEamdOneBeep = {{2000, 1, true}, {2500, 1, false}};

TEST_F(DialogicEAMDTest, WithEveryDurationDisabledTheFirstBeepsEndGivesTone) {
  answeredByAMachine({});
  EXPECT_STREQ(inner(), "CONNECTED::EAMD");
  EXPECT_EQ(voiceMask() & (DM_SILON | DM_SILOF), static_cast<unsigned>(DM_SILON | DM_SILOF));
  EXPECT_EQ(logged(INFO, "Starting Enhanced Answering Machine Detection"), 1u);
  EXPECT_TRUE(timers().m_timers.empty()) << "no global timeout";
  std::string error;
  // A long silence before the beep reports nothing.
  ASSERT_TRUE(farEnd().play(qsim::Timeline().speech(500).silence(30000).tone(kEamdBeepTone), &error)) << error;
  const EamdReport report = run({{30500, 1, true}, {31000, 1, false}}, 60000);
  EXPECT_EQ(report.parameters, std::vector<std::string>{"Post-AMD-Event=Tone"});
  EXPECT_EQ(report.at, 31000);
  EXPECT_STREQ(inner(), "CONNECTED::MAIN");
  EXPECT_EQ(logged(INFO, "Enhanced Answering Machine Detection result: Tone. Result obtained "), 1u);
  EXPECT_EQ(logged(INFO, "msec after connect received."), 0u);
  expectDetectionOff();
  // Detection is over: another beep and a long silence report nothing.
  ASSERT_TRUE(farEnd().play(qsim::Timeline().tone(kEamdBeepTone), &error)) << error;
  EXPECT_TRUE(run({{31100, 2, true}, {31600, 2, false}}, 45000).parameters.empty());
  EXPECT_EQ(state(), "CONNECTED");
}

// The four results of the timed settings, each from the line's audio, at
// the time it is due; one also in the body, one with the connect time.
TEST_F(DialogicEAMDTest, TimedSettingsGiveEachResultWhenItIsDue) {
  const struct {
    const char* what;
    bool body;
    bool connectTime;
    qsim::Timeline far;
    std::vector<EamdBeep> beeps;
    std::vector<std::string> parameters;
    int64_t earliest;
    int64_t latest;
    const char* logLine;
  } cases[] = {
      // The silence starts 50 ms after the beep: its second follows.
      {"beep then a second of silence", false, true, eamdGreetingAndBeep(), kEamdOneBeep, {"Post-AMD-Event=Tone"}, 3550,
       3600, "Trailing silence duration reached."},
      {"three seconds of silence", true, false, qsim::Timeline().speech(1000), {},
       {"Post-AMD-Event=Silence", "body=Silence"}, 4050, 4100, "Global silence duration reached."},
      {"ten seconds of speech", false, false, qsim::Timeline().speech(20000), {}, {"Post-AMD-Event=Timeout"}, 10000,
       10000, "EAMD global timeout triggered."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answeredByAMachine({.silence = 3000, .trailing = 1000, .timeout = 10000, .buffer = 500, .body = c.body});
    if (c.connectTime) m_channel->setConnectTime(ACE_Time_Value(1));
    m_log->clear();
    std::string error;
    ASSERT_TRUE(farEnd().play(c.far, &error)) << error;
    const EamdReport report = run(c.beeps, 20000);
    EXPECT_EQ(report.parameters, c.parameters);
    EXPECT_GE(report.at, c.earliest);
    EXPECT_LE(report.at, c.latest);
    EXPECT_EQ(logged(DEBUG, c.logLine), 1u);
    EXPECT_EQ(logged(INFO, "msec after connect received."), c.connectTime ? 1u : 0u);
    EXPECT_STREQ(inner(), "CONNECTED::MAIN");
    EXPECT_TRUE(timers().m_timers.empty());
    expectDetectionOff();
  }
}

// A beep followed by 0.8 s of silence and speech: the wait gives up 1.5 s
// after it began, detection goes on, and a later silence is "Silence".
TEST_F(DialogicEAMDTest, ASilenceCutShortDiscardsTheBeep) {
  answeredByAMachine(kEamdTimed);
  std::string error;
  ASSERT_TRUE(farEnd().play(qsim::Timeline().speech(2000).tone(kEamdBeepTone).silence(800).speech(1000), &error))
      << error;
  EXPECT_TRUE(run(kEamdOneBeep, 4000).parameters.empty());
  EXPECT_STREQ(inner(), "CONNECTED::EAMD");
  EXPECT_EQ(logged(DEBUG, "Timeout waiting for tone trailing silence. Tone discarded."), 1u);
  EXPECT_EQ(logged(DEBUG, "Setting the overall state timeout to 1500 msec "), 1u);
  // The speech ends at 4.3 s: its silence counts to the minimum again.
  const EamdReport report = run({}, 20000);
  EXPECT_EQ(report.parameters, std::vector<std::string>{"Post-AMD-Event=Silence"});
  EXPECT_GE(report.at, 7350);
  EXPECT_LE(report.at, 7400);
}

// Beeps 1 and 2 overlap; the wait for the trailing silence begins at the
// end of the second. A beep during that wait starts the wait for its end.
TEST_F(DialogicEAMDTest, TheTrailingSilenceFollowsTheLastBeep) {
  const struct {
    const char* what;
    qsim::Timeline far;
    std::vector<EamdBeep> beeps;
    int64_t lastBeepEnd;
  } cases[] = {
      {"overlapping beeps", qsim::Timeline().speech(1000).tone({.f1 = 1000, .onMs = 1500}),
       {{1000, 1, true}, {1200, 2, true}, {2000, 1, false}, {2500, 2, false}}, 2500},
      {"a beep during the wait", qsim::Timeline().speech(1000).tone(kEamdBeepTone).silence(500).tone(kEamdBeepTone),
       {{1000, 1, true}, {1500, 1, false}, {2000, 3, true}, {2500, 3, false}}, 2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answeredByAMachine(kEamdTimed);
    std::string error;
    ASSERT_TRUE(farEnd().play(c.far, &error)) << error;
    EXPECT_TRUE(run({c.beeps.begin(), c.beeps.end() - 1}, c.lastBeepEnd - 20).parameters.empty());
    EXPECT_STREQ(inner(), "CONNECTED::EAMD_WAIT_FOR_END_OF_BEEP");
    const EamdReport report = run({c.beeps.back()}, 20000);
    EXPECT_EQ(report.parameters, std::vector<std::string>{"Post-AMD-Event=Tone"});
    EXPECT_GE(report.at, c.lastBeepEnd + 1050);
    EXPECT_LE(report.at, c.lastBeepEnd + 1100);
    EXPECT_EQ(logged(ERROR, "from tone table"), 0u);
  }
}

// Each negative value is refused with its reason and leaves its feature
// off for the call; a trailing silence not shorter than the minimum is
// warned of and used.
TEST_F(DialogicEAMDTest, ConfigurationValuesAndWhatTheyLeaveOn) {
  const struct {
    const char* what;
    EamdSettings settings;
    LogLevel level;
    std::string line;
    qsim::Timeline far;
    std::vector<EamdBeep> beeps;
    std::vector<std::string> parameters;  // by 20 s
    const char* innerAfter;
  } cases[] = {
      {"negative silence", {.silence = -1, .trailing = 1000, .timeout = 0, .buffer = 500}, ERROR,
       std::string("Parameter ") + kEamdSilenceKey +
           " must be set to a value greater than 0. Current value = -1. The Enhanced Answering Machine Detection "
           "feature will not detect silence.",
       qsim::Timeline().speech(500), {}, {}, "CONNECTED::EAMD"},
      {"negative trailing silence", {.silence = 3000, .trailing = -2, .timeout = 0, .buffer = 500}, ERROR,
       std::string("Parameter ") + kEamdTrailingKey +
           " must be set to a value greater than 0. Current value = -2. The Enhanced Answering Machine Detection "
           "feature will not detect a tone trailing silence.",
       eamdGreetingAndBeep(), kEamdOneBeep, {"Post-AMD-Event=Tone"}, "CONNECTED::MAIN"},
      {"negative timeout", {.silence = 0, .trailing = 0, .timeout = -3, .buffer = 500}, ERROR,
       std::string("Parameter ") + kEamdTimeoutKey +
           " must be set to a value greater than 0. Current value = -3. The Enhanced Answering Machine Detection "
           "feature will not timeout",
       qsim::Timeline().speech(20000), {}, {}, "CONNECTED::EAMD"},
      {"negative buffer", {.silence = 0, .trailing = 1000, .timeout = 0, .buffer = -4}, ERROR,
       std::string("Parameter ") + kEamdBufferKey +
           " must be set to a value greater than 0. Current value = -4. The Enhanced Answering Machine Detection "
           "feature will not timeout when looking for a trailing silence.",
       qsim::Timeline().speech(1000).tone(kEamdBeepTone).speech(20000), {{1000, 1, true}, {1500, 1, false}}, {},
       "CONNECTED::EAMD_WAITING_FOR_TRAILING_SILENCE"},
      {"minimum not longer than the trailing silence", {.silence = 1000, .trailing = 1000, .timeout = 0, .buffer = 0},
       WARN,
       std::string("Parameter ") + kEamdSilenceKey + " value (1000) should be longer than Parameter " + kEamdTrailingKey +
           " value (1000)",
       eamdGreetingAndBeep(), kEamdOneBeep, {"Post-AMD-Event=Tone"}, "CONNECTED::MAIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answeredByAMachine(c.settings);
    EXPECT_EQ(logged(c.level, c.line), 1u);
    EXPECT_EQ(logged(ERROR, "Parameter "), c.level == ERROR ? 1u : 0u);
    if (c.settings.timeout <= 0) EXPECT_TRUE(timers().m_timers.empty()) << "no global timeout";
    std::string error;
    ASSERT_TRUE(farEnd().play(c.far, &error)) << error;
    EXPECT_EQ(run(c.beeps, 20000).parameters, c.parameters);
    EXPECT_STREQ(inner(), c.innerAfter);
    m_log->clear();
  }
}

// Entering detection again after a discarded beep with the minimum silence
// off: the trailing-silence time left in the debouncer is dropped, so a
// silence that outlasts it reports nothing.
TEST_F(DialogicEAMDTest, BackFromADiscardedBeepWithoutMinimumSilenceNothingIsReported) {
  answeredByAMachine({.silence = 0, .trailing = 1000, .timeout = 0, .buffer = 500});
  std::string error;
  // The silence begins 1 s after the beep and lasts.
  ASSERT_TRUE(farEnd().play(qsim::Timeline().speech(1000).tone(kEamdBeepTone).speech(1000), &error)) << error;
  EXPECT_TRUE(run({{1000, 1, true}, {1500, 1, false}}, 3100).parameters.empty());
  EXPECT_STREQ(inner(), "CONNECTED::EAMD");
  EXPECT_FALSE(connectedState().getSilenceDebouncer().hasDebouncingTime());
  EXPECT_TRUE(timers().m_timers.empty());
  EXPECT_TRUE(run({}, 20000).parameters.empty());
  EXPECT_STREQ(inner(), "CONNECTED::EAMD");
}

// The far end hangs up while a beep is under way: the disconnection alone
// is reported and detection is off; the channel's next call starts with no
// beep of this one left waiting.
TEST_F(DialogicEAMDTest, AHangUpDuringDetectionReportsNoResult) {
  answeredByAMachine(kEamdTimed);
  std::string error;
  ASSERT_TRUE(farEnd().play(qsim::Timeline().speech(1000).tone({.f1 = 1000, .onMs = 5000}), &error)) << error;
  EXPECT_TRUE(run({{1000, 7, true}}, 1500).parameters.empty());
  ASSERT_STREQ(inner(), "CONNECTED::EAMD_WAIT_FOR_END_OF_BEEP");
  takeReports();
  ASSERT_TRUE(farEnd().hangup(16));
  ASSERT_TRUE(runUntil([&] { return state() == "DISCONNECTED"; }));
  EXPECT_EQ(takeReports(), std::vector<int>{PSTNEvent::eBOARD_CALL_DISCONNECTED});
  EXPECT_FALSE(takeResult().has_value());
  EXPECT_TRUE(timers().m_timers.empty());
  expectDetectionOff();
  EXPECT_EQ(connectedState().getSilenceMinDuration(), ACE_Time_Value::max_time);
  ASSERT_TRUE(m_channel->dropCall());
  ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));

  // The same channel's next machine: its beep alone is waited for.
  machineAnswers();
  ASSERT_TRUE(farEnd().play(eamdGreetingAndBeep(), &error)) << error;
  EXPECT_EQ(run(kEamdOneBeep, 20000).parameters, std::vector<std::string>{"Post-AMD-Event=Tone"});
}

// Calls placed on CAS lines of both board families with call progress
// analysis and detection asked: the far end's machine (its greeting, then
// its beep) is reported, a person's answer runs no detection. A pooled line
// keeps the voice device the analysis used until detection ends, then gives
// it back: it hears the silence after the beep and the beep itself as a
// line with a voice device of its own does, so each setting gives the same
// result at the same time on both.
class DialogicCASEAMDTest : public EamdDriven<Testing::DialogicCASChannelTest> {};

TEST_F(DialogicCASEAMDTest, AnAnsweringMachineIsReportedAndAPersonIsNot) {
  // The machine's greeting lasts 6 s from the answer, its beep 0.5 s; the
  // silence after it begins 50 ms later.
  const std::vector<EamdBeep> givenBeep = {{6000, 1, true}, {6500, 1, false}};
  const struct {
    const char* what;
    const char* answer;
    EamdSettings settings;
    const char* result;  // none: no detection
    int64_t earliest;
    int64_t latest;
  } cases[] = {
      {"machine, the durations at their defaults", "cpa=machine", {}, "Tone", 6500, 6500},
      {"machine, a trailing silence", "cpa=machine", {.trailing = 1000}, "Tone", 7500, 7650},
      {"person", "cpa=human", {}, nullptr, 0, 0},
  };
  const struct {
    const char* what;
    int board;
    // One per case: a static route, once made, stays with its line.
    std::vector<const char*> staticDevices;  // none: pooled
  } lines[] = {
      {"DM3, pooled", 1, {}},
      {"Springware, pooled", 3, {}},
      {"DM3, static device", 1, {"dxxxB1C3", "dxxxB2C1", "dxxxB2C2"}},
  };
  auto* managerConfig = new ParameterHashMap;
  managerConfig->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  managerConfig->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
  managerConfig->setStringParameter("quorvel.pstn.dialogic.GTDConfigFilename",
                                    writeFile("tones.conf", "310 = 1000,50,0,0,0,0,0,0,0,0,1,0 POST_AMD_TONE\n").c_str());
  ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(managerConfig)));
  ASSERT_TRUE(m_manager->hasToneDefinitions());
  ASSERT_TRUE(addToneDefinitionsToPool());
  for (const auto& line : lines) {
    unsigned index = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(line.what) + ", " + c.what);
      configure(c.settings);
      const bool pooled = line.staticDevices.empty();
      if (pooled) {
        ASSERT_TRUE(openPooled(line.board, 6));
        drive(line.board == 1 ? "dxxxB1C2" : "dxxxB3C4");
      } else {
        const char* device = line.staticDevices.at(index);
        ASSERT_TRUE(makeStatic(line.board, 5 + index++, device));
        ASSERT_TRUE(openCas());
        drive(device);
      }
      ASSERT_TRUE(qsim::dlg::Line::at(m_cas->getDisplayName()).policy(std::string("answer@500 ") + c.answer));
      ASSERT_EQ(place({{"pstn.out.cpa.enable", "true"}, {"pstn.out.cpa.enhancedAMD", "TRUE"}}), "CALLING");
      ASSERT_TRUE(runUntil([&] { return state() != "CALLING"; }));
      ASSERT_EQ(state(), "CONNECTED");
      answered();
      const bool machine = c.result != nullptr;
      EXPECT_STREQ(inner(), machine ? "CONNECTED::EAMD" : "CONNECTED::MAIN");
      // Only detection keeps a pooled device past the answer.
      EXPECT_EQ(m_cas->holdsSignalingDevice(), machine || !pooled);
      EXPECT_EQ(logged(ERROR, "Error enabling silence detection for Enhanced Answering Machine Detection"), 0u);
      EXPECT_EQ(logged(DEBUG, "Successfully started post-AMD tone detection"), machine ? 1u : 0u);
      EXPECT_EQ(m_log->failedAssertions().size(), 0u);
      const EamdReport report = run(givenBeep, 12000);
      if (machine) {
        EXPECT_EQ(report.parameters, std::vector<std::string>{std::string("Post-AMD-Event=") + c.result});
        EXPECT_GE(report.at, c.earliest);
        EXPECT_LE(report.at, c.latest);
        EXPECT_EQ(logged(INFO, std::string("Enhanced Answering Machine Detection result: ") + c.result +
                                   ". Result obtained "),
                  1u);
      } else {
        EXPECT_TRUE(report.parameters.empty());
      }
      EXPECT_STREQ(inner(), "CONNECTED::MAIN");
      EXPECT_EQ(m_cas->holdsSignalingDevice(), !pooled) << "given back once detection ended";
      ASSERT_TRUE(m_cas->dropCall());
      while (state() != "IDLE" && runOne()) {
      }
      ASSERT_EQ(state(), "IDLE");
    }
  }
}

// Calls placed on an analog line with call progress analysis and detection
// asked, the durations at their defaults: the analysis' finding comes
// before the connection, so a machine's answer starts detection, which
// reports at the end of its beep; a person's runs none. The connection is
// reported once either way.
class DialogicAnalogEAMDTest : public EamdDriven<Testing::AnalogChannelTest> {};

TEST_F(DialogicAnalogEAMDTest, AnAnsweringMachineIsReportedAndAPersonIsNot) {
  const struct {
    const char* what;
    const char* answer;
    bool machine;
  } cases[] = {
      {"machine", "cpa=machine", true},
      {"person", "cpa=human", false},
  };
  configure({});
  ASSERT_TRUE(makeAnalog(5, 1));
  ASSERT_TRUE(openAnalog());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive("dxxxB5C1");
    ASSERT_TRUE(qsim::dlg::Line::at("dxxxB5C1").policy(std::string("answer@500 ") + c.answer));
    takeReports();
    m_log->clear();
    ASSERT_TRUE(m_analog->makeCall(leg({{"pstn.out.cpa.enable", "true"}, {"pstn.out.cpa.enhancedAMD", "TRUE"}})));
    ASSERT_TRUE(runUntil([&] { return state() != "CALLING"; }));
    ASSERT_EQ(state(), "CONNECTED");
    answered();
    EXPECT_STREQ(inner(), c.machine ? "CONNECTED::EAMD" : "CONNECTED::MAIN");
    const EamdReport report = run({{6000, 1, true}, {6500, 1, false}}, 12000);
    if (c.machine) {
      EXPECT_EQ(report.parameters, std::vector<std::string>{"Post-AMD-Event=Tone"});
      EXPECT_EQ(report.at, 6500);
    } else {
      EXPECT_TRUE(report.parameters.empty());
    }
    const std::vector<int> reports = takeReports();
    EXPECT_EQ(std::count(reports.begin(), reports.end(), PSTNEvent::eBOARD_CONNECTED), 1);
    EXPECT_STREQ(inner(), "CONNECTED::MAIN");
    ASSERT_TRUE(m_analog->dropCall());
    while (state() != "IDLE" && runOne()) {
    }
    ASSERT_EQ(state(), "IDLE");
  }
}

// A CAS line with a voice device of its own arms disconnect tone detection
// on its first connected call and keeps it for the next ones. The line's
// close stops it on the device: the board closes its static devices before
// the channels go, and a detector stopped only with its channel would find
// its device closed.
class DialogicCASConnectedTest : public Testing::DialogicCASChannelTest {};

TEST_F(DialogicCASConnectedTest, TheLinesCloseStopsItsDisconnectToneDetection) {
  auto* managerConfig = new ParameterHashMap;
  managerConfig->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  managerConfig->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
  managerConfig->setStringParameter("quorvel.pstn.dialogic.GTDConfigFilename",
                                    writeFile("tones.conf", "301 = 900,10,0,0,0,0,0,0,0,0,1,0 DISCONNECT_TONE\n").c_str());
  ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(managerConfig)));
  ASSERT_TRUE(makeStatic(1, 5, "dxxxB1C3"));
  ASSERT_TRUE(openCas());
  ASSERT_TRUE(qsim::dlg::Line::at(m_cas->getDisplayName()).policy("answer@500"));
  // Each call: whether it armed detection.
  for (const bool arms : {true, false}) {
    SCOPED_TRACE(arms ? "first call" : "second call");
    ASSERT_EQ(place(), "CALLING");
    ASSERT_TRUE(runUntil([&] { return state() != "CALLING"; }));
    ASSERT_EQ(state(), "CONNECTED");
    const std::vector<qsim::JournalEntry> enabled = calledSinceMark("dx_enbtone");
    ASSERT_EQ(enabled.size(), arms ? 1u : 0u);
    if (arms) EXPECT_EQ(enabled.front().field("device"), "dxxxB1C3");
    ASSERT_TRUE(m_cas->dropCall());
    ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; }));
    EXPECT_TRUE(calledSinceMark("dx_distone").empty());
  }
  mark();
  ASSERT_TRUE(m_cas->close());
  const std::vector<qsim::JournalEntry> stopped = calledSinceMark("dx_distone");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped.front().field("device"), "dxxxB1C3");
  EXPECT_EQ(stopped.front().field("result"), "0");
  mark();
  m_cas.reset();
  EXPECT_TRUE(calledSinceMark("dx_distone").empty());
  EXPECT_EQ(logged(ERROR, ""), 0u);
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
