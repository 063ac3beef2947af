// The call engine's side of an outbound leg: a plug-in reports the leg's
// progress through a CallOutProxy on its own threads, and each report
// reaches the call's machine as one event on the engine thread, addressed
// to the proxy's data. Also the event records that carry an out leg's data,
// two of which the in-leg proxy shares.
#pragma once

#include <memory>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/CloneableObjPtr>
#include <quorvel/ConnectionFailureType>
#include <quorvel/ConnectionType>
#include <quorvel/OtherSignalingEvent>
#include <quorvel/Parameter>
#include <quorvel/StaticMemAllocator>

#include "GWCallEngineEvent.h"
#include "GWCallSMProxy.h"

namespace Quorvel::GW {

class RingTypeEvent : public EventImpl {
public:
  RingTypeEvent(EventType type, const CallSMProxyData& destination, RingType ringType)
      : EventImpl(type, destination), m_ringType(ringType) {}
  RingTypeEvent* clone() const override { return new RingTypeEvent(*this); }
  RingType getRingType() const { return m_ringType; }

private:
  RingType m_ringType;
};

class ConnectionTypeEvent : public EventImpl {
public:
  ConnectionTypeEvent(EventType type, const CallSMProxyData& destination, Call::ConnectionType connectionType)
      : EventImpl(type, destination), m_connectionType(connectionType) {}
  ConnectionTypeEvent* clone() const override { return new ConnectionTypeEvent(*this); }
  Call::ConnectionType getConnectionType() const { return m_connectionType; }

private:
  Call::ConnectionType m_connectionType;
};

// Holds its own copy of the failure, detail included.
class ConnFailureEvent : public EventImpl {
public:
  ConnFailureEvent(EventType type, const CallSMProxyData& destination, const ConnectionFailureType& failure)
      : EventImpl(type, destination), m_failure(failure) {}
  ConnFailureEvent* clone() const override { return new ConnFailureEvent(*this); }
  const ConnectionFailureType& getFailure() const { return m_failure; }

private:
  ConnectionFailureType m_failure;
};

// The redirection targets, every one cloned.
class RedirectionInfoEvent : public EventImpl {
public:
  RedirectionInfoEvent(EventType type, const CallSMProxyData& destination, const CallLegInfoVector& targets)
      : EventImpl(type, destination), m_targets(targets) {}
  RedirectionInfoEvent* clone() const override { return new RedirectionInfoEvent(*this); }
  const CallLegInfoVector& getTargets() const { return m_targets; }

private:
  CallLegInfoVector m_targets;
};

// An INFO message's parameters, owned; may be null.
class InfoMsgEvent : public EventImpl {
public:
  InfoMsgEvent(EventType type, const CallSMProxyData& destination, std::unique_ptr<std::vector<Parameter>> parameters)
      : EventImpl(type, destination), m_pParameters(std::move(parameters)) {}
  InfoMsgEvent(const InfoMsgEvent& other);
  InfoMsgEvent& operator=(const InfoMsgEvent&) = delete;
  InfoMsgEvent* clone() const override { return new InfoMsgEvent(*this); }
  const std::vector<Parameter>* getParameters() const { return m_pParameters.get(); }

private:
  std::unique_ptr<std::vector<Parameter>> m_pParameters;
};

// A leg's other signalling event, owned; empty when its clone was not a
// Call::OtherSignalingEvent. Copies clone it in full, so a copied enhanced
// answering-machine detection keeps its parameters.
class OtherSignalingEvent : public EventImpl {
public:
  OtherSignalingEvent(EventType type, const CallSMProxyData& destination, const Call::OtherSignalingEvent& event)
      : EventImpl(type, destination), m_pEvent(event) {}
  OtherSignalingEvent* clone() const override { return new OtherSignalingEvent(*this); }
  const Call::OtherSignalingEvent* getEvent() const { return m_pEvent.get(); }

private:
  CloneableObjPtr<Call::OtherSignalingEvent> m_pEvent;
};

class CallOutProxyFactory {
public:
  class CallOutProxy;

  explicit CallOutProxyFactory(CallEngineImplNoT& engine);
  ~CallOutProxyFactory();
  CallOutProxyFactory(const CallOutProxyFactory&) = delete;
  CallOutProxyFactory& operator=(const CallOutProxyFactory&) = delete;

  // Engine thread: a proxy for the call machine filed under that name in the
  // engine's call table, owned by the caller, with `outProxyData` set to its
  // data; null, with `outProxyData` reset, when there is no such call.
  CallOutInterface* newCallOutProxy(const char* callSMName, CallSMProxyData& outProxyData);

private:
  CallEngineImplNoT& m_engine;
};

// Made on the engine thread, used on the plug-in's threads; its destruction
// disables it in the call machine and gives its identifier back on the
// engine thread.
class CallOutProxyFactory::CallOutProxy : public CallOutInterface, public CallSMProxy {
public:
  using CallSMProxy::CallSMProxy;
  ~CallOutProxy() override;

  bool redirectionRequested(const CallLegInfoVector& targets) override;
  bool inviteProceeding() override;
  bool inviteAccepted(RingType ringType) override;
  bool inviteRejected(ConnectionFailureType failure) override;
  bool remoteConnected(Call::ConnectionType type) override;
  bool remoteConnectionFailed(ConnectionFailureType failure) override;
  bool transfer(const CallLegInfo& target) override { return postLegInfo(CallEngineEvent::TRANSFER, target); }
  bool remoteHungUp() override { return postEvent(CallEngineEvent::HUNGUP); }
  bool mediaAvailable() override { return postEvent(CallEngineEvent::MEDIA_AVAILABLE); }
  bool receivedInfoMsg(const std::vector<Parameter>& parameters) override;
  bool otherSignalingEvent(const Call::OtherSignalingEvent& event) override;

  QUORVEL_STATIC_MEM_ACCOUNT("CallOutProxyFactory::CallOutProxy")
};

}  // namespace Quorvel::GW
