// The plug-in's network interface on the simulated boards with two recording
// lines in place of the device groups, for the board runnable's tests and
// the board-event benchmark: each line keeps a copy of every board-specific
// event it gets, with the thread it ran on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DialogicBoardRunnable.h"
#include "DialogicGatewayNetIf.h"
#include "TestBoard.h"

namespace Quorvel::Testing {

// A board-specific event a line got, and the thread it ran on.
struct Received {
  std::unique_ptr<PSTNEvent> event;
  std::thread::id thread;
};

class Mailbox {
public:
  void put(const PSTNEvent& event);
  // Waits until an event of that GlobalCall type came to the line.
  bool waitFor(const std::string& channel, long type);
  // Waits until `count` events are in.
  bool waitForCount(std::size_t count);
  std::vector<Received> take();

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Received> m_received;
};

// A scripted line that also keeps its board-specific events.
class RecordingLine : public ScriptedChannel {
public:
  RecordingLine(PSTNGatewayNetIfImpl& netIf, const BoardChannelPtr& boardChannel,
                const std::shared_ptr<BoardScript>& script, Mailbox& mailbox)
      : ScriptedChannel(netIf, boardChannel, script), m_mailbox(mailbox) {}
  bool processEvent(const PSTNEvent& event) override;

private:
  Mailbox& m_mailbox;
};

inline constexpr const char* kIsdnLine = "B1-T1";
inline constexpr const char* kOtherLine = "B1-T2";

// The runnable of the plug-in with two recording lines in place of the
// device groups; the first is an ISDN channel. The notify delays are read
// from the configuration as the device groups' start reads them, and board
// 1 gets its D-channel trunk when the configuration turns monitoring on.
class RecordingBoardRunnable : public DialogicBoardRunnable {
public:
  RecordingBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config,
                         std::shared_ptr<BoardScript> script, Mailbox& mailbox)
      : DialogicBoardRunnable(netIf, config), m_netIf(netIf), m_pScript(std::move(script)), m_mailbox(mailbox) {}

protected:
  bool initializeBoardChannels(const TSHandle<ROConfiguration>& config, ChannelContainer* channels) override;

private:
  PSTNGatewayNetIfImpl& m_netIf;
  std::shared_ptr<BoardScript> m_pScript;
  Mailbox& m_mailbox;
};

// The plug-in's network interface over that runnable; it keeps the type of
// every event the board thread hands it and refuses those of `refusedType`.
class RecordingDialogicNetIf : public DialogicGatewayNetIf {
public:
  explicit RecordingDialogicNetIf(const TSHandle<ROConfiguration>& config) : DialogicGatewayNetIf(config) {}

  bool processBoardEvent(const PSTNEvent& event) override;
  std::vector<PSTNEvent::EventType> types();
  // The task as the gateway sees it.
  PSTNGatewayNetIf& task() { return *this; }
  // The thread of the task.
  std::thread::id taskThread();
  // The device manager of the runnable; null before the board thread made it.
  DialogicBoardRunnable::DeviceManagerPtr deviceManager();

  std::shared_ptr<BoardScript> script = std::make_shared<BoardScript>();
  Mailbox mailbox;
  std::atomic<long> refusedType{0};

private:
  JRunnable* newBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) override;

  std::mutex m_mutex;
  std::vector<PSTNEvent::EventType> m_types;
  DialogicBoardRunnable::DeviceManagerPtr m_pDeviceManager;
};

}  // namespace Quorvel::Testing
