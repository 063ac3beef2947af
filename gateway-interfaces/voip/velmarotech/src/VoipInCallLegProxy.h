// The call engine's handle on an inbound SIP leg: every operation becomes
// one event for the leg's machine, posted to the call thread; its
// destruction posts the release of its hold on the machine.
#pragma once

#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/IDGenerator>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TaskObjectProxy>

#include "InStateMachine.h"

namespace Quorvel {

class SipCallTask;
class VoipEvent;

class VoipInCallLegProxy : public InCallLeg, public TaskObjectProxy<InStateMachine> {
public:
  // On the call thread: registers the machine under the new identifier.
  VoipInCallLegProxy(IDGenerator& generator, ActivationQueue& queue, TaskObjectContainer<InStateMachine>& container,
                     SipCallTask& calls, const CountedObjPtr<InStateMachine, ReferenceCount>& machine);
  ~VoipInCallLegProxy() override;

  bool hangup() override;
  bool inviteAccepted(RingType ringType) override;
  bool inviteRejected(ConnectionFailureType failure) override;
  bool remoteConnected(Call::ConnectionType type) override;
  bool remoteConnectionFailed(ConnectionFailureType failure) override;
  bool mediaAvailable() override;
  bool sendInfoMsg(const std::vector<Parameter>& parameters) override;
  const char* getEngineName() const override { return "SIP IN"; }
  bool transferAccepted(RingType ringType) override;
  bool transferFailure(ConnectionFailureType failure) override;
  bool transferSuccess() override;

  QUORVEL_STATIC_MEM_ACCOUNT("VoipInCallLegProxy")

private:
  // Takes the event; `moName` is traced when it runs, `text` names the post.
  bool post(VoipEvent* event, const char* moName, const char* text);

  IDGenerator& m_generator;
  SipCallTask& m_calls;
};

}  // namespace Quorvel
