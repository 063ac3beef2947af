/*
 * Stores configuration values in a trie keyed by the full parameter name. A null name is asserted
 * and then ignored, so the caller's value stays as it was.
 */
#include <quorvel/TrieConfiguration>

#include <cstring>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(trieConfigurationLogger, "quorvel.infra.TrieConfiguration")

namespace Quorvel {

void TrieConfiguration::getParameter(const char* in_szParamName, ParameterValue& value) const {
  QUORVEL_ASSERT_LOG(in_szParamName != 0, trieConfigurationLogger());
  if (in_szParamName == nullptr) return;
  const Trie* node = fastFind(in_szParamName, in_szParamName + std::strlen(in_szParamName));
  if (node != nullptr) {
    value = node->data();
  } else {
    // Clearing keeps a missing parameter from leaving the caller with an earlier value.
    value.clear();
  }
}

bool TrieConfiguration::setParameter(const char* in_szParamName, const ParameterValue& value) {
  QUORVEL_ASSERT_LOG(in_szParamName != 0, trieConfigurationLogger());
  if (in_szParamName == nullptr) return false;
  const auto [node, created] = fastInsert(in_szParamName, in_szParamName + std::strlen(in_szParamName), value);
  // An insert that finds the name present leaves its old value, so it is overwritten here.
  if (!created) node->data() = value;
  return true;
}

}  // namespace Quorvel
