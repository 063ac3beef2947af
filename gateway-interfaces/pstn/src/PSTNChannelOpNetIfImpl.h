// Channel operations of the PSTN network interface: quiesce, put out of
// service or put in service every channel a selector accepts, with one
// overall result for the requester. The operation runs on the
// network-interface task: each selected channel gets an event that carries
// the operation, reports its own outcome later (or at once, from inside its
// processEvent), and once all have reported the requester is told.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <ace/Method_Request.h>

#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/ManageableTask>
#include <quorvel/StaticMemAllocator>

#include "ObjectWithChannelOps.h"
#include "PSTNEvent.h"

namespace Quorvel {

class PSTNBidirStateMachine;

class PSTNChannelOpNetIfImpl : public virtual ObjectWithChannelOps, public virtual ManageableTask {
public:
  using ChannelPtr = CountedObjPtr<PSTNBidirStateMachine, ReferenceCount>;
  using ChannelVector = std::vector<ChannelPtr>;

  // How a channel reports the end of its part of an operation.
  class ChannelOpCallback : public virtual Object {
  public:
    virtual void completion(const char* channelName, bool success) = 0;
  };
  using ChannelOpCallbackPtr = CountedObjPtr<ChannelOpCallback, ReferenceCount>;

  class ChannelOp;
  class ChannelOp_MO;
  class ChannelOpEvent;

  // Any thread. Refused (false, and the callback told) unless the task is
  // RUNNING; otherwise true when the operation was queued.
  bool channelOp(ChannelOpType type, ChannelMatch* selector, OpStatusWithErrorCallback* callback) override;

  // The operation's event type.
  static PSTNEvent::EventType getChannelOpEventType(ChannelOpType type);

protected:
  // Queues a request on the network-interface task.
  virtual bool channelOpEnqueue(ACE_Method_Request* request, const char* name) = 0;
  // On the task: appends every channel whose display name the selector
  // accepts, in the order of the channel table.
  virtual void channelOpFindChannels(const ChannelMatch& selector, ChannelVector& channels) = 0;

private:
  // On the task; takes the operation.
  void channelOp_i(ChannelOp* op);
};

// An operation in progress, shared by the code that started it and by the
// events that the channels keep; on the network-interface task only.
class PSTNChannelOpNetIfImpl::ChannelOp : public ChannelOpCallback {
public:
  ChannelOp(ChannelOpType type, ChannelMatch* selector, OpStatusWithErrorCallback* callback)
      : m_type(type), m_pSelector(selector), m_pCallback(callback) {}

  ChannelOpType getType() const { return m_type; }
  const ChannelMatch& getSelector() const { return *m_pSelector; }
  ChannelVector& getChannels() { return m_channels; }

  // Sends each selected channel its event. A channel that refuses the
  // event counts as failed and the others still get theirs.
  void initiateChannelOp(const CountedObjPtr<ChannelOp, ReferenceCount>& self);
  void completion(const char* channelName, bool success) override;
  // Tells the requester, if any, and lets it go.
  void notifyFailure(const std::string& text);

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNChannelOpNetIfImpl::ChannelOp")

private:
  // Channels are not held past their event: one that keeps its event,
  // which holds the operation, would otherwise keep itself alive.
  struct ChannelData {
    Fallible<bool> m_bSuccess;
  };

  void notifySuccess();

  ChannelOpType m_type;
  std::unique_ptr<ChannelMatch> m_pSelector;
  std::unique_ptr<OpStatusWithErrorCallback> m_pCallback;
  ChannelVector m_channels;   // until their events are sent
  std::uint32_t m_uiNumSelected = 0;
  std::unordered_map<std::string, ChannelData> m_channelDataHash{100};
  std::uint32_t m_uiNumCompleted = 0;
  std::uint32_t m_uiNumFailed = 0;
};

// A request dropped unrun (the task stopped meanwhile) still tells the
// requester, who was told the operation was launched.
class PSTNChannelOpNetIfImpl::ChannelOp_MO : public ACE_Method_Request {
public:
  ChannelOp_MO(PSTNChannelOpNetIfImpl& netIf, ChannelOp* op) : m_netIf(netIf), m_pOp(op) {}
  ~ChannelOp_MO() override;
  int call() override;

  QUORVEL_STATIC_MEM_ACCOUNT("PSTNChannelOpNetIfImpl::ChannelOp_MO")

private:
  PSTNChannelOpNetIfImpl& m_netIf;
  std::unique_ptr<ChannelOp> m_pOp;   // until it runs
};

// eQUIESCE_CHANNEL, ePUT_CHANNEL_OUT_OF_SERVICE or ePUT_CHANNEL_IN_SERVICE,
// with the operation that waits for the channel's answer (none for the
// initial service state of the channels). Copies share the operation.
class PSTNChannelOpNetIfImpl::ChannelOpEvent : public PSTNEventImpl {
public:
  ChannelOpEvent(EventType type, const ChannelOpCallbackPtr& op) : PSTNEventImpl(type), m_pOp(op) {}

  const ChannelOpCallbackPtr& getChannelOp() const { return m_pOp; }
  ChannelOpEvent* clone() const override { return new ChannelOpEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("ChannelOpEvent")

private:
  ChannelOpCallbackPtr m_pOp;
};

}  // namespace Quorvel
