/*
 * Turns the command line into one SOAP call, and the outcome of that call into log lines and an
 * exit code. Option parsing fills the URL, the command and the optional time-out, and turns down
 * bad values before a connection is tried. run() reads those members, so it relies on a successful
 * parse before it. The call runs under a bound on its total time and ends as executed, refused by
 * the service, or failed.
 */
#include "OAMToolApplication.h"

#include <chrono>

#include <quorvel/AceCleanupLogger>

#include "ServiceUrl.h"
#include "SoapCallBound.h"

namespace po = boost::program_options;

namespace Quorvel {

OAMToolApplication::OAMToolApplication() : ApplicationImpl(Logger("quorvel.oam.CmdTool"), "quorvel-oam-cmd") {
  m_allowedOptions.add_options()("timeout,t", po::value<unsigned int>(), "timeout in seconds");
  m_hiddenOptions.add_options()
      ("web-service-url", po::value<std::string>(), "web service url")
      ("cmd-name", po::value<std::string>(), "command name")
      ("cmd-arg", po::value<std::vector<std::string>>(), "command argument");
  // Plain words are stored under the hidden option names: the first is the URL, the second the
  // command, and -1 lets cmd-arg take all the rest in order. For "url get-om a b" cmd-arg holds a
  // and b.
  m_positionalOptions.add("web-service-url", 1).add("cmd-name", 1).add("cmd-arg", -1);
}

std::ostream& OAMToolApplication::writeUsage(std::ostream& os) const {
  return os << "Usage : " << getProgname() << " [options] web-service-url cmd-name cmd-arg1 cmd-arg2 ..." << '\n'
            << m_allowedOptions;
}

bool OAMToolApplication::configureLoggerDefault(int, char**) { return configureLoggerDefault(); }

bool OAMToolApplication::processCmdlineVarsMap(const po::variables_map& vm) {
  if (!ApplicationImpl::processCmdlineVarsMap(vm)) return false;
  // The usage alone: nothing else is needed.
  if (m_bHelp) return true;
  // The usage needs no URL, but a real call does, so this test has to come after the one for help.
  if (vm.count("web-service-url") == 0) return false;
  m_strWsUrl = vm["web-service-url"].as<std::string>();
  if (std::string why; !ServiceUrl::check(m_strWsUrl, why)) {
    QUORVEL_ERROR(getLogger(), why);
    return false;
  }
  if (vm.count("cmd-name") == 0) return false;
  m_command.m_strName = vm["cmd-name"].as<std::string>();
  if (vm.count("timeout") != 0) {
    const unsigned int seconds = vm["timeout"].as<unsigned int>();
    // 0 would be no limit to the SOAP runtime: a silent service would hold the tool for ever.
    if (seconds < kMinTimeoutSec || seconds > kMaxTimeoutSec) {
      QUORVEL_ERROR(getLogger(), "timeout " << seconds << " outside " << kMinTimeoutSec << " to " << kMaxTimeoutSec
                                            << " seconds");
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
  if (m_bHelp) {
    logHelpMessage();
    m_exitCode = EXECUTED;
    return true;
  }
  soap context(SOAP_C_UTFSTRING);
  std::chrono::milliseconds bound(kDefaultTimeoutMs);
  if (m_uiTimeout.valid()) {
    QUORVEL_DEBUG(getLogger(), "Setting soap timeout to " << m_uiTimeout.getValue());
    bound = std::chrono::seconds(m_uiTimeout.getValue());
  }
  getLogger().forcedLog(INFO, "Contacting " + m_strWsUrl, QUORVEL_FILE, __LINE__);
  SoapOAM::SoapOAM__OAMCommandExecResult result;
  int error = SOAP_OK;
  bool expired = false;
  {
    // The connection, the request and the answer together.
    const SoapCallBound callBound(context, bound);
    error = SoapOAM::soap_call_SoapOAM__executeCommand(&context, m_strWsUrl.c_str(), nullptr, &m_command, result);
    // Kept in a variable that outlives callBound, because the branches below need it to tell a
    // time-out from other errors.
    expired = callBound.expired();
  }
  if (error == SOAP_OK) {
    getLogger().forcedLog(INFO, result.m_strStatusText, QUORVEL_FILE, __LINE__);
    m_exitCode = result.m_bExecSuccess ? EXECUTED : REFUSED;
  } else if (!expired && soap_soap_error_check(error)) {
    // The service answered with a fault: its reason is the answer.
    getLogger().forcedLog(INFO, failureText(context), QUORVEL_FILE, __LINE__);
    m_exitCode = REFUSED;
  } else {
    // An expired call is reported with the limit that applied, whatever error the runtime left: -t
    // 2 gives "no answer within 2 s".
    const std::string why = expired ? "no answer within " + (m_uiTimeout.valid()
                                                                  ? std::to_string(m_uiTimeout.getValue()) + " s"
                                                                  : std::to_string(kDefaultTimeoutMs) + " ms")
                                    : failureText(context);
    QUORVEL_ERROR(getLogger(), "cannot reach " << m_strWsUrl << ": " << why);
    m_exitCode = FAILED;
  }
  // gSOAP wants soap_destroy before soap_end. Both free data owned by the context, so the fault
  // text has to be copied or logged before this point.
  soap_destroy(&context);
  soap_end(&context);
  // False for a SOAP fault as well, although the exit code is then REFUSED; exitCode() is the
  // finer answer.
  return error == SOAP_OK;
}

std::string OAMToolApplication::failureText(soap& context) {
  // The runtime writes the texts of its own errors only when asked.
  soap_set_fault(&context);
  const char* fault = soap_fault_string(&context);
  // A missing or empty fault text is replaced by the error number, so the log line has a reason in
  // either case.
  return fault != nullptr && *fault != '\0' ? fault : "SOAP error " + std::to_string(context.error);
}

}  // namespace Quorvel
