// The D-channel of one ISDN board, opened as the line device
// ":N_dtiB<board>:P_ISDN": after an initial delay its state is followed,
// operators are told when it goes down and comes back up, and on DM3 boards
// a down D-channel is asked up again every period until it is up. Events
// come on the board thread; the timers run on the network-interface task.
#pragma once

#include <dlgsim/gc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <quorvel/CachedLLLogger>
#include <quorvel/Fallible>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>
#include <quorvel/TimeoutData>
#include <quorvel/TimeoutProcessor>
#include <quorvel/TimerScheduler>

#include "DialogicBoardRunnable.h"

namespace Quorvel {

class DialogicBoardRunnable::ISDNTrunk : public std::enable_shared_from_this<ISDNTrunk> {
public:
  enum BoardFamily : int { SPRINGWARE = 0, DM3 = 1 };

  // Made through std::make_shared: the timers hold the trunk while they run.
  ISDNTrunk(std::string name, TimerScheduler& timerScheduler, unsigned board, BoardFamily boardFamily);
  // Leaves the line device as it is: close closes it.
  ~ISDNTrunk();
  ISDNTrunk(const ISDNTrunk&) = delete;
  ISDNTrunk& operator=(const ISDNTrunk&) = delete;

  // Reads the activation period and the initial delay; false on a value
  // out of range.
  bool configure(const TSHandle<ROConfiguration>& config);
  // Opens the line device and starts the initial delay.
  bool open();
  // Cancels both timers and closes the line device; nothing is scheduled
  // afterwards and an expiry already queued does nothing.
  bool close();
  // Board thread: one GlobalCall event of the line device. Always true.
  bool processISDNTrunkEvent(const METAEVENT& event);

  const std::string& getName() const { return m_strName; }

private:
  class ISDNTrunkTimeoutData;
  class ActivationTimeoutProcessor;

  // Network-interface task: an expiry of one of the trunk's timers.
  void processTimeout(const TimeoutData* data);
  // The callers hold m_mutex.
  void startMonitoring();
  void checkDChannel(bool report);
  void logChannelStatus(bool report);
  bool setDChannelState(int state);
  bool scheduleActivationTimer();
  bool cancelActivationTimer();
  bool cancelDelayedLoggingTimer();
  long schedule(const ISDNTrunkTimeoutData& data, long delaySec, long intervalSec);

  CachedLLLogger m_logger;
  const std::string m_strName;
  Fallible<LINEDEV> m_lineDev;
  int m_iStateBuf = DATA_LINK_UP;
  TimerScheduler& m_timerScheduler;
  std::unique_ptr<ISDNTrunkTimeoutData> m_pInitialDelayTimeoutData;
  std::unique_ptr<ISDNTrunkTimeoutData> m_pActivationTimeoutData;
  Fallible<long> m_lDChannelActivationTimerID;
  Fallible<long> m_lDelayedLoggingTimerID;
  const unsigned m_uiBoard;
  const BoardFamily m_boardFamily;
  bool m_bDChannelUp = true;
  // Set on one thread, read on the other.
  std::atomic<bool> m_bInitialDelayElapsed{false};
  std::atomic<bool> m_bOpened{false};
  Fallible<int> m_autoActivationTimeoutSec;
  int m_iInitialDelaySec = 0;
  // Orders the board thread's events and close against the expiries.
  std::mutex m_mutex;
};

}  // namespace Quorvel
