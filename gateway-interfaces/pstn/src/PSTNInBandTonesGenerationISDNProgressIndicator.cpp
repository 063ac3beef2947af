/*
 * Maps the progress indicator setting between its configuration text and its mode. Both directions
 * use one table of texts, and the configuration setter parses through it before it touches the
 * stored mode.
 */
#include "PSTNInBandTonesGenerationISDNProgressIndicator.h"

#include <string>

#include <quorvel/AceCleanupLogger>

#include "PSTNModeText.h"

QUORVEL_FILE_LOGGER(progressIndicatorLogger, "quorvel.pstn.InBandTonesGenerationISDNProgressIndicator")

namespace Quorvel {
namespace {
constexpr const char* kProgressIndicatorKey = "quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator";
// The position of a text is the numeric value of its mode, "none" at 0 up to "both" at 3, so the
// order must follow the enum. INVALID is 4, one past the end, and has no text.
constexpr std::array<const char*, 4> kProgressIndicatorTexts = {"none", "alerting", "progressing", "both"};
}  // namespace

const char* PSTNInBandTonesGenerationISDNProgressIndicator::getISDNProgressIndicatorModeString(
    ISDNProgressIndicatorMode mode) {
  return PSTN::modeText(kProgressIndicatorTexts, mode, "undefined");
}

PSTNInBandTonesGenerationISDNProgressIndicator::ISDNProgressIndicatorMode
PSTNInBandTonesGenerationISDNProgressIndicator::parseISDNProgressIndicatorModeString(const char* text) {
  return PSTN::parseModeText(kProgressIndicatorTexts, text, INVALID);
}

bool PSTNInBandTonesGenerationISDNProgressIndicator::setISDNProgressIndicatorModeFromConfig(
    const ROConfiguration& config) {
  std::string text;
  // An absent key counts as success; without an earlier setting the mode is then still BOTH.
  if (!config.getStringParameter(kProgressIndicatorKey, text)) return true;
  // Parsed into a local first, so that a bad value cannot overwrite the mode in use.
  const ISDNProgressIndicatorMode mode = parseISDNProgressIndicatorModeString(text.c_str());
  if (mode == INVALID) {
    QUORVEL_ERROR(progressIndicatorLogger(), kProgressIndicatorKey << " value is invalid: valid values are \"none\", "
                                                                      "\"alerting\" and \"progressing\" and \"both\"");
    return false;
  }
  m_progressIndicatorMode = mode;
  QUORVEL_DEBUG(progressIndicatorLogger(),
                kProgressIndicatorKey << " mode set to \"" << getISDNProgressIndicatorModeString(mode) << "\"");
  return true;
}

}  // namespace Quorvel
