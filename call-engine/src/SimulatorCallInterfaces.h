// The call engine's side of the legs that the call-engine simulator drives:
// what the plug-in reports is logged and, for most operations, handed to
// the leg's test as an event. Called on the plug-in's threads.
#pragma once

#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/Logger>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TSReferenceCount>
#include <quorvel/TestEventSink>

namespace Quorvel {

// "quorvel.call-engine.CallEngineSimulator", for every part of the simulator.
const Logger& callEngineSimulatorLogger();

class MyCallInInterface : public CallInInterface {
public:
  // Takes the sink.
  explicit MyCallInInterface(TestEventSink* eventSink);
  // Tells the test that the plug-in is done with the call.
  ~MyCallInInterface() override;
  MyCallInInterface(const MyCallInInterface&) = delete;
  MyCallInInterface& operator=(const MyCallInInterface&) = delete;

  bool invite(const CallLegInfo& legInfo) override;
  bool transfer(const CallLegInfo& target) override;
  bool remoteHungUp() override;
  bool mediaAvailable() override;
  bool receivedInfoMsg(const std::vector<Parameter>& parameters) override;
  bool otherSignalingEvent(const Call::OtherSignalingEvent& event) override;

  QUORVEL_STATIC_MEM_ACCOUNT("MyCallInInterface")

private:
  TestEventSink* m_pEventSink;
};

class MyCallOutInterface : public CallOutInterface {
public:
  // Takes the sink; going away only drops it, without ending the events.
  explicit MyCallOutInterface(TestEventSink* eventSink) : m_pEventSink(eventSink) {}
  ~MyCallOutInterface() override;

  bool redirectionRequested(const CallLegInfoVector& targets) override;
  bool inviteProceeding() override;
  bool inviteAccepted(RingType ringType) override;
  bool inviteRejected(ConnectionFailureType failure) override;
  bool remoteConnected(Call::ConnectionType type) override;
  bool remoteConnectionFailed(ConnectionFailureType failure) override;
  bool transfer(const CallLegInfo& target) override;
  bool remoteHungUp() override;
  bool mediaAvailable() override;
  bool receivedInfoMsg(const std::vector<Parameter>& parameters) override;
  bool otherSignalingEvent(const Call::OtherSignalingEvent& event) override;

  QUORVEL_STATIC_MEM_ACCOUNT("MyCallOutInterface")

private:
  CountedObjPtr<TestEventSink, TSReferenceCount> m_pEventSink;
};

}  // namespace Quorvel
