// Keeps one registration entry bound at its registrar: registers, works
// out from the registrar's answer when to refresh, retries after the
// registrar's retry interval when a REGISTER fails, unregisters on request
// and takes itself out of service when stopped or killed. Pooled and run by
// the task "Sip Client Registration": all of it runs on that task's thread,
// without locks.
#pragma once

#include <string>

#include <quorvel/LoggingIdLogger>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/TimeoutStateMachine>

#include "ClientRegistrationEvent.h"
#include "SipClientRegistrationTransMgr.h"

namespace Quorvel {

class ClientRegistrationFactoryTask;
class ClientRegistrationState;
class TimerScheduler;

using ClientRegistrationSMBase =
    StateMachineWithEventQueue<ClientRegistrationEvent, ClientRegistrationState, LoggingIdLogger,
                               TimeoutStateMachine<ClientRegistrationEvent, ClientRegistrationState, LoggingIdLogger>>;

class ClientRegistrationSM : public ClientRegistrationSMBase {
public:
  ClientRegistrationSM();
  ~ClientRegistrationSM() override;

  ClientRegistrationSM(const ClientRegistrationSM&) = delete;
  ClientRegistrationSM& operator=(const ClientRegistrationSM&) = delete;

  // Each time the task hands the machine out: the states (added once per
  // machine), their timers on the scheduler, an empty event queue, and
  // "RegInitialState".
  bool initialize(TimerScheduler* scheduler, ClientRegistrationFactoryTask* task);
  // A state timer fired: an eSTATE_TIMEOUT processed at once.
  bool processTimeout(const ACE_Time_Value& timeValue, const TimeoutData* data) override;
  bool isCurrentlyRegistrating() const;
  const std::string& getUUID() const { return m_strUUID; }

  // What the states work with.
  const ClientRegistrationDataPtr& getRegistrationData() const { return m_pRegistrationData; }
  void setRegistrationData(const ClientRegistrationDataPtr& data) { m_pRegistrationData = data; }
  unsigned getStateTimeoutSec() const { return m_uiStateTimeoutSec; }
  void setStateTimeoutSec(unsigned seconds) { m_uiStateTimeoutSec = seconds; }
  const std::string& getRetryNextState() const { return m_strRetryNextState; }
  // Waits the registrar's retry interval, then goes to `nextState`.
  void retryLater(const char* nextState);
  // A REGISTER of the entry under a new transaction: binding, or unbinding
  // (expires 0); false when it could not be sent.
  bool sendRegister(bool bind);
  // Called in the final state.
  void reportOutOfService();

private:
  void addStates();

  std::string m_strUUID;
  ClientRegistrationFactoryTask* m_pFactoryTask = nullptr;
  unsigned m_uiStateTimeoutSec = 0;
  ClientRegistrationDataPtr m_pRegistrationData;
  std::string m_strRetryNextState;
  SipClientRegistrationTransMgr m_transMgr;
};

}  // namespace Quorvel
