// The PSTN network interface: one task that owns every PSTN channel. At
// start it runs the board plug-in's runnable on a board thread of its own
// and becomes RUNNING when the runnable hands the channels over; from then
// on the board thread posts the board events, each of which goes to the
// channel it names. A stop takes every channel out of service, then stops
// the board thread, and completes when the board reports eBOARD_STOPPED.
//
// A board plug-in derives from it and supplies newBoardRunnable. Every
// operation but the posting ones runs on the task's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <ace/Method_Request.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/JRunnable>
#include <quorvel/JThread>
#include <quorvel/LimitedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/StringVector>
#include <quorvel/TaskObjectProxyData>

#include "OAMCmdExecuterTaskImpl.h"
#include "OMReporterTaskImpl.h"
#include "PSTNBidirStateMachineNetIf.h"
#include "PSTNChannelContainer.h"
#include "PSTNChannelOpNetIfImpl.h"
#include "PSTNChannelPool.h"
#include "PSTNGatewayNetIf.h"
#include "PSTNTaskChannel.h"
#include "PSTNTaskChannelProxy.h"

namespace Quorvel {

class PSTNGatewayNetIfImpl : public virtual PSTNGatewayNetIf,
                             public StaticReactorTaskImpl,
                             public OMReporterTaskImpl,
                             public OAMCmdExecuterTaskImpl,
                             public PSTNChannelOpNetIfImpl,
                             public PSTNBidirStateMachineNetIf,
                             public ObjectWithLogger<LoggingIdLogger> {
public:
  using TaskChannelPtr = CountedObjPtr<PSTNTaskChannel, ReferenceCount>;
  using ChannelContainer = PSTNChannelContainer<PSTNTaskChannel>;
  using ChannelContainerPtr = CountedObjPtr<ChannelContainer, ReferenceCount>;

  class ReleaseChannel_MO;

  PSTNGatewayNetIfImpl(const TSHandle<ROConfiguration>& config, const char* taskName);
  // Requires the task STOPPED.
  ~PSTNGatewayNetIfImpl() override;

  void setCallEngine(LimitedObjPtr<CallEngine> engine) override { m_pCallEngine = engine; }
  // The caller's thread: a new out-leg, or null (the callback deleted)
  // when the task's queue is full.
  OutCallLeg* getOutCallLeg(CallOutInterface* callback, const char* callId) override;
  bool getOM(const char* name, OMObserver* observer) override;
  bool executeCommand(const OAMCommand& cmd, OAMCmdExecObserver* observer) override {
    return OAMCmdExecuterTaskImpl::executeCommand(cmd, observer);
  }
  CmdExecutionHandlerPtr findCmdExecHandler_i(const OAMCommand& cmd) const override;
  void getSupportedCommands(StringVector& commands) const override;

  // What operators see of one channel.
  struct ChannelStatus {
    std::string name;     // the display name
    std::string status;   // the OAM name of its machine's state
  };
  using ChannelStatusVector = std::vector<ChannelStatus>;
  // Task thread: every channel handed over (a second one of a name too), in
  // group and hunting order; false before the hand-over.
  bool fillChannelStatusVector(ChannelStatusVector& statuses) const;
  // Task thread: the statuses four to a line, for the monitor; false
  // before the hand-over.
  bool getTVWChannelStatusOM(ParameterValue& value) const;
  // Any thread but the task's: the statuses, asked of the task and waited
  // for at most `timeout`; false when they did not come by then (as while
  // the task stops, which drops the question).
  bool getChannelStatus(ChannelStatusVector& statuses, const ACE_Time_Value& timeout);
  // Also waits for the board thread.
  bool waitUntilDone() override;

  // The board plug-in's runnable for this network interface; null when it
  // cannot make one. The board thread owns it.
  virtual JRunnable* newBoardRunnable(PSTNGatewayNetIfImpl& netIf, const TSHandle<ROConfiguration>& config) = 0;

  // Board thread: post a clone of the event, or the container (taken in
  // every case). True when posted, or when the task is stopping and the
  // post was dropped.
  virtual bool processBoardEvent(const PSTNEvent& event);
  bool useBoardChannels(ChannelContainer* container);

  // Task thread, by a channel's machine on reaching its final
  // out-of-service state; counted once the channel's current event is done.
  void channelOutOfServiceFinal(const char* channelName) override;
  // Task thread: a new proxy for the named channel, its binding in `out`;
  // null (reported) for an unknown name. The caller owns the proxy.
  PSTNTaskChannelProxy* getChannelProxy(const std::string& channelName,
                                        TaskObjectProxyData<PSTNTaskChannel>& out) override;
  MediaEndpointCallback* getMediaCallback(const std::string& channelName, const std::string& unused,
                                          TaskObjectProxyData<PSTNTaskChannel>& out) override;
  // The task's own timers.
  LimitedObjPtr<TimerScheduler> getTimerScheduler() override { return static_cast<StaticReactorTaskImpl*>(this); }
  // Task thread: the channel bound to the identifier drops that binding.
  MOCallStatus releaseChannel(unsigned proxyId, TaskObjectContainer<PSTNTaskChannel>& container);

  PSTNChannelPool& getChannelPool() { return m_channelPool; }

  // Calls, on the task's thread. The in-leg's release unbinds the channel
  // from a refused call.
  void newCallId(std::string& callId) const override;
  CallInInterface* getCallInInterface(const std::string& channelName, const std::string& callId,
                                      TaskObjectProxyData<PSTNTaskChannel>& out) override;
  const ROConfiguration* getChannelConfiguration() const override { return getConfiguration().get(); }
  // The table of active calls: one entry per channel of a call.
  bool newCallChannel(const char* callId, const char* channelName) override;
  void callChannelDone(const char* callId, const char* channelName) override;
  void logActiveCalls(const char* where) const;
  std::size_t getNumActiveCalls() const { return m_callIdToChannelHash.size(); }
  // The invite of an out-leg: a plain call on a hunted channel, or a
  // transfer of the call of that identifier. Takes the call-out interface:
  // a channel takes it, or it is deleted once the invite was rejected
  // through it.
  MOCallStatus inviteOutChannel(unsigned proxyId, TaskObjectContainer<PSTNTaskChannel>& container,
                                CallOutInterface* callOut, const char* callId, const CallLegInfo& legInfo);

protected:
  void onSvcEntry() override;
  void handleMOCallStop() override;
  void handleMOCallKill() override;

  bool channelOpEnqueue(ACE_Method_Request* request, const char* name) override { return enqueue(request, name); }
  void channelOpFindChannels(const ChannelMatch& selector, ChannelVector& channels) override;

private:
  class OMFunctionHandler;
  class GetChannelStatus_MO;
  class ChannelOpHandler;
  class ProcessBoardEvent_MO;
  class UseBoardChannel_MO;
  class ChannelOOSFinal_MO;

  // Hands every channel an eSTOP.
  virtual void stopAllChannels();

  void populateOMHash();
  // The operators' texts ("is", "OOS", "Quiesce"), whatever their case.
  static Fallible<ChannelOpType> parseChannelOp(const std::string& text);

  MOCallStatus processBoardEvent_i(const PSTNEvent& event);
  MOCallStatus processStandardBoardEvent_i(const PSTNEvent& event);
  MOCallStatus useBoardChannels_i(ChannelContainer* container);
  void channelOutOfServiceFinal_i(const std::string& channelName);
  bool allChannelsOutOfServiceFinal() const;
  void handleMOCallStopGotChannels();
  // Lets every channel go, then asks the board thread to end.
  void stopBoardThread();
  TaskChannelPtr findChannel(const std::string& channelName) const;
  MOCallStatus inviteOutChannelPlainCall(unsigned proxyId, TaskObjectContainer<PSTNTaskChannel>& container,
                                         std::unique_ptr<CallOutInterface> callOut, const char* callId,
                                         const CallLegInfo& legInfo);
  using ProxyData = TaskObjectProxyData<PSTNTaskChannel>;
  using InitOutChannel = std::function<bool(PSTNTaskChannel&, CallOutInterface*, const ProxyData&)>;
  // Hunts a channel for the invite, binds it and hands it the call with
  // init, then the invite. A channel that refuses the call is let go and
  // the engine told.
  MOCallStatus startOutChannel(TaskObjectContainer<PSTNTaskChannel>& container, unsigned proxyId,
                               std::unique_ptr<CallOutInterface> callOut, const CallLegInfo& legInfo,
                               const InitOutChannel& init);
  // Null when none: the invite was then rejected through callOut.
  TaskChannelPtr findIdleOutChannel(CallOutInterface& callOut, const CallLegInfo& legInfo) const;
  // In the named group, or in every output group in order when null.
  TaskChannelPtr findIdleOutChannel(const char* groupName) const;
  TaskChannelPtr findIdleOutChannel(const PSTNChannelGroup<PSTNTaskChannel>& group) const;
  // Binds the named channel under the proxy's identifier.
  bool bindProxy(const std::string& channelName, PSTNTaskChannelProxy& proxy,
                 TaskObjectProxyData<PSTNTaskChannel>& out);

  ChannelContainerPtr m_pChannelContainer;
  std::unordered_map<std::string, TaskChannelPtr> m_nameToChannelHash;
  std::unordered_multimap<std::string, TaskChannelPtr> m_callIdToChannelHash;
  std::uint32_t m_uiNumChannelOutOfServiceFinal = 0;
  PSTNChannelPool m_channelPool;
  LimitedObjPtr<CallEngine> m_pCallEngine;
  CountedObjPtr<JThread, ReferenceCount> m_pBoardThread;
  CmdExecutionHandlerPtr m_pChannelOpHandler;
};

// Run when a proxy of a channel is gone: the identifier goes back to its
// generator, then the channel drops the binding.
class PSTNGatewayNetIfImpl::ReleaseChannel_MO : public ACE_Method_Request {
public:
  ReleaseChannel_MO(unsigned proxyId, IDGenerator& generator, TaskObjectContainer<PSTNTaskChannel>& container,
                    PSTNGatewayNetIfImpl& netIf)
      : m_uiProxyId(proxyId), m_idGenerator(generator), m_container(container), m_netIf(netIf) {}
  int call() override {
    m_idGenerator.takeBack(m_uiProxyId);
    return m_netIf.releaseChannel(m_uiProxyId, m_container);
  }

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNGatewayNetIfImpl::ReleaseChannel_MO")

private:
  unsigned m_uiProxyId;
  IDGenerator& m_idGenerator;
  TaskObjectContainer<PSTNTaskChannel>& m_container;
  PSTNGatewayNetIfImpl& m_netIf;
};

}  // namespace Quorvel
