/*
 * Carries a program from its command line to a configured state: default logging first, then
 * option parsing, then the global configuration files, with the logger and crash handling set from
 * them. initialize drives this and stops at the first step that returns false; processCmdLineArgs
 * fills the option map and the bound members, which configure and getParamInfo read afterwards.
 * The order matters, as the working directory and environment are set before the configuration
 * files are loaded. The remaining methods write usage and help text, time the process and check
 * combinations of options.
 */
#include <quorvel/ApplicationImpl>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <ace/OS_NS_unistd.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/BuildInfo>
#include <quorvel/CrashHandling>
#include <quorvel/GlobalConfig>
#include <quorvel/OS>
#include <quorvel/ParameterInfoDB>
#include <quorvel/RWGlobalConfig>
#include <quorvel/RunMode>
#include <quorvel/TraceScope>
#include <quorvel/VersionControl>

QUORVEL_FILE_LOGGER(applicationLogger, "quorvel.infra.Application")
QUORVEL_FILE_LOGGER(supportLogger, "quorvel.support")
QUORVEL_FILE_LOGGER(profilingLogger, "quorvel.profiling")

namespace po = boost::program_options;

namespace Quorvel {
namespace {

CrashHandlingSettings crashHandlingSettings(const ROConfiguration& config) {
  CrashHandlingSettings settings;
  config.getBoolParameter("quorvel.infra.abortOnAssert", settings.abortOnAssert);
  config.getBoolParameter("quorvel.infra.coreDump.writeOnCrash", settings.writeOnCrash);
  std::string path;
  // The path is replaced only when the parameter is found, so the default of CrashHandlingSettings
  // stays otherwise.
  if (config.getStringParameter("quorvel.infra.coreDump.writeOnCrash.path", path)) settings.path = path;
  return settings;
}

// The seconds of the integer parameter; the maximum (no timer) when it is
// absent or negative.
// Only VARNAME=VALUE is accepted: the C library's putenv would take a bare
// name as a request to remove the variable.
bool setEnvironmentVariable(const std::string& assignment) {
  // Splits at the first '=', so A=b=c sets A to b=c, and A= sets it to an empty string. For =x the
  // name is empty, which setenv refuses.
  const auto equals = assignment.find('=');
  if (equals == std::string::npos) return false;
  return setenv(assignment.substr(0, equals).c_str(), assignment.c_str() + equals + 1, 1) == 0;
}

// A bool_switch option is in the map even when the user did not type it, with its default of
// false; defaulted() tells the two cases apart.
bool givenExplicitly(const po::variables_map& vm, const char* name) {
  const auto it = vm.find(name);
  return it != vm.end() && !it->second.defaulted();
}

}  // namespace

ApplicationImpl::ApplicationImpl(const char* name) : ApplicationImpl(applicationLogger(), name) {}

ApplicationImpl::ApplicationImpl(const Logger& logger, const char* name)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(logger)),
      m_allowedOptions("Allowed options", 80),
      m_hiddenOptions("Hidden options", 80),
      m_strName(name != nullptr ? name : "") {
  Logger().setLogLevel(WARN);
  configureDefaultCrashHandling();
  addFrameOptions();
}

ApplicationImpl::~ApplicationImpl() = default;

// Options with a member address are written there by po::notify; the working directory and
// environment options have none and are read from the map in processCmdlineVarsMap.
void ApplicationImpl::addFrameOptions() {
  m_allowedOptions.add_options()
      ("help,h", po::bool_switch(&m_bHelp), "produce help message")
      ("global-config", po::value<std::vector<std::string>>(&m_globalConfigFileVector),
       "adds parameters in file arg to the global app configuration")
      ("get-param-info", po::value<std::vector<std::string>>(&m_paramInfoRegexVector),
       "to get information on a parameter. arg can be a regexp")
      (getSetCwdOptionName(), po::value<std::string>(),
       "sets the current working directory. Useful to resolve relative paths")
      (getPutEnvOptionName(), po::value<std::vector<std::string>>(),
       "sets process environment variables. Argument syntax is VARNAME=VALUE")
      ("build-info", po::bool_switch(&m_bBuildInfo), "output the build info");
}

TSHandle<ROConfiguration> ApplicationImpl::getConfig() const { return GlobalConfig::getInstance(); }

