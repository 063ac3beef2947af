/*
 * Decides whether tones are to be generated in band for an incoming ISDN call. The mode comes from
 * the configuration or the setter and starts as AS_NEEDED. When a SETUP message arrives, ALWAYS
 * and NEVER settle the question without looking at it. AS_NEEDED searches its information elements
 * for a progress indicator that names a non-ISDN originator.
 */
#include "PSTNProgrToneGenChannelImpl.h"

#include <algorithm>
#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "PSTNModeText.h"

QUORVEL_FILE_LOGGER(toneGenLogger, "quorvel.pstn.ProgrToneGenChannelImpl")

namespace Quorvel {
namespace {

constexpr const char* kToneGenerationKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration";
// The order must follow the enumeration: entry 2 is AS_NEEDED.
constexpr std::array<const char*, 3> kToneGenerationTexts = {"always", "never", "as needed"};
// As for early connect, the setting is written with a hyphen.
constexpr std::array<const char*, 3> kToneGenerationSettings = {"always", "never", "as-needed"};
constexpr std::uint32_t kProgressIndicatorCodeSet = 0;
constexpr std::uint8_t kProgressIndicatorId = 0x1E;
constexpr unsigned kOriginatorNotIsdn = 3;

}  // namespace

const char* PSTNProgrToneGenChannelImpl::getInBandProgressTonesGenerationModeString(ToneGenerationMode mode) {
  // INVALID is 3, one past the last entry, so it comes out as "undefined".
  return PSTN::modeText(kToneGenerationTexts, mode, "undefined");
}

PSTNProgrToneGenChannelImpl::ToneGenerationMode PSTNProgrToneGenChannelImpl::parseInBandProgressTonesGenerationModeString(
    const char* text) {
  // Uses the settings table, so "As-Needed" gives AS_NEEDED but the display form "as needed" gives
  // INVALID.
  return PSTN::parseModeText(kToneGenerationSettings, text, INVALID);
}

bool PSTNProgrToneGenChannelImpl::setInBandProgressTonesGenerationModeFromConfig(const ROConfiguration& config) {
  std::string text;
  if (!config.getStringParameter(kToneGenerationKey, text)) return true;
  const ToneGenerationMode mode = parseInBandProgressTonesGenerationModeString(text.c_str());
  if (mode == INVALID) {
    QUORVEL_ERROR(toneGenLogger(), kToneGenerationKey << " value is invalid: valid values are \"always\", \"never\" and "
                                                         "\"as-needed\"");
    return false;
  }
  // Reached only with a valid mode, so INVALID is not stored from the configuration.
  m_toneGenerationMode = mode;
  QUORVEL_DEBUG(toneGenLogger(),
                kToneGenerationKey << " mode set to \"" << getInBandProgressTonesGenerationModeString(mode) << "\"");
  return true;
}

bool PSTNProgrToneGenChannelImpl::isInBandProgressTonesGenerationNeededFollowingSetupMsg(
    const PSTNISDNInformationElementList& setup) const {
  TraceScope trace(toneGenLogger(),
                   "PSTNProgrToneGenChannelImpl::isInBandProgressTonesGenerationNeededFollowingSetupMsg");
  switch (m_toneGenerationMode) {
    case ALWAYS:
      return true;
    case AS_NEEDED:
      break;
    // Covers NEVER, and also INVALID should the setter have stored it.
    default:
      return false;
  }
  const auto progress = std::find_if(setup.begin(), setup.end(), [](const PSTNISDNInformationElement::Ptr& element) {
    // The identifier has this meaning only within its code set, so both must match.
    return element->getCodeSet() == kProgressIndicatorCodeSet && element->getID() == kProgressIndicatorId;
  });
  if (progress == setup.end()) return false;
  QUORVEL_DEBUG(toneGenLogger(), "Detected an ISDN Progress IE in SETUP msg");
  const PSTNISDNInformationElement& element = **progress;
  // The length is tested first, so the octet is read only from a two-octet element. The mask
  // clears the top bit: 0x83 becomes 3 and matches, 0x81 becomes 1 and does not.
  if (element.getLength() != 2 || (element.getOctet(1) & 0x7F) != kOriginatorNotIsdn) return false;
  QUORVEL_DEBUG(toneGenLogger(), "ISDN Progress IE in SETUP msg has a Progress Description of 3: originator is non-ISDN");
  return true;
}

}  // namespace Quorvel
