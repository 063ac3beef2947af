// The base of the inbound call-leg states: the rules they share to refuse
// the INVITE, to tell the call engine that the caller left, and to act on
// the call engine's answers and on media results.
#pragma once

#include <string>

#include <quorvel/CallInterface>
#include <quorvel/CountedObjPtr>
#include <quorvel/NoTimeoutState>
#include <quorvel/ReferenceCount>

#include "VoipStateMachine.h"

namespace Quorvel {

class InSipLeg;
class InStateMachine;
using InCallIfPtr = CountedObjPtr<CallInInterface, ReferenceCount>;

class VoipInNamedState : public VoipNamedState<InCallIfPtr>, public NoTimeoutState<VoipEvent> {
public:
  VoipInNamedState(const ObjectWithLogger<CallLogger>& owner, InStateMachine* machine);

protected:
  // True when the machine's leg is an inbound SIP leg.
  bool internal_assert(const char* file, int line) override;
  InSipLeg* inLeg() const;
  InStateMachine* inMachine() const { return m_pInSM; }

  void reject(ConnectionFailureEnum failure) const;
  void reject(unsigned code, const char* cpdText) const;
  // 403 with "Unknown": the call engine hung up before any answer.
  void rejectHangup() const;
  void remoteHungUp() const;
  // The caller's ACK of our 200 never came: the call never connected.
  void answerNotConfirmed() const;
  // Next state "ANSWERING" for a 2xx type, else the INVITE refused and "IDLE".
  bool remoteConnectedRule(const VoipEvent& event, std::string& next) const;
  // The call engine's failure refuses the INVITE; "IDLE".
  bool failureReportRule(const VoipEvent& event, std::string& next) const;
  // A failed media operation hangs the call up; `prefix` starts the ERROR.
  void mediaOpRule(const VoipEvent& event, const char* prefix, std::string& next);
  // Before any final response: a stop or the call engine's hang-up refuses
  // the INVITE, a kill hangs up, the caller's CANCEL or BYE ends the call;
  // "IDLE". False for any other event.
  bool endBeforeFinalResponse(const VoipEvent& event, std::string& next) const;
  // Before any answer: a stop or kill refuses the INVITE with the
  // shutting-down status, the call engine's hang-up with 403 "Unknown";
  // "IDLE". False for any other event.
  bool refuseOnEngineEnd(const VoipEvent& event, std::string& next) const;
  // Before the answer: the caller's CANCEL or BYE, or the stack's time-out,
  // end the call and the call engine is told; "IDLE". False for any other.
  bool endByCaller(const VoipEvent& event, std::string& next) const;

private:
  InStateMachine* m_pInSM;
};

}  // namespace Quorvel
