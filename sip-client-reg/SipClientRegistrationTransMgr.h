// Builds the REGISTER requests of one registration state machine and sends
// each in a new client transaction. All of them, binding or unbinding,
// carry one Call-ID and consecutive CSeq numbers.
#pragma once

#include <cstdint>
#include <string>

#include <quorvel/LoggingIdLogger>

#include "ClientRegistrationEvent.h"

namespace Quorvel {

class SipClientRegistrationTransProxy;

class SipClientRegistrationTransMgr {
public:
  SipClientRegistrationTransMgr();

  // Binds the entry's contact, for the entry's expiration time.
  bool addRegistration(SipClientRegistrationTransProxy* proxy, const ClientRegistrationDataPtr& data);
  // Unbinds it: Contact expires 0, no Expires header.
  bool removeRegistration(SipClientRegistrationTransProxy* proxy, const ClientRegistrationDataPtr& data);

private:
  // False, after an ERROR line, when the stack refused to build or send.
  bool sendMsg(SipClientRegistrationTransProxy* proxy, const ClientRegistrationDataPtr& data, bool bind);

  LoggingIdLogger m_logger;
  std::string m_strCallId;
  std::uint32_t m_uiCSeq;
};

}  // namespace Quorvel
