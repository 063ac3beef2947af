/*
 * Turns the command line into one run mode and acts on it. processCmdlineVarsMap checks the
 * options and picks the mode, configure uses it to decide how much to set up, and run carries it
 * out, so they must be called in that order. Help and parameter information leave the mode unset,
 * which is why the later steps test for these cases before they read it.
 */
#include <quorvel/ServiceAppImpl>

#include <ace/OS_NS_unistd.h>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace po = boost::program_options;

namespace Quorvel {

// The placeholder for a null name goes into m_strServiceName only; the base class is handed the
// null itself.
ServiceAppImpl::ServiceAppImpl(const char* serviceName)
    : ApplicationImpl(serviceName), m_strServiceName(serviceName != nullptr ? serviceName : "???ServiceName???") {
  m_allowedOptions.add_options()
      ("console", "run the application from the console (default)")
      (getServiceOptionName(), "run the application as a service or daemon")
      ("start-service", "starts the application service")
      ("stop-service", "stops the application service")
      (getInstallServiceOptionName(), "installs the application service")
      (getServiceDependOptionName(), po::value<std::vector<std::string>>(&m_serviceDependencyVector),
       "when installing a service, add dependencies")
      ("remove-service", "removes (uninstalls) the application service");
}

ServiceAppImpl::~ServiceAppImpl() = default;

void ServiceAppImpl::setServiceDescription(const char* description) {
  // A std::string cannot be assigned from a null pointer, so null clears the description instead.
  m_strServiceDescription = description != nullptr ? description : "";
}

bool ServiceAppImpl::processCmdlineVarsMap(const po::variables_map& vm) {
  TraceScope scope(getLogger(), "ServiceAppImpl::processCmdlineVarsMap");
  if (!ApplicationImpl::processCmdlineVarsMap(vm)) return false;
  // Nothing will run: no run mode is needed.
  if (m_bHelp || !m_paramInfoRegexVector.empty()) return true;

  conflictingOptions(vm, "console", getServiceOptionName());
  // The unit would run the program with both "service" and "console".
  conflictingOptions(vm, "console", getInstallServiceOptionName());
  // Running as a service excludes each of the four commands. Install given with start is not among
  // the pairs checked here; the order of the tests below settles it.
  for (const char* command : {"start-service", "stop-service", getInstallServiceOptionName(), "remove-service"}) {
    conflictingOptions(vm, getServiceOptionName(), command);
  }
  conflictingOptions(vm, "stop-service", "start-service");
  conflictingOptions(vm, "remove-service", getInstallServiceOptionName());
  optionDependency(vm, getServiceDependOptionName(), getInstallServiceOptionName());

  // Install or remove wins over a start or stop given with it.
  m_runMode = CONSOLE_MODE;
  if (vm.count(getServiceOptionName()) != 0) {
    m_runMode = SERVICE_MODE;
    // The program's frame makes a service log where a service can.
    if (!configureLoggerDefault()) Assertion::report("configureLoggerDefault()", getLogger(), QUORVEL_FILE, __LINE__);
  }
  // Each test overwrites the one before, so their order is the precedence: with the start and
  // install options both given, the mode goes from CONSOLE_MODE to START_SERVICE_MODE and ends as
  // INSTALL_SERVICE_MODE.
  if (vm.count("start-service") != 0) m_runMode = START_SERVICE_MODE;
  if (vm.count("stop-service") != 0) m_runMode = STOP_SERVICE_MODE;
  if (vm.count(getInstallServiceOptionName()) != 0) m_runMode = INSTALL_SERVICE_MODE;
  if (vm.count("remove-service") != 0) m_runMode = REMOVE_SERVICE_MODE;
  return true;
}

bool ServiceAppImpl::configure(const ROConfiguration& config) {
  // Help loads and builds nothing; parameter information needs the frame's
  // configuration only. Both leave the run mode unset.
  if (m_bHelp) return true;
  if (!m_runMode.valid()) return ApplicationImpl::configure(config);
  // Depends on the order of the enum: a mode with a value above SERVICE_MODE succeeds here with
  // nothing loaded, so a new mode that needs configuration must not be placed there.
  if (m_runMode.getValue() > SERVICE_MODE) return true;
  return ApplicationImpl::configure(config) && configure_i(config);
}

bool ServiceAppImpl::run() {
  TraceScope scope(getLogger(), "ServiceAppImpl::run");
  QUORVEL_DEBUG(getLogger(), "Process Id = " << ACE_OS::getpid());
  // The frame has already logged the parameter information.
  if (!m_paramInfoRegexVector.empty()) return true;
  if (m_bHelp) {
    logHelpMessage();
    return true;
  }
  // Once processCmdlineVarsMap has succeeded the mode is set here, as the two cases that leave it
  // unset have returned above.
  const RunMode mode = m_runMode.getValue();
  return mode == SERVICE_MODE ? runService() : runConsoleMode(mode);
}

bool ServiceAppImpl::runConsoleMode(RunMode in_runMode) {
  TraceScope scope(getLogger(), "ServiceAppImpl::runConsoleMode");
  QUORVEL_ASSERT_LOG(in_runMode != SERVICE_MODE, getLogger());
  // Service mode belongs to runService, so it is refused even when the assertion lets the call go
  // on.
  if (in_runMode == SERVICE_MODE) return false;
  QUORVEL_DEBUG(getLogger(), "NOT running as a service");
  switch (in_runMode) {
    case CONSOLE_MODE:
      return runConsole();
    case INSTALL_SERVICE_MODE:
      return CmdInstallService();
    case REMOVE_SERVICE_MODE:
      return CmdRemoveService();
    case START_SERVICE_MODE:
      return CmdStartService();
    case STOP_SERVICE_MODE:
      return CmdStopService();
    default:
      QUORVEL_ERROR(getLogger(), "unexpected RunMode : " << static_cast<std::int32_t>(in_runMode));
      return false;
  }
}

bool ServiceAppImpl::runConsole() {
  startProfileTimer();
  const bool started = start();
  // Whatever did start must stop before the console run ends.
  const bool done = waitUntilDone();
  stopProfileTimer();
  logProfileStats();
  // A failed start is not made good by a wait that succeeds: false and true still give false.
  return started && done;
}

}  // namespace Quorvel
