/*
 * Converts the early connect mode to its text and back through one table.
 */
#include "PSTNEarlyConnectChannelImpl.h"

#include "PSTNModeText.h"

namespace Quorvel {
namespace {
// Positions must follow EarlyConnectMode: AS_NEEDED is 2, the third text. INVALID, 3, has no
// entry.
constexpr std::array<const char*, 3> kEarlyConnectTexts = {"always", "never", "as-needed"};
}  // namespace

const char* PSTNEarlyConnectChannelImpl::getEarlyConnectModeString() const {
  return PSTN::modeText(kEarlyConnectTexts, m_earlyConnectMode, "invalid");
}

PSTNEarlyConnectChannelImpl::EarlyConnectMode PSTNEarlyConnectChannelImpl::parseEarlyConnectModeString(
    const char* text) {
  return PSTN::parseModeText(kEarlyConnectTexts, text, INVALID);
}

}  // namespace Quorvel
