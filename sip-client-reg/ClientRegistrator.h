// The SIP plug-in's front of the REGISTER client: reads the
// client-registration file, starts one registration per valid entry
// through the factory, and unbinds them all at shutdown.
#pragma once

#include <memory>
#include <vector>

#include <quorvel/CountedObjPtr>
#include <quorvel/LoggingIdLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/TSReferenceCount>

#include "ClientRegistrationFactory.h"

namespace Quorvel {

class ClientRegistrationConfig;

class ClientRegistrator {
public:
  using FactoryPtr = CountedObjPtr<ClientRegistrationFactory, TSReferenceCount>;

  ClientRegistrator();
  ~ClientRegistrator();

  // One registrator per plug-in: it owns its document and registrations.
  ClientRegistrator(const ClientRegistrator&) = delete;
  ClientRegistrator& operator=(const ClientRegistrator&) = delete;

  // Keeps the factory and reads the file that
  // quorvel.sip.clientRegistration.configFile names; false, logged, when
  // the key is unset or the file cannot be opened or read.
  bool configure(const ROConfiguration& configuration, const FactoryPtr& factory);
  // Registers every valid entry, the file's last entry first; nothing
  // before a successful configure.
  bool registerAll();
  // Unregisters every registration and drops them.
  bool unregisterAll();

private:
  FactoryPtr m_pFactory;
  std::unique_ptr<ClientRegistrationConfig> m_pConfig;
  std::vector<std::unique_ptr<ClientRegistrationIf>> m_registrations;
  bool m_bConfigured = false;
  LoggingIdLogger m_logger;
};

}  // namespace Quorvel
