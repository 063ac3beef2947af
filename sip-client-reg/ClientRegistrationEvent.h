// The events of a client registration state machine: requests of its
// user, outcomes of its REGISTER transactions, its own state timers and
// the task's stop and kill. Each prints its type name.
#pragma once

#include <ace/Time_Value.h>

#include <quorvel/CloneableEvent>
#include <quorvel/CountedObjPtr>
#include <quorvel/ReferenceCount>
#include <quorvel/TimeoutEvent>

#include "ClientRegistrationData.h"
#include "KvHandle.h"
#include "KvSipResponse.h"

namespace Quorvel {

class ClientRegistrationEvent : public virtual CloneableEvent {
public:
  enum Type : unsigned {
    eREGISTER = 0,
    eUNREGISTER = 1,
    eFINAL_RESPONSE = 2,
    eTRANSACTION_TIMEOUT = 3,
    eSTATE_TIMEOUT = 4,
    eSTOP = 5,
    eKILL = 6,
    // The event that enters the initial state; it has no name.
    eINITIALIZE = 7,
  };

  // The names above, "???" for any other type.
  static const char* getTypeString(unsigned type);

  virtual unsigned getType() const = 0;
  ClientRegistrationEvent* clone() const override = 0;
  std::ostream& write(std::ostream& os) const override { return os << getTypeString(getType()); }
};

class ClientRegistrationEventImpl : public ClientRegistrationEvent {
public:
  explicit ClientRegistrationEventImpl(unsigned type) : m_uiType(type) {}

  unsigned getType() const override { return m_uiType; }
  ClientRegistrationEventImpl* clone() const override { return new ClientRegistrationEventImpl(*this); }

private:
  unsigned m_uiType;
};

using ClientRegistrationDataPtr = CountedObjPtr<ClientRegistrationData, ReferenceCount>;

class ClientRegistrationRegisterEvent : public ClientRegistrationEventImpl {
public:
  // Owns the entry from now on; its copies share it.
  explicit ClientRegistrationRegisterEvent(ClientRegistrationData* data)
      : ClientRegistrationEventImpl(eREGISTER), m_pData(data) {}

  ClientRegistrationRegisterEvent* clone() const override { return new ClientRegistrationRegisterEvent(*this); }
  const ClientRegistrationDataPtr& getData() const { return m_pData; }

private:
  ClientRegistrationDataPtr m_pData;
};

class ClientRegistrationFinalResponseEvent : public ClientRegistrationEventImpl {
public:
  explicit ClientRegistrationFinalResponseEvent(const KvHandle<KvSipResponse>& response)
      : ClientRegistrationEventImpl(eFINAL_RESPONSE), m_hResponse(response) {}

  ClientRegistrationFinalResponseEvent* clone() const override {
    return new ClientRegistrationFinalResponseEvent(*this);
  }
  const KvHandle<KvSipResponse>& getResponse() const { return m_hResponse; }

private:
  KvHandle<KvSipResponse> m_hResponse;
};

class ClientRegistrationStateTimeoutEvent : public ClientRegistrationEventImpl, public TimeoutEvent {
public:
  ClientRegistrationStateTimeoutEvent(const ACE_Time_Value& timeValue, const TimeoutData* data)
      : ClientRegistrationEventImpl(eSTATE_TIMEOUT), TimeoutEvent(timeValue, data) {}

  ClientRegistrationStateTimeoutEvent* clone() const override { return new ClientRegistrationStateTimeoutEvent(*this); }
  std::ostream& write(std::ostream& os) const override { return ClientRegistrationEvent::write(os); }
};

}  // namespace Quorvel
