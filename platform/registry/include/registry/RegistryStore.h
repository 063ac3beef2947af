// A read-only stand-in for the HKEY_LOCAL_MACHINE hive.
//
// The store is read from a properties-style file, one value per line:
//
//   # comment (also "!")
//   SOFTWARE\quorvel\Gateway\DialogicMakeCallDXParamsFile = /opt/dialogic/makecall.prm
//
// The text before "=" is the key path and, after its last backslash, the
// value name; the text after "=" is the value, trimmed of surrounding
// blanks and tabs. Key paths and value names are matched without regard
// to case, as the registry does. Every value reads as a string.
//
// The file is named by the environment variable QUORVEL_REGISTRY_FILE,
// else /etc/quorvel/registry.properties; a missing file is an empty store.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace registry {

enum class QueryStatus { OK, NOT_FOUND, MORE_DATA };

class RegistryStore {
public:
  // Reads a store file; false (and an empty store) when it cannot be opened.
  bool loadFile(const std::string& path);
  // Parses the text of a store file.
  void loadText(const std::string& text);
  void setValue(const std::string& keyPath, const std::string& valueName, const std::string& value);

  // True when the key holds a value or a subkey with values.
  bool keyExists(const std::string& keyPath) const;
  // Copies the value and its terminating NUL into the buffer, as
  // RegQueryValueEx does: size is the buffer's room on entry and the
  // bytes the value needs on return; MORE_DATA when they do not fit.
  QueryStatus queryValue(const std::string& keyPath, const std::string& valueName, char* buffer,
                         std::size_t& size) const;
  // The names of the key's direct subkeys (those holding a value somewhere
  // below), as the file first spells them and in the order they first
  // appear in it: what RegQueryInfoKey counts and RegEnumKeyEx lists.
  std::vector<std::string> subkeys(const std::string& keyPath) const;

  // The process-wide store, loaded from the file on first use.
  static std::shared_ptr<const RegistryStore> instance();
  // Replaces the process-wide store (tests inject their own); null goes
  // back to the file.
  static void setInstance(std::shared_ptr<const RegistryStore> store);

  static const char* fileEnvironmentVariable() { return "QUORVEL_REGISTRY_FILE"; }
  static const char* defaultFilePath() { return "/etc/quorvel/registry.properties"; }

private:
  // Lower-cased key path without trailing backslashes, a backslash, the
  // lower-cased value name.
  static std::string entryName(const std::string& keyPath, const std::string& valueName);
  static std::string keyName(const std::string& keyPath);

  std::map<std::string, std::string> m_values;
  // Every key path holding a value, as first spelled, in order of arrival.
  std::vector<std::string> m_keyOrder;
  std::set<std::string> m_knownKeys;   // the same, lower-cased
};

}  // namespace registry
