// "CONNECTED", the established call of either call-leg machine. It answers
// INFO both ways and the stack's time-out itself; everything else goes to
// a machine of its own whose sub-states follow the dialog: the media being
// (re)started, the media running, a REFER transfer under way, a transfer
// done. When a sub-state ends the call, the inner machine reaches
// "DISCONNECTING" or "IDLE" and the outer machine moves to its state of
// that name.
#pragma once

#include <string>

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/NoTimeoutState>
#include <quorvel/ReferenceCount>

#include "VoipStateMachine.h"

namespace Quorvel {

template <class CallIfPtr>
class Connected : public VoipNamedState<CallIfPtr>, public NoTimeoutState<VoipEvent> {
public:
  Connected(const ObjectWithLogger<CallLogger>& owner, VoipStateMachine<CallIfPtr>* machine);
  ~Connected() override;

  const char* getName() const override { return "CONNECTED"; }
  void entryAction(const VoipEvent& event, std::string& next) override;
  bool processEvent_i(const VoipEvent& event, std::string& next) override;
  void onStateExit(const VoipEvent& event, const std::string& next) override;

  // The sub-state the established call is in.
  const char* getSubStateName() const { return m_inner.getCurrentStateName(); }

private:
  class ConnectedSubState;
  class iInitial;
  class iConnected;
  class iMediaSetup;
  class iTransfering;
  class iTransfered;

  void setOutStateName(std::string& next);
  void relayInfo(const VoipEvent& event);

  VoipStateMachine<CallIfPtr> m_inner;
  // iConnected answered a re-INVITE with 200 and its ACK has not come.
  bool m_bReinviteAckPending = false;
};

extern template class Connected<CountedObjPtr<CallInInterface, ReferenceCount>>;
extern template class Connected<CountedObjPtr<CallOutInterface, ReferenceCount>>;

}  // namespace Quorvel
