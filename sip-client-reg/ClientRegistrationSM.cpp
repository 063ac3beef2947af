#include "ClientRegistrationSM.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>
#include <quorvel/UUID>

#include "ClientRegistrationFactoryTask.h"
#include "ClientRegistrationState.h"
#include "SipClientRegistrationTransProxy.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(clientRegistrationSMLogger, "quorvel.voip.clientReg.ClientRegistrationSM")

ClientRegistrationSM::ClientRegistrationSM()
    // The logger part is a virtual base: built here, with the class logger,
    // rather than with the default one, made on the task's thread.
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(clientRegistrationSMLogger())),
      m_strUUID(std::string(UUID())) {
  TraceScope trace(getLogger(), "ClientRegistrationSM ctor");
}

ClientRegistrationSM::~ClientRegistrationSM() { TraceScope trace(getLogger(), "ClientRegistrationSM dtor"); }

void ClientRegistrationSM::addStates() {
  addState("Registering", StatePtr(new RegisteringState(*this)));
  addState("WaitingToRetryState", StatePtr(new WaitingToRetryState(*this)));
  addState("WaitingToRefreshState", StatePtr(new WaitingToRefreshState(*this)));
  addState("UnregisteringState", StatePtr(new UnregisteringState(*this)));
  setInitialStateName("RegInitialState");
  setInitialState(StatePtr(new RegInitialState(*this)));
  addFinalState("RegIdle", StatePtr(new RegIdleState(*this)));
}

bool ClientRegistrationSM::initialize(TimerScheduler* scheduler, ClientRegistrationFactoryTask* task) {
  TraceScope trace(getLogger(), "ClientRegistrationSM::initialize");
  // A machine handed out again keeps the states it has.
  if (beginState() == endState()) addStates();
  TimeoutStateMachine::initialize(scheduler, this);
  m_pFactoryTask = task;
  // Empties the event queue and cancels the timer of the state the last
  // use left, before entering the initial state.
  if (!goToInitialState(ClientRegistrationEventImpl(ClientRegistrationEvent::eINITIALIZE))) {
    QUORVEL_ERROR(getLogger(), "Failed to go to initial state");
    return false;
  }
  return true;
}

bool ClientRegistrationSM::processTimeout(const ACE_Time_Value& timeValue, const TimeoutData* data) {
  TraceScope trace(getLogger(), "ClientRegistrationSM::processTimeout");
  return processEvent(ClientRegistrationStateTimeoutEvent(timeValue, data));
}

bool ClientRegistrationSM::isCurrentlyRegistrating() const {
  return currentState() != endState() && currentState()->first == "Registering";
}

void ClientRegistrationSM::retryLater(const char* nextState) {
  m_uiStateTimeoutSec = m_pRegistrationData->getRegistrar().getRetryInterval();
  m_strRetryNextState = nextState;
}

bool ClientRegistrationSM::sendRegister(bool bind) {
  TraceScope trace(getLogger(), "ClientRegistrationSM::sendRegister");
  // The transaction holds the proxy for as long as it lives; a proxy whose
  // REGISTER never went out goes with this handle, and its release is
  // queued on the task at once.
  const KvHandle<SipClientRegistrationTransProxy> proxy(m_pFactoryTask->newSipClientRegistrationTranProxy(m_strUUID.c_str()));
  if (proxy.isNil()) return false;
  return bind ? m_transMgr.addRegistration(proxy.get(), m_pRegistrationData)
              : m_transMgr.removeRegistration(proxy.get(), m_pRegistrationData);
}

void ClientRegistrationSM::reportOutOfService() { m_pFactoryTask->stateMachineOutOfService(this); }

}  // namespace Quorvel