bool ApplicationImpl::initialize(int in_argc, char** in_argv) {
  // Logging comes first because the steps below report their failures through it.
  if (!configureLoggerDefault(in_argc, in_argv)) {
    Assertion::report("configureLoggerDefault(in_argc, in_argv)", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The copy keeps the command line for getProgname and the usage text; a count of 0 or less gives
  // an empty vector, which is refused below.
  m_origArgVector.assign(in_argv, in_argv + (in_argc > 0 ? in_argc : 0));
  if (m_origArgVector.empty()) {
    Assertion::report("! m_origArgVector.empty()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The usage text is logged for a bad command line only, not when configure fails.
  if (!processCmdLineArgs(in_argc, in_argv)) {
    logUsageAndActualCommandLine();
    return false;
  }
  return configure(*getConfig());
}

bool ApplicationImpl::configureLoggerDefault() {
  if (!Logger::configureDefault()) return false;
  Logger().setLogLevel(WARN);
  return true;
}

bool ApplicationImpl::configureLoggerDefault(int, char**) { return configureLoggerDefault(); }

bool ApplicationImpl::processCmdLineArgs(int argc, char** argv) {
  try {
    po::options_description all(80);
    // Hidden options are parsed like the others, but writeUsage prints only m_allowedOptions.
    all.add(m_allowedOptions).add(m_hiddenOptions);
    po::store(po::command_line_parser(argc, argv).options(all).positional(m_positionalOptions).run(), m_varsMap);
    // store only fills the map; notify then copies the values into the bound members, so it must
    // come before anything reads them.
    po::notify(m_varsMap);
    return processCmdlineVarsMap(m_varsMap);
  } catch (const std::exception& e) {
    // Parse errors of the library arrive here, and so do the logic_errors of conflictingOptions
    // and optionDependency when they are thrown within the try block.
    QUORVEL_ERROR(getLogger(), e.what());
    return false;
  }
}

bool ApplicationImpl::processCmdlineVarsMap(const po::variables_map& vm) {
  if (vm.count(getSetCwdOptionName()) != 0) {
    const auto& directory = vm[getSetCwdOptionName()].as<std::string>();
    if (ACE_OS::chdir(directory.c_str()) != 0) {
      QUORVEL_ERROR(getLogger(), "failed to set current working directory to " << directory);
      return false;
    }
    QUORVEL_DEBUG(getLogger(), "Set current working directory to " << directory << " according to "
                                                                    << getSetCwdOptionName() << " switch");
  }
  if (vm.count(getPutEnvOptionName()) != 0) {
    // Assignments are applied in command line order, so the last one for a name wins; a bad one
    // ends the loop with the earlier ones already set.
    for (const auto& assignment : vm[getPutEnvOptionName()].as<std::vector<std::string>>()) {
      if (!setEnvironmentVariable(assignment)) {
        QUORVEL_ERROR(getLogger(), "failed to set environment variable " << assignment);
        return false;
      }
      QUORVEL_DEBUG(getLogger(), "Set environment variable " << assignment);
    }
  }
  return true;
}

bool ApplicationImpl::configure(const ROConfiguration& config) {
  // Without a global-config file, default logging and the constructor's crash handling stay in
  // force.
  if (!m_globalConfigFileVector.empty()) {
    if (!initializeGlobalConfigAndLogger(m_globalConfigFileVector)) return false;
    if (!configureCrashHandling(crashHandlingSettings(config))) return false;
  }
  getParamInfo();
  if (m_bBuildInfo) {
    std::ostringstream text;
    text << "Build Info :" << '\n';
    BuildInfo::getInstance().write(text);
    logAlways(text.str());
  }
  m_killTimeout = getStopTimeout(config, "quorvel.killTimeoutSec");
  m_exitTimeout = getStopTimeout(config, "quorvel.exitTimeoutSec");
  return true;
}

// A value of 30 gives 30 seconds and 0 gives a zero timeout; an absent or negative one gives
// max_time, ACE's largest time value.
ACE_Time_Value ApplicationImpl::getStopTimeout(const ROConfiguration& config, const char* name) {
  int seconds = -1;
  if (config.getIntParameter(name, seconds) && seconds >= 0) return ACE_Time_Value(seconds);
  return ACE_Time_Value::max_time;
}

// The files must be loaded before the run mode can be read, and the logger configuration takes
// that mode. A later step that fails returns false without taking the loaded values back here.
bool ApplicationImpl::initializeGlobalConfigAndLogger(const std::vector<std::string>& fileNames) {
  QUORVEL_DEBUG(getLogger(), "Initializing the Global Config");
  const TSHandle<RWGlobalConfig>& config = RWGlobalConfig::getInstance();
  if (!config->load(fileNames)) {
    QUORVEL_ERROR(getLogger(), "failed to initialize the Global Configuration");
    return false;
  }
  // PRODUCTION holds when the parameter is absent; text that parses to UNDEF is an error and does
  // not fall back to it.
  RunMode mode = PRODUCTION;
  std::string modeText;
  if (config->getStringParameter("quorvel.run.mode", modeText)) {
    mode = parseRunModeString(modeText.c_str());
    if (mode == UNDEF) {
      QUORVEL_ERROR(getLogger(), "invalid run mode in Global Configuration : " << modeText);
      return false;
    }
  }
  QUORVEL_TRACE(getLogger(), "Configuring the Logger from the Global Config");
  std::ostringstream errors;
  if (!config->configureLogger(errors, mode)) {
    // The default logger is restored before the errors are logged, since a half-applied
    // configuration might not show them.
    if (!configureLoggerDefault()) Assertion::report("configureLoggerDefault()", getLogger(), QUORVEL_FILE, __LINE__);
    QUORVEL_ERROR(getLogger(), errors.str());
    QUORVEL_ERROR(getLogger(), "failed to configure the logger from the Global Configuration. Reverted to a default "
                               "logger configuration");
    return false;
  }
  // Before the defaults: a deprecated parameter that has a default would
  // always count as set.
  if (ParameterInfoDB::getInstance().warnOnDeprecated(*config)) {
    QUORVEL_ERROR(getLogger(), "the Global Configuration contains deprecated parameters. Please update your "
                               "configuration");
    return false;
  }
  // Defaults go in before the range check, so they are checked as well.
  config->setDefaults();
  // A value the catalogue refuses would only fail later, call by call.
  if (!ParameterInfoDB::getInstance().checkRanges(*config)) {
    QUORVEL_ERROR(getLogger(), "the Global Configuration contains values out of their range");
    return false;
  }
  config->warnOnUnknownParams();
  QUORVEL_DEBUG(supportLogger(), "Version control : branch=" << VersionControl::getBranchName()
                                                             << ", revision=" << VersionControl::getRevision());
  return true;
}

std::string ApplicationImpl::getProgname() const {
  QUORVEL_ASSERT_LOG(!m_origArgVector.empty(), getLogger());
  std::string name;
  if (!m_origArgVector.empty()) OS::getFileBaseName(m_origArgVector.front(), name);
  return name;
}

std::ostream& ApplicationImpl::writeUsage(std::ostream& os) const {
  return os << "Usage : " << getProgname() << " [options]" << '\n' << m_allowedOptions;
}

void ApplicationImpl::logHelpMessage() const {
  std::ostringstream text;
  writeUsage(text);
  logAlways(text.str());
}

void ApplicationImpl::logUsageAndActualCommandLine() const {
  std::ostringstream text;
  writeUsage(text) << '\n' << "Actual command line : " << m_origArgVector;
  logAlways(text.str());
}

void ApplicationImpl::getParamInfo() const {
  TraceScope scope(getLogger(), "ApplicationImpl::getParamInfo");
  std::ostringstream text;
  std::vector<NamedParameterInfo> infos;
  for (const auto& expression : m_paramInfoRegexVector) {
    text.str("");
    if (ParameterInfoDB::getInstance().retrieve(expression.c_str(), infos)) {
      text << "Parameter information for regexp " << expression << " : ";
      for (const auto& info : infos) info.write(text << '\n' << "name=" << info.m_strName << ' ');
    } else {
      text << "NO PARAMETER FOUND for name regexp " << expression;
    }
    logAlways(text.str());
  }
}

// startProfileTimer and stopProfileTimer must enclose the work before logProfileStats is called,
// as the elapsed time is measured between the two.
void ApplicationImpl::startProfileTimer() { m_profileTimer.start(); }

void ApplicationImpl::stopProfileTimer() { m_profileTimer.stop(); }

void ApplicationImpl::logProfileStats() {
  const bool toObject = getLogger().isEnabledFor(DEBUG);
  const bool toProfiling = profilingLogger().isEnabledFor(DEBUG);
  if (!toObject && !toProfiling) return;
  ACE_Profile_Timer::ACE_Elapsed_Time elapsed;
  m_profileTimer.elapsed_time(elapsed);
  std::ostringstream text;
  text << "Process " << ACE_OS::getpid() << " elapsed time : real=" << elapsed.real_time
       << " kernel=" << elapsed.system_time << " user=" << elapsed.user_time
       << " k+u=" << elapsed.user_time + elapsed.system_time;
  if (toObject) QUORVEL_DEBUG(getLogger(), text.str());
  if (toProfiling) QUORVEL_DEBUG(profilingLogger(), text.str());
}

void ApplicationImpl::conflictingOptions(const po::variables_map& vm, const char* a, const char* b) {
  // Defaults do not count, so two options conflict only when the user gave both.
  if (givenExplicitly(vm, a) && givenExplicitly(vm, b)) {
    throw std::logic_error(std::string("Conflicting options '") + a + "' and '" + b + "'.");
  }
}

void ApplicationImpl::optionDependency(const po::variables_map& vm, const char* a, const char* b) {
  // The dependency runs one way: b without a is accepted.
  if (givenExplicitly(vm, a) && !givenExplicitly(vm, b)) {
    throw std::logic_error(std::string("Option '") + a + "' requires option '" + b + "'.");
  }
}

// forcedLog passes over the logger's level, so INFO text such as the help is written even where
// only WARN and above are enabled.
void ApplicationImpl::logAlways(const std::string& text) const { getLogger().forcedLog(INFO, text, nullptr, -1); }

}  // namespace Quorvel
