/*
 * Converts the early media mode to text and back, with a shorter table for reading.
 */
#include "PSTNEarlyMediaChannelImpl.h"

#include "PSTNModeText.h"

namespace Quorvel {
namespace {
// Positions must follow EarlyMediaMode, so STARTED, 3, gives the fourth text.
constexpr std::array<const char*, 4> kEarlyMediaTexts = {"always", "never", "as-needed", "started"};
// "started" is written, never read.
constexpr std::array<const char*, 3> kEarlyMediaSettings = {"always", "never", "as-needed"};
}  // namespace

const char* PSTNEarlyMediaChannelImpl::getEarlyMediaModeString() const {
  return PSTN::modeText(kEarlyMediaTexts, m_earlyMediaMode, "invalid");
}

PSTNEarlyMediaChannelImpl::EarlyMediaMode PSTNEarlyMediaChannelImpl::parseEarlyMediaModeString(const char* text) {
  // Given "started", this finds no match and returns INVALID.
  return PSTN::parseModeText(kEarlyMediaSettings, text, INVALID);
}

}  // namespace Quorvel
