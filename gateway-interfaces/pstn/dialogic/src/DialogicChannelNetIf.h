// What a channel needs of its network interface: the sink of its upward
// events, the scheduler of its state timers, the configuration its timed
// states read and the time-slot recorder. The PSTN network interface of the
// plug-in answers it; tests give a recording one.
#pragma once

#include <quorvel/LimitedObjPtr>
#include <quorvel/ROConfiguration>
#include <quorvel/TimerScheduler>

#include "PSTNEvent.h"

namespace Quorvel {

class TSRecorderClient;

namespace Dialogic {

class ChannelNetIf {
public:
  virtual ~ChannelNetIf() = default;

  // Queues a copy: the event is handled after the channel's current one.
  virtual bool processBoardEvent(const PSTNEvent& event) = 0;
  virtual LimitedObjPtr<TimerScheduler> getTimerScheduler() = 0;
  // Null when there is none.
  virtual const ROConfiguration* getChannelConfiguration() const = 0;
  virtual TSRecorderClient& getTSRecorderClient() = 0;
};

}  // namespace Dialogic
}  // namespace Quorvel
