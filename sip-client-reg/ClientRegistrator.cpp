/*
 * Turns the entries of a configuration file into running registrations and ends them together.
 * configure must succeed first, since it loads the document that registerAll reads; registerAll
 * then obtains one registration object per valid entry from the factory and keeps it, and
 * unregisterAll works on the objects kept.
 */
#include "ClientRegistrator.h"

#include <fstream>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "ClientRegistrationConfig.h"

namespace Quorvel {

QUORVEL_FILE_LOGGER(clientRegistratorLogger, "quorvel.voip.clientReg.ClientRegistrator")

namespace {

const char* const CLIENT_REGISTRATION_FILE_KEY = "quorvel.sip.clientRegistration.configFile";

}  // namespace

ClientRegistrator::ClientRegistrator()
    : m_pConfig(std::make_unique<ClientRegistrationConfig>()), m_logger(clientRegistratorLogger()) {}

ClientRegistrator::~ClientRegistrator() = default;

bool ClientRegistrator::configure(const ROConfiguration& configuration, const FactoryPtr& factory) {
  TraceScope trace(m_logger, "ClientRegistrator::configure");
  m_pFactory = factory;
  std::string fileName;
  if (!configuration.getStringParameter(CLIENT_REGISTRATION_FILE_KEY, fileName)) {
    QUORVEL_DEBUG(m_logger, "Sip client registration config file not set (parameter " << CLIENT_REGISTRATION_FILE_KEY
                                                                                      << ")");
    return false;
  }
  std::ifstream file(fileName);
  if (!file.is_open()) {
    QUORVEL_ERROR(m_logger, "Error opening file " << fileName);
    return false;
  }
  QUORVEL_DEBUG(m_logger, "Success opening file " << fileName);
  if (!m_pConfig->readXML(file)) {
    QUORVEL_ERROR(m_logger, "Error processing client registration configuration file.Ensure that file "
                                << fileName << " is valid and contains all the required parameters");
    return false;
  }
  // Set only after the file was read completely, so registerAll never works from a document that
  // failed to load.
  m_bConfigured = true;
  return true;
}

bool ClientRegistrator::registerAll() {
  TraceScope trace(m_logger, "ClientRegistrator::registerAll");
  // Running without a registration file is a normal setup, so this counts as success.
  if (!m_bConfigured) return true;
  ClientRegistrationConfig::DataVector records;
  if (!m_pConfig->getData(records)) {
    QUORVEL_ERROR(m_logger, "Error extracting client registration data");
    return false;
  }
  QUORVEL_DEBUG(m_logger, "Got Client Registration Data");
  while (!records.empty()) {
    std::unique_ptr<ClientRegistrationData>& record = records.back();
    std::unique_ptr<ClientRegistrationIf> registration(m_pFactory->getRegistration());
    if (registration == nullptr) {
      Assertion::report("!pReg.isNull()", m_logger, QUORVEL_FILE, __LINE__);
      // Registrations started before this point stay in m_registrations, so unregisterAll still
      // reaches them.
      return false;
    }
    if (record->isValid()) {
      QUORVEL_DEBUG(m_logger, "Registering following entry: " << *record);
      // release gives up ownership of the entry to registerUser; the emptied pointer is then
      // removed by pop_back, which deletes nothing.
      registration->registerUser(record.release());
      m_registrations.push_back(std::move(registration));
    } else {
      // One bad entry does not stop the others or change the result; its unused registration
      // object is destroyed at the end of the pass.
      QUORVEL_ERROR(m_logger, "Invalid registration data. Check registration configuration file");
    }
    records.pop_back();
  }
  return true;
}

bool ClientRegistrator::unregisterAll() {
  TraceScope trace(m_logger, "ClientRegistrator::unregisterAll");
  for (const auto& registration : m_registrations) registration->unregisterUser();
  // Destroys the registration objects, so it has to come after the loop has asked them to
  // unregister.
  m_registrations.clear();
  return true;
}

}  // namespace Quorvel
