/*
 * Records what the board thread hands to the network interface and what then reaches the two
 * lines, so that a test can compare event types, channels and threads. An event enters at
 * processBoardEvent, which notes its type and either refuses it or passes it to the base class; a
 * line's processEvent puts a copy of a board-specific one into the shared mailbox. Tests wait on
 * the mailbox and then take its content. Mailbox and interface guard their lists with a mutex
 * each, since the test reads them while other threads add.
 */
#include "DialogicBoardRunnableFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "TaskTestSupport.h"

namespace Quorvel::Testing {

void Mailbox::put(const PSTNEvent& event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The event is only borrowed for this call, hence the clone; the thread id has to be read here,
  // on the delivering thread.
  m_received.push_back({std::unique_ptr<PSTNEvent>(dynamic_cast<PSTNEvent*>(event.clone())),
                        std::this_thread::get_id()});
  m_changed.notify_all();
}

bool Mailbox::waitFor(const std::string& channel, long type) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is tested before the first sleep, so an event that is already in counts; after
  // 20 seconds without a match the result is false.
  return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
    return std::any_of(m_received.begin(), m_received.end(), [&](const Received& r) {
      const auto* event = dynamic_cast<const DialogicBoardSpecificEvent*>(r.event.get());
      return event != nullptr && event->getChannelName() == channel && event->getDialogicEvtType() == type;
    });
  });
}

bool Mailbox::waitForCount(std::size_t count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_received.size() >= count; });
}

std::vector<Received> Mailbox::take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Move construction leaves the member vector empty, so later waits count only what came after
  // this call.
  return std::move(m_received);
}

bool RecordingLine::processEvent(const PSTNEvent& event) {
  if (event.getType() == PSTNEvent::eBOARD_SPECIFIC) m_mailbox.put(event);
  return ScriptedChannel::processEvent(event);
}

bool RecordingBoardRunnable::initializeBoardChannels(const TSHandle<ROConfiguration>& config,
                                                     ChannelContainer* channels) {
  readNotifyDelays(*config);
  addIsdnChannelName(kIsdnLine);
  // Board 1's D-channel is monitored when the configuration asks for it.
  bool monitoring = false;
  if (config->getBoolParameter("quorvel.pstn.dialogic.isdn.dChannelMonitoring", monitoring) && monitoring &&
      !addIsdnTrunk(1, 1, config))
    return false;
  PSTNChannelContainer<PSTNTaskChannel>::GroupPtr group(
      new PSTNChannelGroupImpl<PSTNTaskChannel, PSTNChannel::AscendingLinearComparator>("group1",
                                                                                        PSTNChannel::BIDIR));
  // The lines are numbered 0 and 1 in the order of the names.
  unsigned line = 0;
  for (const char* name : {kIsdnLine, kOtherLine}) {
    PSTNTaskChannel::BoardChannelPtr boardChannel(new TestBoardChannel(name, line++));
    group->addChannel(
        PSTNGatewayNetIfImpl::TaskChannelPtr(new RecordingLine(m_netIf, boardChannel, m_pScript, m_mailbox)));
  }
  channels->addGroup(group);
  return true;
}

bool RecordingDialogicNetIf::processBoardEvent(const PSTNEvent& event) {
  {
    // The lock ends with this block, so the base class runs without it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_types.push_back(event.getType());
  }
  const auto* board = dynamic_cast<const DialogicBoardSpecificEvent*>(&event);
  if (board != nullptr && board->getDialogicEvtType() == refusedType) return false;
  return DialogicGatewayNetIf::processBoardEvent(event);
}

std::vector<PSTNEvent::EventType> RecordingDialogicNetIf::types() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_types;
}

std::thread::id RecordingDialogicNetIf::taskThread() {
  std::thread::id id;
  Gate done;
  // The lambda writes to locals by reference, so this method must not return before the gate
  // opens.
  enqueue(newMO([&] {
            id = std::this_thread::get_id();
            done.open();
          }),
          "test");
  EXPECT_TRUE(done.wait());
  return id;
}

DialogicBoardRunnable::DeviceManagerPtr RecordingDialogicNetIf::deviceManager() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pDeviceManager;
}

JRunnable* RecordingDialogicNetIf::newBoardRunnable(PSTNGatewayNetIfImpl& netIf,
                                                    const TSHandle<ROConfiguration>& config) {
  auto* runnable = new RecordingBoardRunnable(netIf, config, script, mailbox);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pDeviceManager = runnable->getDeviceManager();
  return runnable;
}

}  // namespace Quorvel::Testing
