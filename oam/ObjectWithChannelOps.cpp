/*
 * Compiles an expression once and tests channel names against it, logging standard exceptions and
 * returning false for them.
 */
#include "ObjectWithChannelOps.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(channelOpsLogger, "quorvel.oam.ObjectWithChannelOps")

namespace Quorvel {

bool ObjectWithChannelOps::ChannelRegexMatch::initialize(const char* expression) {
  // Dropped first, so that a failed compile does not leave the previous expression in force.
  m_nameRegex.reset();
  try {
    m_nameRegex = std::make_unique<BoostRegex>(expression != nullptr ? expression : "");
  } catch (const std::exception& e) {
    QUORVEL_ERROR(channelOpsLogger(), e.what());
    return false;
  }
  return true;
}

bool ObjectWithChannelOps::ChannelRegexMatch::operator()(const char* channelName) const {
  if (!m_nameRegex) {
    Assertion(false, "m_nameRegex != 0", channelOpsLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  try {
    // "B1" accepts "B12" as well, "^B1$" does not. A null name is searched as empty text.
    return BoostRegex::regex_search(channelName != nullptr ? channelName : "", *m_nameRegex);
  } catch (const std::exception& e) {
    QUORVEL_ERROR(channelOpsLogger(), e.what());
    return false;
  }
}

}  // namespace Quorvel
