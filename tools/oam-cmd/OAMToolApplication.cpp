#include "OAMToolApplication.h"

#include <quorvel/AceCleanupLogger>

namespace po = boost::program_options;

namespace Quorvel {

OAMToolApplication::OAMToolApplication() : ApplicationImpl(Logger("quorvel.oam.CmdTool"), "quorvel-oam-cmd") {
  m_allowedOptions.add_options()("timeout,t", po::value<unsigned int>(), "timeout in seconds");
  m_hiddenOptions.add_options()
      ("web-service-url", po::value<std::string>(), "web service url")
      ("cmd-name", po::value<std::string>(), "command name")
      ("cmd-arg", po::value<std::vector<std::string>>(), "command argument");
  m_positionalOptions.add("web-service-url", 1).add("cmd-name", 1).add("cmd-arg", -1);
}

std::ostream& OAMToolApplication::writeUsage(std::ostream& os) const {
  return os << "Usage : " << getProgname() << " [options] web-service-url cmd-name cmd-arg1 cmd-arg2 ..." << '\n'
            << m_allowedOptions;
}

bool OAMToolApplication::configureLoggerDefault(int, char**) { return configureLoggerDefault(); }

bool OAMToolApplication::processCmdlineVarsMap(const po::variables_map& vm) {
  if (!ApplicationImpl::processCmdlineVarsMap(vm)) return false;
  if (vm.count("web-service-url") == 0) return false;
  m_strWsUrl = vm["web-service-url"].as<std::string>();
  if (vm.count("cmd-name") == 0) return false;
  m_command.m_strName = vm["cmd-name"].as<std::string>();
  if (vm.count("timeout") != 0) {
    const unsigned int seconds = vm["timeout"].as<unsigned int>();
    if (seconds > kMaxTimeoutSec) {
      QUORVEL_ERROR(getLogger(), "timeout " << seconds << " above the largest, " << kMaxTimeoutSec << " seconds");
      return false;
    }
    m_uiTimeout = seconds;
  }
  if (vm.count("cmd-arg") != 0) m_command.m_argVector = vm["cmd-arg"].as<std::vector<std::string>>();

  QUORVEL_DEBUG(getLogger(), "m_strWsUrl = " << m_strWsUrl);
  if (m_uiTimeout.valid()) QUORVEL_DEBUG(getLogger(), "m_uiTimeout = " << m_uiTimeout.getValue());
  if (!m_command.m_strName.empty()) QUORVEL_DEBUG(getLogger(), "m_command.m_strName = " << m_command.m_strName);
  for (std::size_t i = 0; i < m_command.m_argVector.size(); ++i) {
    QUORVEL_DEBUG(getLogger(), "m_command.m_argVector " << i << ' ' << m_command.m_argVector[i]);
  }
  return true;
}

bool OAMToolApplication::run() {
  soap context(SOAP_C_UTFSTRING);
  // gSOAP reads a negative time-out as microseconds.
  int timeout = -250000;
  if (m_uiTimeout.valid()) {
    QUORVEL_DEBUG(getLogger(), "Setting soap timeout to " << m_uiTimeout.getValue());
    timeout = -static_cast<int>(m_uiTimeout.getValue() * 1000000U);
  }
  context.connect_timeout = timeout;
  context.send_timeout = timeout;
  context.recv_timeout = timeout;

  getLogger().forcedLog(INFO, "Contacting " + m_strWsUrl, QUORVEL_FILE, __LINE__);
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  const int error =
      SoapOAM::soap_call_SoapOAM__executeCommand(&context, m_strWsUrl.c_str(), nullptr, &m_command, result);
  if (error != SOAP_OK) {
    QUORVEL_ERROR(getLogger(), "SoapOAM__executeCommand failed");
    m_exitCode = FAILED;
  } else {
    getLogger().forcedLog(INFO, result.m_strStatusText, QUORVEL_FILE, __LINE__);
    m_exitCode = result.m_bExecSuccess ? EXECUTED : REFUSED;
  }
  soap_destroy(&context);
  soap_end(&context);
  return error == SOAP_OK;
}

}  // namespace Quorvel
