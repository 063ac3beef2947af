/*
 * Keeps parameter values read from a configuration in a tree keyed by the words of their names, so
 * that repeated reads skip the configuration. Call setConfiguration first; a changed value is seen
 * only after a flush. Reads change the tree and the shared scratch words, so two threads must not
 * use one cache at once.
 */
#include <quorvel/ConfigCache>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/OS>
#include <quorvel/ParameterTrie>
#include <quorvel/TraceScope>

QUORVEL_FILE_LOGGER(configCacheLogger, "quorvel.infra.ConfigCache")

namespace Quorvel {
ConfigCache::ConfigCache() : ConfigCache(configCacheLogger()) {}

ConfigCache::ConfigCache(const Logger& logger) : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(logger)) {}

ConfigCache::~ConfigCache() = default;

void ConfigCache::setConfiguration(const TSHandle<ROConfiguration>& configuration) {
  TraceScope trace(getLogger(), "ConfigCache::setConfiguration", getLogger().getLogLevel());
  if (&configuration != &m_hConfig) m_hConfig = configuration;
  m_ownerThread = OS::getCurrentThreadId();
  flush();
}

void ConfigCache::flush() {
  m_cache.clear();
  // A name without words is stored at the root itself, so the root's value is reset too.
  m_cache.data() = ValuePtr();
}

void ConfigCache::getParameter(const char* name, ParameterValue& value) const {
  TraceScope trace(getLogger(), "ConfigCache::getParameter", getLogger().getLogLevel());
  value.clear();
  ParameterTrie::keyStringToKeyVector(name, m_scratchWords);
  // A node alone is no hit: storing words a, b, c also creates a and a-b with null values.
  if (const Cache* node = m_cache.fastFind(m_scratchWords.begin(), m_scratchWords.end());
      node != nullptr && !node->data().isNull()) {
    QUORVEL_DEBUG(getLogger(), "ConfigCache::getParameter cache hit");
    value = *node->data();
    return;
  }
  QUORVEL_DEBUG(getLogger(), "ConfigCache::getParameter cache miss");
  if (m_hConfig.isNull()) {
    QUORVEL_ERROR(getLogger(),
                  "ConfigCache failed to getParameter " << name << " because the cache is not properly initialized");
    Assertion(false, "! m_hConfig.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return;
  }
  m_hConfig->getParameter(name, value);
  // Each node gets a null value of its own: copies of one shared default
  // would share its unlocked count with every other thread's cache.
  Cache* node = &m_cache;
  for (const std::string& word : m_scratchWords) node = node->insert(word, ValuePtr()).first.child();
  // The result is stored whatever it is, so an undefined parameter is not looked up again either.
  node->data() = ValuePtr(new ParameterValue(value));
}

}  // namespace Quorvel
