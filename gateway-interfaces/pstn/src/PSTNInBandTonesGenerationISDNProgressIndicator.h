// Which ISDN messages (ALERTING, PROGRESS, both or none) carry the Progress
// indicator that tells the caller in-band tones are playing
// ("quorvel.pstn.isdn.inBandProgressTonesGeneration.ISDNProgressIndicator").
#pragma once

#include <cstdint>

#include <quorvel/ROConfiguration>

namespace Quorvel {

class PSTNInBandTonesGenerationISDNProgressIndicator {
public:
  enum ISDNProgressIndicatorMode : std::int32_t { NONE = 0, ALERTING = 1, PROGRESSING = 2, BOTH = 3, INVALID = 4 };

  ISDNProgressIndicatorMode getISDNProgressIndicatorMode() const { return m_progressIndicatorMode; }
  void setISDNProgressIndicatorMode(ISDNProgressIndicatorMode mode) { m_progressIndicatorMode = mode; }
  // An absent key keeps the mode; an invalid value is logged, keeps the
  // mode and answers false.
  bool setISDNProgressIndicatorModeFromConfig(const ROConfiguration& config);
  bool needToSendISDNAlerting() const { return m_progressIndicatorMode == ALERTING || m_progressIndicatorMode == BOTH; }
  bool needToSendISDNProgressing() const {
    return m_progressIndicatorMode == PROGRESSING || m_progressIndicatorMode == BOTH;
  }

  // "none", "alerting", "progressing", "both", otherwise "undefined".
  static const char* getISDNProgressIndicatorModeString(ISDNProgressIndicatorMode mode);
  // none, alerting, progressing, both in any case; anything else INVALID.
  static ISDNProgressIndicatorMode parseISDNProgressIndicatorModeString(const char* text);

private:
  ISDNProgressIndicatorMode m_progressIndicatorMode = BOTH;
};

}  // namespace Quorvel
