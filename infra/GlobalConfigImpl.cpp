#include "GlobalConfigImpl.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <ace/Cleanup.h>
#include <ace/Guard_T.h>
#include <ace/Object_Manager.h>
#include <boost/program_options.hpp>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/CallLogger>
#include <quorvel/FileAppender>
#include <quorvel/ParameterInfoDB>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(globalConfigLogger, "quorvel.infra.GlobalConfig")

namespace Quorvel {
namespace {

using ReadGuard = ACE_Read_Guard<ACE_RW_Thread_Mutex>;
using WriteGuard = ACE_Write_Guard<ACE_RW_Thread_Mutex>;

const char s_szAbortOnAssert[] = "quorvel.infra.abortOnAssert";
const char s_szCallLogDirectory[] = "log4cplus.appender.CALL_LOG_APPENDER.Directory";
const char s_szMaxHeldCdrLines[] = "quorvel.infra.FileAppender.maxHeldCdrLines";

// Keeps the configuration alive until the ACE object manager shuts down.
class AceCleanupGlobalConfigHandle : public TSHandle<RWGlobalConfig>, public ACE_Cleanup {
public:
  explicit AceCleanupGlobalConfigHandle(const TSHandle<RWGlobalConfig>& handle) : TSHandle<RWGlobalConfig>(handle) {
    TraceScope scope(globalConfigLogger(), "AceCleanupGlobalConfigHandle ctor");
    ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(this));
  }
  ~AceCleanupGlobalConfigHandle() override {
    TraceScope scope(globalConfigLogger(), "AceCleanupGlobalConfigHandle dtor");
  }
};

}  // namespace

const TSHandle<RWGlobalConfig>& RWGlobalConfig::getInstance() {
  static const AceCleanupGlobalConfigHandle* const handle = [] {
    TraceScope scope(globalConfigLogger(), "RWGlobalConfig::getInstance");
    return new AceCleanupGlobalConfigHandle(TSHandle<RWGlobalConfig>(new GlobalConfigImpl()));
  }();
  return *handle;
}

const TSHandle<GlobalConfig>& GlobalConfig::getInstance() {
  static const TSHandle<GlobalConfig> handle(RWGlobalConfig::getInstance());
  return handle;
}

namespace {
// The configuration exists from library load, before any thread asks for it.
[[maybe_unused]] const TSHandle<RWGlobalConfig> s_globalConfigAtLoad = RWGlobalConfig::getInstance();
}  // namespace

void GlobalConfig::getConfigFilesFromCmdline(int argc, char** argv, std::vector<std::string>& files,
                                             const char* optionName) {
  namespace po = boost::program_options;
  po::options_description description("Allowed options", 80);
  description.add_options()(optionName, po::value<std::vector<std::string>>(), "");
  po::variables_map values;
  try {
    po::store(po::parse_command_line(argc, argv, description), values);
    po::notify(values);
  } catch (const std::exception& error) {
    QUORVEL_DEBUG(globalConfigLogger(), error.what());
    return;
  }
  const auto found = values.find(optionName);
  if (found == values.end()) return;
  const auto& named = found->second.as<std::vector<std::string>>();
  files.insert(files.end(), named.begin(), named.end());
}

GlobalConfigImpl::GlobalConfigImpl() { TraceScope scope(globalConfigLogger(), "GlobalConfigImpl ctor"); }

GlobalConfigImpl::~GlobalConfigImpl() { TraceScope scope(globalConfigLogger(), "GlobalConfigImpl dtor"); }

void GlobalConfigImpl::applyAbortOnAssert() const {
  bool abortOnAssert = false;
  m_paramTrie.getBoolParameter(s_szAbortOnAssert, abortOnAssert);
  Assertion::setAbortOnAssert(abortOnAssert);
}

bool GlobalConfigImpl::loadNoMutex(std::istream& is) {
  const Logger& logger = globalConfigLogger();
  TraceScope scope(logger, "GlobalConfigImpl::loadNoMutex(std::istream)");
  if (m_bWriteProtected) {
    QUORVEL_ERROR(logger, "Global config is write protected. Not loading");
    return false;
  }
  QUORVEL_DEBUG(logger, "Loading Global Config from istream");
  bool loaded = false;
  if (!is.fail()) {
    m_paramTrie.read(is, ParameterInfoDB::getInstance(), '\n');
    loaded = !is.fail() && m_paramTrie.substituteEnvVarsInValues();
    applyAbortOnAssert();
  }
  if (!loaded) QUORVEL_ERROR(logger, "failed to initialize global config from istream");
  return loaded;
}

