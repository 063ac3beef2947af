// What the machines of a PSTN channel need of their network interface: its
// table of the channels each call uses, proxies onto the channel for
// reports that must come after the current event, and its timers.
#pragma once

#include <string>

#include <quorvel/LimitedObjPtr>
#include <quorvel/TaskObjectProxyData>

namespace Quorvel {

class PSTNTaskChannel;
class PSTNTaskChannelProxy;
class TimerScheduler;

class PSTNStateMachineNetIf {
public:
  virtual ~PSTNStateMachineNetIf() = default;

  // The channel no longer serves the call.
  virtual void callChannelDone(const char* callId, const char* channelName) = 0;
  // A new proxy for the named channel, its registration in `out`; null for
  // an unknown name. The caller owns the proxy.
  virtual PSTNTaskChannelProxy* getChannelProxy(const std::string& channelName,
                                                TaskObjectProxyData<PSTNTaskChannel>& out) = 0;
  virtual LimitedObjPtr<TimerScheduler> getTimerScheduler() = 0;
};

}  // namespace Quorvel
