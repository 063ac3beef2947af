// The call-leg machine of an outbound SIP leg. Pooled by the plug-in and
// prepared for each leg by initialize.
#pragma once

#include <memory>

#include <quorvel/CallInfo>
#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>
#include <quorvel/TimerScheduler>

#include "VoipEndpointFactory.h"
#include "VoipStateMachine.h"

namespace Quorvel {

using OutCallIfPtr = CountedObjPtr<CallOutInterface, ReferenceCount>;

class OutStateMachine : public VoipStateMachine<OutCallIfPtr> {
public:
  OutStateMachine();
  ~OutStateMachine() override;

  // Gives the machine a fresh SIP leg whose media asks `factory` for its
  // endpoints, reads the early-media setting and enters INITIAL with an
  // empty event queue.
  bool initialize(const OutCallIfPtr& callIf, VoipEndpointFactory& factory, TimerScheduler& scheduler);

  // The call information of the invite being placed; null outside
  // INVITING and REMOTE_RINGING.
  const CallInfo* getCallInfo() const { return m_pCallInfo.get(); }
  void setCallInfo(const CallInfo& callInfo) { m_pCallInfo.reset(callInfo.clone()); }
  void releaseCallInfo() { m_pCallInfo.reset(); }

  bool acceptsEarlyMedia() const { return m_bAcceptEarlyMedia; }
  bool ignores180() const { return m_bIgnore180; }
  bool accepts183() const { return m_bAccept183; }
  // From the routed leg's "sip.out.ignore180" and "sip.out.accept183".
  void readLegFlags(const CallLegInfo& legInfo);

  QUORVEL_STATIC_MEM_ACCOUNT("OutStateMachine")

private:
  std::unique_ptr<CallInfo> m_pCallInfo;
  bool m_bAcceptEarlyMedia = true;
  bool m_bIgnore180 = false;
  bool m_bAccept183 = false;
};

}  // namespace Quorvel