bool GlobalConfigImpl::loadNoMutex(const char* fileName) {
  const Logger& logger = globalConfigLogger();
  TraceScope scope(logger, "GlobalConfigImpl::loadNoMutex");
  QUORVEL_DEBUG(logger, "Loading Global Config from " << fileName);
  std::error_code error;
  std::ifstream file;
  // A folder opens, then reads as empty: it must not count as loaded.
  if (!std::filesystem::is_directory(fileName, error)) file.open(fileName);
  if (!file.is_open()) {
    QUORVEL_ERROR(logger, "failed to initialize Global Config : unable to open " << fileName << " for reading");
    return false;
  }
  if (!loadNoMutex(file)) {
    QUORVEL_ERROR(logger, "failed to initialize global config from " << fileName);
    return false;
  }
  return true;
}

bool GlobalConfigImpl::load(std::istream& is) {
  TraceScope scope(globalConfigLogger(), "GlobalConfigImpl::load(istream)");
  WriteGuard guard(m_rwLock);
  return loadNoMutex(is);
}

bool GlobalConfigImpl::load(const char* fileName) {
  TraceScope scope(globalConfigLogger(), "GlobalConfigImpl::load(const char*)");
  WriteGuard guard(m_rwLock);
  return loadNoMutex(fileName);
}

bool GlobalConfigImpl::load(const std::vector<std::string>& fileNames) {
  TraceScope scope(globalConfigLogger(), "GlobalConfigImpl::load(vector)");
  if (fileNames.empty()) {
    QUORVEL_ERROR(globalConfigLogger(),
                  "failed to load config files to initialize Global Config because config file vector is empty");
    return false;
  }
  WriteGuard guard(m_rwLock);
  bool loadedAll = true;
  for (const std::string& fileName : fileNames) loadedAll = loadNoMutex(fileName.c_str()) && loadedAll;
  return loadedAll;
}

bool GlobalConfigImpl::loadFromCmdline(int argc, char** argv, const char* optionName) {
  std::vector<std::string> files;
  getConfigFilesFromCmdline(argc, argv, files, optionName);
  if (files.empty()) {
    QUORVEL_ERROR(globalConfigLogger(), "failed to initialize the Global Config from command line because the "
                                            << optionName << " option was not found");
    return false;
  }
  return load(files);
}

bool GlobalConfigImpl::setDefaults() {
  WriteGuard guard(m_rwLock);
  if (m_bWriteProtected) {
    QUORVEL_ERROR(globalConfigLogger(), "can not set defaults in global config, it is write protected");
    return false;
  }
  ParameterInfoDB::getInstance().addDefaultsToConfig(m_paramTrie);
  return true;
}

void GlobalConfigImpl::writeProtect() {
  WriteGuard guard(m_rwLock);
  m_bWriteProtected = true;
}

void GlobalConfigImpl::declareRunTime() {
  TraceScope scope(globalConfigLogger(), "GlobalConfigImpl::declareRunTime");
  WriteGuard guard(m_rwLock);
  m_bRunTime = true;
}

bool GlobalConfigImpl::warnOnUnknownParams() const {
  const ParameterInfoDB& catalogue = ParameterInfoDB::getInstance();
  ReadGuard guard(m_rwLock);
  bool allKnown = true;
  std::string name;
  std::string closest;
  for (auto it = m_paramTrie.begin(); it != m_paramTrie.end(); ++it) {
    if (!it->data().defined()) continue;
    if (!it.key().empty() && it.key().front() == "log4cplus") continue;
    ParameterTrie::keyVectorToKeyString(it.key(), name);
    if (catalogue.validateParamName(name.c_str(), closest)) continue;
    QUORVEL_WARN(globalConfigLogger(), "Unknown parameter : " << name << ". Closest known parameter : " << closest);
    allKnown = false;
  }
  return allKnown;
}

bool GlobalConfigImpl::configureLogger(std::ostream& errors, RunMode mode) const {
  const Logger& logger = globalConfigLogger();
  TraceScope scope(logger, "GlobalConfigImpl::configureLogger");
  ReadGuard guard(m_rwLock);
  // Before the appenders are made: it is the process's, whichever file
  // configures the logging.
  const ParameterValue held = valueOrDefault(m_paramTrie, s_szMaxHeldCdrLines);
  if (held.getType() == ParameterValue::INT_TYPE && static_cast<int>(held) >= 0) {
    FileAppender::setMaxHeldRecordLines(static_cast<std::size_t>(static_cast<int>(held)));
  }
  if (mode == UNDEF) {
    QUORVEL_INFO(logger, "Logger will be configured from the Global Configuration because the run mode is undefined");
  } else {
    const std::string name = std::string("quorvel") + ".infra.Logger.PropertiesFile." + getRunModeString(mode);
    std::string fileName;
    if (m_paramTrie.getStringParameter(name.c_str(), fileName)) {
      return configureLoggerFromPropsFile(fileName.c_str(), errors);
    }
    QUORVEL_INFO(logger, "Logger will be configured from the Global Configuration because the following parameter "
                         "is undefined : "
                             << name);
  }
  if (!configureLogger(m_paramTrie, errors)) {
    QUORVEL_ERROR(logger, "Failed to configure the logger from the Global Configuration");
    return false;
  }
  QUORVEL_INFO(logger, "Logger successfully configured from Global Configuration");
  return true;
}

