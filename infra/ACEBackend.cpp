/*
 * Sends ACE's log messages to a Log4cplusBackend, with a basic log4cplus configuration in place
 * until a real one is loaded. The constructor switches ACE from stderr to that backend, and the
 * destructor detaches it again.
 */
#include "ACEBackend.h"

#include <cstdlib>

#include <ace/Log_Msg.h>
#include <ace/Object_Manager.h>
#include <log4cplus/configurator.h>

#include "Log4cplusBackend.h"

namespace Quorvel {

ACEBackend* ACEBackend::getInstance() {
  static ACEBackend* const instance = new ACEBackend();
  return instance;
}

ACEBackend::ACEBackend() : m_pBackend(new Log4cplusBackend()) {
  ACE_Object_Manager::at_exit(this, nullptr, "Quorvel::ACEBackend");
  if (ACE_LOG_MSG->open(ACE_TEXT("quorvel"), ACE_Log_Msg::STDERR, nullptr) != 0) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to create ACE logger\n")));
    std::exit(1);
  }
  ACE_Log_Msg::msg_backend(m_pBackend);
  ACE_LOG_MSG->set_flags(ACE_Log_Msg::CUSTOM);
  ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
  // Messages written before the real configuration is loaded stay visible.
  log4cplus::BasicConfigurator config;
  config.configure();
}

ACEBackend::~ACEBackend() {
  // ACE must let go of the backend before the delete, or a late message would reach a freed
  // object.
  ACE_LOG_MSG->clr_flags(ACE_Log_Msg::CUSTOM);
  ACE_Log_Msg::msg_backend(nullptr);
  delete m_pBackend;
}

}  // namespace Quorvel
