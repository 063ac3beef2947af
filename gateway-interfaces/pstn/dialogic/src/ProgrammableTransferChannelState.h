// PROGRAMMABLE_TRANSFER: an analog or CAS line plays a transfer string on
// itself, one step after the other, as the sub-states of an internal
// machine that the interpreter fills before each transfer. The machine ends
// in a final sub-state named PROGRAMMABLE_TRANSFER_SUCCESS or
// PROGRAMMABLE_TRANSFER_FAILURE, which is the channel's next state. The
// state holds what the steps share: why the transfer failed, how many hook
// flashes succeeded and the transfer's loggers. It never times out itself.
#pragma once

#include <string>

#include <quorvel/CallLogger>
#include <quorvel/ConnectionFailureType>
#include <quorvel/Fallible>
#include <quorvel/InternalMachineStateImpl>
#include <quorvel/LimitedObjPtr>
#include <quorvel/TimeoutState>

#include "DialogicChannelState.h"
#include "ProgTransferInternalStateMachine.h"
#include "ProgrammableTransferStateBase.h"

namespace Quorvel::Dialogic {

class ProgrammableTransferChannelState
    : public ChannelState,
      public TimeoutState<PSTNEvent>,
      private InternalMachineStateImpl<PSTNEvent, ProgTransferInternalStateMachine, CallLogger>,
      public ProgrammableTransferStateBase {
public:
  using StatePtr = ProgTransferInternalStateMachine::StatePtr;

  ProgrammableTransferChannelState(ChannelImplBase& channel, const char* successStateName,
                                   const char* failureStateName);
  ~ProgrammableTransferChannelState() override;

  const char* getName() const override { return kProgrammableTransferStateName; }
  void initialize(LimitedObjPtr<TimerScheduler> scheduler, LimitedObjPtr<TimeoutProcessor> processor) override;
  void entryAction(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processEvent(const PSTNEvent& in_event, std::string& nextStateName) override;
  void onStateExit(const PSTNEvent& in_event, const std::string& nextStateName) override;
  // Never used: the steps' timers and events go to the internal machine.
  bool processEvent_i(const PSTNEvent& in_event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

  // Hands the stored scheduler and processor to the sub-states now added.
  virtual void initializeInternalMachine();
  // An empty machine, no recorded failure, no hook flash: the next transfer
  // starts afresh.
  virtual void reset();
  virtual void setCallId(const char* callId);

  // Filling the machine (the interpreter).
  bool addState(const char* name, const StatePtr& state) { return m_stateMachine.addState(name, state); }
  bool addFinalState(const char* name, const StatePtr& state) { return m_stateMachine.addFinalState(name, state); }
  void setInitialState(const char* name, const StatePtr& state);
  // The current sub-state's name, for the operators and the tests.
  const char* getSubStateName() const { return m_stateMachine.getCurrentStateName(); }

  // What the sub-states share.
  ChannelImplBase& getChannel() const { return m_boardChannel; }
  const CallLogger& getCallLogger() const { return m_stateMachine.getLogger(); }
  const CallLogger& getSummaryLogger() const { return m_summaryLogger; }
  const std::string& getCallId() const { return m_strCallId; }
  Fallible<ConnectionFailureType> m_failure;
  unsigned m_uiSuccessfulHookFlashesCount = 0;

private:
  using Inner = InternalMachineStateImpl<PSTNEvent, ProgTransferInternalStateMachine, CallLogger>;

  LimitedObjPtr<TimerScheduler> m_pScheduler;
  LimitedObjPtr<TimeoutProcessor> m_pProcessor;
  CallLogger m_summaryLogger;
  std::string m_strCallId;
};

}  // namespace Quorvel::Dialogic
