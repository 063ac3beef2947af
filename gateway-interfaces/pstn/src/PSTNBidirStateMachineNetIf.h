// What a channel's call machine needs of its network interface beyond
// what its media machine needs: the table of the calls on each channel,
// new calls offered to the call engine, the media callbacks of a call,
// its configuration, and the report of a channel closed for good.
#pragma once

#include <string>

#include <quorvel/CallInterface>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/TaskObjectProxyData>

#include "PSTNStateMachineNetIf.h"

namespace Quorvel {

class ROConfiguration;

class PSTNBidirStateMachineNetIf : public PSTNStateMachineNetIf {
public:
  // The channel now serves the call; false when it already did.
  virtual bool newCallChannel(const char* callId, const char* channelName) = 0;
  // A callback through which the media engine reports to the named
  // channel, bound in `out`; null when there is none. The caller owns it.
  virtual MediaEndpointCallback* getMediaCallback(const std::string& channelName, const std::string& callId,
                                                  TaskObjectProxyData<PSTNTaskChannel>& out) = 0;
  // A new call's identifier.
  virtual void newCallId(std::string& callId) const = 0;
  // The in-leg of the named channel's incoming call, bound in `out`, offered
  // to the call engine: the engine's side of the call, or null when it
  // refused.
  virtual CallInInterface* getCallInInterface(const std::string& channelName, const std::string& callId,
                                              TaskObjectProxyData<PSTNTaskChannel>& out) = 0;
  // The parameters the channels read when they are built; null when none.
  virtual const ROConfiguration* getChannelConfiguration() const = 0;
  // The channel reached its final state.
  virtual void channelOutOfServiceFinal(const char* channelName) = 0;
};

}  // namespace Quorvel
