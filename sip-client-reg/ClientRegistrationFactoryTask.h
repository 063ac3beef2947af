// The task "Sip Client Registration": owns every client registration state
// machine, keeps the active ones by their identifier, runs all their work on
// its one thread, releases a machine when no proxy refers to it any more,
// and completes its own stop only once every machine is out of service.
#pragma once

#include <string>
#include <unordered_map>

#include <quorvel/LoggingIdLogger>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TaskObjectPool>

#include "ClientRegistrationFactoryIf.h"
#include "ClientRegistrationSM.h"

namespace Quorvel {

class SipClientRegistrationTransProxy;

class ClientRegistrationFactoryTask : public ClientRegistrationFactoryIf, public StaticReactorTaskImpl {
public:
  using SMContainer = TaskObjectContainer<ClientRegistrationSM>;

  ClientRegistrationFactoryTask();
  ~ClientRegistrationFactoryTask() override;

  // A proxy of a new registration; on the caller's thread.
  ClientRegistrationIf* getRegistration() override;

  // On the task's thread, from the proxies' requests.
  MOCallStatus acquireSM(SMContainer& container, unsigned id);
  MOCallStatus releaseSM(SMContainer& container, unsigned id);
  // Called by a machine before each REGISTER: the transaction's proxy,
  // with the machine kept under its identifier until the proxy ends.
  SipClientRegistrationTransProxy* newSipClientRegistrationTranProxy(const char* uuid);
  // Called by a machine that entered its final state.
  void stateMachineOutOfService(ClientRegistrationSM* machine);

  void handleMOCallStop() override;
  void onSvcEntry() override;

private:
  using SMPool = TaskObjectPool<ClientRegistrationSM, ClientRegistrationSM>;
  using SMPtr = CountedObjPtr<ClientRegistrationSM, ReferenceCount>;
  using RegSMHash = std::unordered_map<std::string, SMPtr>;

  static constexpr unsigned REGISTRATION_PROXIES = 0;
  static constexpr unsigned TRANSACTION_PROXIES = 1;

  LoggingIdLogger m_logger;
  std::string m_strScratch;
  SMPool m_regSMPool;
  RegSMHash m_activeRegSMHash;
  unsigned m_uiNumSMOutOfService = 0;
};

}  // namespace Quorvel
