// An inbound call-leg machine driven straight by a test or a benchmark,
// without the plug-in's task: its media over recording endpoints (whose
// capacity the driver gives), a call engine that takes every invitation,
// and timers that fire only when told.
#pragma once

#include <quorvel/MediaEndpointCapacity>

#include "InStateMachine.h"
#include "KvSipIncomingCall.h"
#include "SilentCallIn.h"
#include "SipCallEvents.h"
#include "TypicalLeg.h"
#include "VoipMediaTestSupport.h"
#include "quorvel-testing/ManualTimerScheduler.h"

namespace Quorvel::Testing {

class DrivenInMachine : public VoipStateMachineOwner {
public:
  // Prepared for a call, as the plug-in prepares a pooled machine.
  explicit DrivenInMachine(const TSHandle<ROConfiguration>& config) {
    machine->configure(config, this);
    machine->setCallId("driven-call");
    machine->initialize(machine, scheduler, factory, InCallIfPtr(new SilentCallIn));
  }
  void stateMachineOutOfService(const VoipStateMachineNoT&) override {}

  // The stack's new call, as the plug-in hands it to the machine.
  bool called(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite) {
    return machine->processEvent(CalledEvent(call, invite, nullptr, 0));
  }
  // The media engine's answer to the endpoint's request for its capacity.
  bool giveCapacity() {
    return machine->processEvent(
        VoipSetCapacityMediaEvent(0, MediaEndpoint::RX_DIRECTION, new MediaEndpointCapacity(endpointCapacity())));
  }
  std::string state() const { return machine->getCurrentStateName(); }

  ManualTimerScheduler scheduler;
  RecordingEndpointFactory factory;
  CountedObjPtr<InStateMachine, ReferenceCount> machine{new InStateMachine};
};

}  // namespace Quorvel::Testing
