/*
 * Puts one channel on a simulated line, feeds it board events under simulated time and reads back
 * what it reported. SetUp starts the simulation, fills the manager's device pool and then builds
 * the channel; TearDown undoes this in reverse, ending with the leak checks. Events from the board
 * loop go to m_line, and what the channel posts upward collects in m_netIf. takeReports and heard
 * read that list through the shared cursor m_reported, so an event returned by one is not returned
 * again by the other.
 */
#include "DialogicChannelLineFixture.h"

#include <algorithm>

#include <dlgsim/farend.h>
#include <dlgsim/srl.h>
#include <simmedia/Simulation.h>

#include "DialogicMediaDeviceFactory.h"
#include "DialogicRoutableVoiceDeviceImpl.h"
#include "PSTNBoardChannel.h"

namespace Quorvel::Testing {

::testing::AssertionResult configureSimulation(const char* text) {
  qsim::dlg::reset();
  qsim::dlg::Inventory inventory;
  std::string error;
  if (!qsim::dlg::parseInventory(text, inventory, error))
    return ::testing::AssertionFailure() << error;
  if (!qsim::dlg::configure(inventory)) return ::testing::AssertionFailure() << "inventory refused";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult startSimulation(const char* text) {
  if (::testing::AssertionResult configured = configureSimulation(text); !configured) return configured;
  if (gc_Start(nullptr) != 0) return ::testing::AssertionFailure() << "gc_Start failed";
  return ::testing::AssertionSuccess();
}

void stopSimulation() {
  gc_Stop();
  // The count of open lines is read after gc_Stop but before the reset, the count of handles after
  // the reset, so the two checks look at different stages of the shutdown.
  EXPECT_EQ(qsim::dlg::counters().linesLeftOpen, 0u);
  qsim::dlg::reset();
  EXPECT_EQ(qsim::dlg::counters().handles, 0u);
}

const char* DialogicChannelLineTest::inventory() const {
  return "board dm3 DM3 SIM\nspan isdn e1 slot=0\nvoice boards=1 slot=100\n";
}

void DialogicChannelLineTest::SetUp() {
  ASSERT_TRUE(startSimulation(inventory()));
  ASSERT_TRUE(farEnd().policy("manual"));
  m_log = std::make_unique<LogCapture>("quorvel", TRACE);
  m_manager = Dialogic::ChannelImplBase::DeviceManagerPtr(new DialogicDeviceManager(Testing::idleNetIf()));
  auto* managerConfig = new ParameterHashMap;
  managerConfig->setStringParameter("quorvel.pstn.dialogic.defaultMediaType", "CSP");
  managerConfig->setStringParameter("quorvel.pstn.isdn.inBandProgressTonesGeneration.Provider", "none");
  ASSERT_TRUE(m_manager->configure(TSHandle<ROConfiguration>(managerConfig)));
  DialogicMediaDeviceFactory factory;
  MediaDeviceHandle handle(CountedObjPtr<DialogicMediaDevice, TSReferenceCount>(factory.getDevice(kVoiceName)));
  auto* routable = dynamic_cast<DialogicRoutableVoiceDeviceImpl*>(handle.get());
  ASSERT_NE(routable, nullptr);
  // The types are set before the device enters the pool. Both kinds are listed because makeChannel
  // can build a channel of another signalling type than ISDN.
  routable->setSupportedSignalingTypes(std::list<int>{PSTN::ISDN_SIGNALING, PSTN::ANALOG_SIGNALING});
  ASSERT_TRUE(m_manager->insertMediaDeviceInPool(handle));
  // The lambda reads m_manager at each call rather than keeping a copy, and the null test covers
  // the time after TearDown has emptied the handle.
  m_loop.tellEndsTo([this](const METAEVENT& event) { return m_manager.isNull() || m_manager->functionEnded(event); });
  makeChannel();
}

void DialogicChannelLineTest::TearDown() {
  if (m_channel->isLineOpen()) EXPECT_TRUE(m_channel->close());
  // The channel was built on references to the network interface and the manager, so it has to go
  // before either of them.
  m_channel.reset();
  m_netIf.reset();
  m_manager = {};
  m_log.reset();
  stopSimulation();
}

void DialogicChannelLineTest::makeChannel(PSTN::SignalingType signaling, const ParameterHashMap& netIfConfig) {
  if (m_channel != nullptr && m_channel->isLineOpen()) EXPECT_TRUE(m_channel->close());
  m_channel.reset();
  m_netIf = std::make_unique<RecordingChannelNetIf>(netIfConfig);
  // The new network interface starts with an empty event list, so a cursor kept from the previous
  // one would skip the new channel's first reports.
  m_reported = 0;
  m_channel = std::make_unique<TestDialogicChannel>(*m_netIf, m_manager, DynLibObjPtr<MediaEngine>(), signaling);
  m_channel->setName(kLineName);
  m_channel->setDisplayName("B1-T1");
  m_channel->setDirection(PSTNChannel::BIDIR);
  m_line = m_channel.get();
  ASSERT_TRUE(m_channel->configure(channelKeys()));
}

TSHandle<ROConfiguration> DialogicChannelLineTest::channelKeys(bool overrideCauseCode, int numRing, const Keys& extra) {
  auto* config = new ParameterHashMap;
  config->setBoolParameter("quorvel.pstn.dialogic.overrideCauseCode", overrideCauseCode);
  config->setBoolParameter("quorvel.pstn.cpa.delayedHangup", false);
  config->setBoolParameter("quorvel.tsrecorder.client.record.pstn.in", false);
  config->setIntParameter("quorvel.pstn.dialogic.gc_AcceptCall.numRing", numRing);
  for (const auto& [key, value] : extra) config->setStringParameter(key.c_str(), value.c_str());
  return TSHandle<ROConfiguration>(config);
}

bool DialogicChannelLineTest::openToIdle() {
  // The scripted next state is needed just for this initialize. It is cleared before the result is
  // looked at, so a failed initialize does not leave it set either.
  m_channel->initial().next = "OPENING";
  const bool initialized = m_channel->initialize();
  m_channel->initial().next.clear();
  if (!initialized) return false;
  // The loop stops when the channel leaves OPENING or when runOne returns false; the comparison
  // with IDLE afterwards tells success from both a stall and a wrong state.
  while (state() == "OPENING" && runOne()) {
  }
  return state() == "IDLE";
}

bool DialogicChannelLineTest::runOne() {
  return m_loop.runOne([&](const DialogicBoardSpecificEvent& event) { EXPECT_TRUE(m_line->processEvent(event)); });
}

std::size_t DialogicChannelLineTest::runQueued() {
  return m_loop.runQueued([&](const DialogicBoardSpecificEvent& event) { EXPECT_TRUE(m_line->processEvent(event)); });
}

bool DialogicChannelLineTest::runUntil(const std::function<bool()>& done) {
  // 3000 frames of 20 ms make the minute. Queued events are handed on and the condition tested
  // before the clock moves, so a condition that already holds costs no simulated time.
  for (int frame = 0; frame < 3000; ++frame) {
    runQueued();
    if (done()) return true;
    qsim::Simulation::instance().clock().advance(20);
  }
  return false;
}

void DialogicChannelLineTest::hangUpBeforeTheAnswerCompletes(const std::string& line, const std::string& device) {
  constexpr int64_t kDelayMs = 200;
  ASSERT_EQ(state(), "CALL_OFFERED");
  takeReports();
  ASSERT_TRUE(qsim::dlg::delayCompletions(device, kDelayMs));
  ASSERT_TRUE(m_line->answerCall());
  ASSERT_TRUE(qsim::dlg::Line::at(line).hangup(16));
  const qsim::Clock& clock = qsim::Simulation::instance().clock();
  // Taken after the answer was requested, so the held-back completion is due by then. The wait
  // needs a time strictly past it: from 1000 the limit is 1200, the frame at 1200 still hands on
  // events, and the wait ends at 1220.
  const int64_t late = clock.now() + kDelayMs;
  ASSERT_TRUE(runUntil([&] { return clock.now() > late; }));
  EXPECT_EQ(state(), "DISCONNECTED");
  const std::vector<int> reports = takeReports();
  EXPECT_NE(std::find(reports.begin(), reports.end(), PSTNEvent::eBOARD_CALL_DISCONNECTED), reports.end());
  EXPECT_EQ(std::find(reports.begin(), reports.end(), PSTNEvent::eBOARD_CALL_ANSWERED), reports.end());
  EXPECT_EQ(std::find(reports.begin(), reports.end(), PSTNEvent::eBOARD_CONNECTED), reports.end());
  // Lifted before the drop, so that the drop's own completion is not held back as well.
  ASSERT_TRUE(qsim::dlg::delayCompletions(device, 0));
  ASSERT_TRUE(m_line->dropCall());
  ASSERT_TRUE(runUntil([&] { return state() == "IDLE"; })) << state();
  EXPECT_EQ(takeReports(), std::vector<int>{PSTNEvent::eBOARD_CALL_DROPPED});
}

std::vector<int> DialogicChannelLineTest::takeReports() {
  std::vector<int> types;
  for (; m_reported < m_netIf->events.size(); ++m_reported) types.push_back(m_netIf->events[m_reported]->getType());
  return types;
}

std::vector<std::pair<int, int>> DialogicChannelLineTest::heard() {
  std::vector<std::pair<int, int>> out;
  // Saved first because takeReports moves the cursor to the end; the events between the two
  // positions are the ones to describe.
  const std::size_t first = m_reported;
  takeReports();
  for (std::size_t i = first; i < m_reported; ++i) {
    const PSTNEvent& event = *m_netIf->events[i];
    // Stays -1 for an event of none of the three classes below. kAnyDetail is -2, so "no detail"
    // and "any detail" cannot be confused.
    int detail = -1;
    if (const auto* failed = dynamic_cast<const PSTNBoardChannel::MakeCallFailureEvent*>(&event))
      detail = failed->getFailure().getValue();
    if (const auto* transfer = dynamic_cast<const PSTNBoardChannel::PSTN1ChannelXferFailureEvent*>(&event))
      detail = transfer->getFailure().getValue();
    if (const auto* connected = dynamic_cast<const PSTNBoardChannel::ConnectionEvent*>(&event))
      detail = connected->getConnectionType();
    out.emplace_back(event.getType(), detail);
  }
  return out;
}

bool sameReports(const std::vector<std::pair<int, int>>& heard, const std::vector<std::pair<int, int>>& expected) {
  if (heard.size() != expected.size()) return false;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    if (heard[i].first != expected[i].first) return false;
    // An expected {type, -2} accepts a heard {type, 5}, while an expected {type, -1} accepts just
    // a report without a detail.
    if (expected[i].second != kAnyDetail && heard[i].second != expected[i].second) return false;
  }
  return true;
}

std::vector<qsim::JournalEntry> DialogicChannelLineTest::calledSinceMark(const std::string& function) const {
  std::vector<qsim::JournalEntry> entries;
  for (const qsim::JournalEntry& entry : qsim::dlg::journal().latest(10000, function))
    if (entry.sequence > m_mark) entries.push_back(entry);
  return entries;
}

std::size_t DialogicChannelLineTest::logged(LogLevel level, const std::string& part) const {
  return countLinesWith(m_log->messages(level), part);
}

std::size_t DialogicChannelLineTest::apiCalls(const std::string& call) const {
  std::size_t n = 0;
  // rfind with position 0 can match at the start of the line alone, so a line that mentions the
  // call further on adds 0.
  for (const std::string& line : m_log->messages(DEBUG)) n += line.rfind(call, 0) == 0;
  return n;
}

void DialogicChannelLineTest::fireOnlyTimer(const ACE_Time_Value& delay) {
  // Fatal, because the next line dereferences begin(), which an empty map does not allow.
  ASSERT_EQ(m_netIf->timers.m_timers.size(), 1u);
  const long id = m_netIf->timers.m_timers.begin()->first;
  EXPECT_EQ(m_netIf->timers.m_delays[id], delay);
  EXPECT_TRUE(m_netIf->timers.fire(id));
}

long DialogicChannelLineTest::offerCall() {
  std::string why;
  const long crn = farEnd().offer(qsim::dlg::Offer{.detected = false}, &why);
  EXPECT_NE(crn, 0) << why;
  // The call is set on the channel by hand and the board's events for it are thrown away, so the
  // channel's state does not change through the offer.
  m_line->setCRN(crn);
  m_line->setCallDirection(Dialogic::ChannelImplBase::INBOUND_CALL);
  dropQueuedEvents();
  return crn;
}

void DialogicChannelLineTest::dropQueuedEvents() {
  // A zero timeout makes sr_waitevt return at once, with a non-zero result when the queue is
  // empty, which ends the loop.
  while (sr_waitevt(0) == 0) {
    METAEVENT event{};
    gc_GetMetaEvent(&event);
  }
}

void DialogicChannelLineTest::endCall(long crn) {
  int callState = 0;
  // When the state cannot be read, drop and release are both skipped. A call has to be idle before
  // its release, hence the synchronous drop for one that is not.
  if (gc_GetCallState(crn, &callState) == 0) {
    if (callState != GCST_IDLE) gc_DropCall(crn, 16, EV_SYNC);
    EXPECT_EQ(gc_ReleaseCallEx(crn, EV_SYNC), 0);
  }
  dropQueuedEvents();
  m_line->resetCRN();
  m_line->setCallDirection(Dialogic::ChannelImplBase::NO_CALL);
}

}  // namespace Quorvel::Testing