bool GlobalConfigImpl::configureLogger(RunMode mode) const {
  std::ostringstream errors;
  const bool configured = configureLogger(errors, mode);
  if (!configured) {
    QUORVEL_ERROR(globalConfigLogger(),
                  "GlobalConfigImpl::configureLogger(" << getRunModeString(mode) << ") failed : " << errors.str());
  }
  return configured;
}

bool GlobalConfigImpl::configureLoggerFromPropsFile(const char* fileName, std::ostream& errors) const {
  TraceScope scope(globalConfigLogger(), "GlobalConfigImpl::configureLoggerFromPropsFile");
  std::ifstream file(fileName);
  if (!file.is_open()) {
    errors << "failed to configure logger from file " << fileName << ". Unable to open for reading";
    return false;
  }
  ParameterTrie trie;
  if (trie.read(file, '\n').fail() || !trie.substituteEnvVarsInValues()) {
    errors << "failed to configure logger from file " << fileName;
    return false;
  }
  if (!configureLogger(trie, errors)) return false;
  QUORVEL_INFO(globalConfigLogger(), "Logger successfully configured from " << fileName);
  return true;
}

bool GlobalConfigImpl::configureLogger(const ParameterTrie& trie, std::ostream& errors) const {
  const Logger& logger = globalConfigLogger();
  TraceScope scope(logger, "GlobalConfigImpl::configureLogger(ParameterTrie)");
  if (!Logger::configure(trie, errors)) return false;
  if (trie.parameterDefined(s_szCallLogDirectory)) {
    QUORVEL_DEBUG(logger, "Configuring the Call Logging Facility");
    if (!CallLogger::configure(trie)) {
      QUORVEL_ERROR(logger, "failed to configure the Call Logging facility");
      return false;
    }
  }
  return true;
}

void GlobalConfigImpl::getSubConfig(ParameterTrie& out, const char* prefix) const {
  ReadGuard guard(m_rwLock);
  if (*prefix == '\0') {
    out = m_paramTrie;
    return;
  }
  const ParameterTrie::TrieType* node = m_paramTrie.fastFind(prefix);
  if (node != nullptr) {
    static_cast<ParameterTrie::TrieType&>(out) = *node;
  } else {
    out = ParameterTrie();
  }
}

void GlobalConfigImpl::getParameter(const char* name, ParameterValue& value) const {
  TraceScope scope(globalConfigLogger(), "GlobalConfigImpl::getParameter");
  ReadGuard guard(m_rwLock);
  m_paramTrie.getParameter(name, value);
}

bool GlobalConfigImpl::setParameter(const char* name, const ParameterValue& value) {
  const Logger& logger = globalConfigLogger();
  TraceScope scope(logger, "GlobalConfigImpl::setParameter");
  ParameterInfo info;
  if (!ParameterInfoDB::getInstance().retrieve(name, info)) {
    QUORVEL_ERROR(logger, "failed to set a Global Configuration parameter because the following parameter is not in "
                          "the database : "
                              << name);
    return false;
  }
  if (value.getType() != info.getType()) {
    QUORVEL_ERROR(logger, "failed to set a Global Configuration parameter because the following parameter has the "
                          "wrong type : "
                              << name);
    return false;
  }
  WriteGuard guard(m_rwLock);
  if (m_bWriteProtected) {
    QUORVEL_ERROR(logger, "failed to set a Global Configuration parameter because it is write protected : " << name);
    return false;
  }
  if (m_bRunTime && !info.m_bRunTimeSettable) {
    QUORVEL_ERROR(logger, "failed to set a Global Configuration parameter because the following parameter can not "
                          "be set at run-time : "
                              << name);
    return false;
  }
  const bool set = m_paramTrie.setParameter(name, value);
  applyAbortOnAssert();
  return set;
}

std::ostream& GlobalConfigImpl::write(std::ostream& os) const {
  ReadGuard guard(m_rwLock);
  return m_paramTrie.write(os);
}

}  // namespace Quorvel
