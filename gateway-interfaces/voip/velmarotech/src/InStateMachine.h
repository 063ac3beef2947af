// The call-leg machine of an inbound SIP call. Pooled by the plug-in and
// prepared for each call by initialize.
#pragma once

#include <functional>

#include <quorvel/CallInterface>
#include <quorvel/ConnectionType>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/ReferenceCount>
#include <quorvel/TimerScheduler>

#include "KvSipIncomingCall.h"
#include "KvSipInviteMessage.h"
#include "VoipStateMachine.h"

namespace Quorvel {

using InCallIfPtr = CountedObjPtr<CallInInterface, ReferenceCount>;
class VoipEndpointFactory;

class InStateMachine : public VoipStateMachine<InCallIfPtr> {
public:
  InStateMachine();

  // The call identifier is set first; `callIf` is empty when the call
  // engine refused the call. Enters INITIAL with an empty event queue.
  bool initialize(const CountedObjPtr<InStateMachine, ReferenceCount>& self, TimerScheduler& scheduler,
                  VoipEndpointFactory& factory, const InCallIfPtr& callIf);

  // The SIP side of the call, from the stack's call and its INVITE.
  void createInSipLeg(const KvHandle<KvSipIncomingCall>& call, const KvHandle<KvSipInviteMessage>& invite);

  // The call engine's answer classification, kept from its report to the 200.
  const Fallible<Call::ConnectionType>& getRemoteConnectionType() const { return m_remoteConnectionType; }
  void setRemoteConnectionType(Call::ConnectionType type) { m_remoteConnectionType = type; }
  void resetRemoteConnectionType() { m_remoteConnectionType.invalidate(); }

  // Run once when the call ends: gives back the stack adapter's binding,
  // as the stack may hold the adapter long after the call.
  void setEndOfCallRelease(std::function<void()> release) { m_endOfCallRelease = std::move(release); }
  void done() override;

  QUORVEL_STATIC_MEM_ACCOUNT("InStateMachine")

private:
  VoipEndpointFactory* m_pFactory = nullptr;
  Fallible<Call::ConnectionType> m_remoteConnectionType;
  std::function<void()> m_endOfCallRelease;
};

}  // namespace Quorvel
