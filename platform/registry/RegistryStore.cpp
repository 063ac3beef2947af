/*
 * Parses properties-style text into key paths, value names and values, and answers lookups from
 * memory. Parsing and setValue() both end in one sorted map whose keys are lower-cased full paths,
 * so lookups lower-case their arguments the same way and compare plain strings. A separate list
 * keeps the first spelling and the arrival order for subkeys(). The process-wide store is built on
 * demand under a mutex and handed out as a shared pointer, so a caller's store stays alive after a
 * replacement.
 */
#include <registry/RegistryStore.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace registry {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7f.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "\r" counts as a blank, so text with CRLF line ends parses like text with LF.
std::string trimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::mutex s_mutex;
std::shared_ptr<const RegistryStore> s_instance;

}  // namespace

std::string RegistryStore::keyName(const std::string& keyPath) {
  std::string key = lower(keyPath);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

std::string RegistryStore::entryName(const std::string& keyPath, const std::string& valueName) {
  return keyName(keyPath) + '\\' + lower(valueName);
}

bool RegistryStore::loadFile(const std::string& path) {
  // loadText() adds to what is there, so the old content has to go first.
  m_values.clear();
  m_keyOrder.clear();
  m_knownKeys.clear();
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  loadText(text.str());
  return true;
}

void RegistryStore::loadText(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string content = trimBlanks(line);
    if (content.empty() || content[0] == '#' || content[0] == '!') continue;
    // The first "=" splits the line, so a value may hold further ones: "A\b=c=d" stores "c=d"
    // under "A\b".
    const auto equals = content.find('=');
    if (equals == std::string::npos) continue;
    const std::string path = trimBlanks(content.substr(0, equals));
    const auto slash = path.rfind('\\');
    if (slash == std::string::npos) continue;
    setValue(path.substr(0, slash), path.substr(slash + 1), trimBlanks(content.substr(equals + 1)));
  }
}

void RegistryStore::setValue(const std::string& keyPath, const std::string& valueName, const std::string& value) {
  m_values[entryName(keyPath, valueName)] = value;
  // Keys that differ just in case or trailing backslashes count as one, and the first spelling is
  // kept.
  if (m_knownKeys.insert(keyName(keyPath)).second) {
    std::string spelled = keyPath;
    while (!spelled.empty() && spelled.back() == '\\') spelled.pop_back();
    m_keyOrder.push_back(spelled);
  }
}

std::vector<std::string> RegistryStore::subkeys(const std::string& keyPath) const {
  // The trailing backslash keeps "SOFTWARE\Boards" from matching "SOFTWARE\BoardsElsewhere".
  const std::string prefix = keyName(keyPath) + '\\';
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& key : m_keyOrder) {
    if (key.size() <= prefix.size() || lower(key.substr(0, prefix.size())) != prefix) continue;
    const std::string rest = key.substr(prefix.size());
    const std::string name = rest.substr(0, rest.find('\\'));
    if (seen.insert(lower(name)).second) names.push_back(name);
  }
  return names;
}

bool RegistryStore::keyExists(const std::string& keyPath) const {
  const std::string prefix = keyName(keyPath) + '\\';
  // If an entry starts with the prefix, the first one not sorted below the prefix does, so a
  // single lookup decides.
  const auto it = m_values.lower_bound(prefix);
  return it != m_values.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

QueryStatus RegistryStore::queryValue(const std::string& keyPath, const std::string& valueName, char* buffer,
                                      std::size_t& size) const {
  const auto it = m_values.find(entryName(keyPath, valueName));
  if (it == m_values.end()) return QueryStatus::NOT_FOUND;
  const std::size_t room = size;
  size = it->second.size() + 1;
  if (size > room) return QueryStatus::MORE_DATA;
  std::memcpy(buffer, it->second.c_str(), size);
  return QueryStatus::OK;
}

std::shared_ptr<const RegistryStore> RegistryStore::instance() {
  const std::lock_guard<std::mutex> lock(s_mutex);
  if (!s_instance) {
    auto store = std::make_shared<RegistryStore>();
    const char* path = std::getenv(fileEnvironmentVariable());
    store->loadFile(path != nullptr && *path != '\0' ? path : defaultFilePath());
    s_instance = std::move(store);
  }
  return s_instance;
}

void RegistryStore::setInstance(std::shared_ptr<const RegistryStore> store) {
  const std::lock_guard<std::mutex> lock(s_mutex);
  s_instance = std::move(store);
}

}  // namespace registry
