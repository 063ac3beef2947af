// The one implementation of the process's configuration. Only
// RWGlobalConfig::getInstance() makes the process's instance; tests make
// their own to check one-way states such as write protection.
#pragma once

#include <ace/RW_Thread_Mutex.h>

#include <quorvel/ParameterTrie>
#include <quorvel/RWGlobalConfig>

namespace Quorvel {

class GlobalConfigImpl : public RWGlobalConfig {
public:
  GlobalConfigImpl();
  ~GlobalConfigImpl() override;

  GlobalConfigImpl(const GlobalConfigImpl&) = delete;
  GlobalConfigImpl& operator=(const GlobalConfigImpl&) = delete;

  bool load(std::istream& is) override;
  bool load(const char* fileName) override;
  bool load(const std::vector<std::string>& fileNames) override;
  bool loadFromCmdline(int argc, char** argv, const char* optionName) override;
  bool setDefaults() override;
  void writeProtect() override;
  bool warnOnUnknownParams() const override;
  void declareRunTime() override;
  bool configureLogger(std::ostream& errors, RunMode mode) const override;
  bool configureLogger(RunMode mode) const override;
  void getSubConfig(ParameterTrie& out, const char* prefix) const override;

  void getParameter(const char* name, ParameterValue& value) const override;
  bool setParameter(const char* name, const ParameterValue& value) override;
  std::ostream& write(std::ostream& os) const override;

  // log4cplus from the trie's "log4cplus" section, then the per-call log
  // files when the trie names their folder.
  virtual bool configureLogger(const ParameterTrie& trie, std::ostream& errors) const;

  QUORVEL_STATIC_MEM_ACCOUNT("GlobalConfigImpl")

private:
  bool loadNoMutex(std::istream& is);
  bool loadNoMutex(const char* fileName);
  bool configureLoggerFromPropsFile(const char* fileName, std::ostream& errors) const;
  // Assertions abort when the parameters say so; called after every change.
  void applyAbortOnAssert() const;

  bool m_bWriteProtected = false;
  bool m_bRunTime = false;
  ParameterTrie m_paramTrie;
  mutable ACE_RW_Thread_Mutex m_rwLock;
};

}  // namespace Quorvel
