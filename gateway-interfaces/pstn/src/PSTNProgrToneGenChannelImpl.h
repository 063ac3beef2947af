// Whether an ISDN channel plays the call-progress tones of an incoming call
// itself ("quorvel.pstn.isdn.inBandProgressTonesGeneration"): always, never,
// or as needed, that is when the SETUP says the call comes from a network
// that is not ISDN.
#pragma once

#include <cstdint>

#include <quorvel/ROConfiguration>

#include "PSTNISDNInformationElement.h"

namespace Quorvel {

class PSTNProgrToneGenChannelImpl {
public:
  enum ToneGenerationMode : std::int32_t { ALWAYS = 0, NEVER = 1, AS_NEEDED = 2, INVALID = 3 };

  ToneGenerationMode getInBandProgressTonesGenerationMode() const { return m_toneGenerationMode; }
  void setInBandProgressTonesGenerationMode(ToneGenerationMode mode) { m_toneGenerationMode = mode; }
  // An absent key keeps the mode; an invalid value is logged, keeps the
  // mode and answers false.
  bool setInBandProgressTonesGenerationModeFromConfig(const ROConfiguration& config);
  bool isInBandProgressTonesGenerationNeededFollowingSetupMsg(const PSTNISDNInformationElementList& setup) const;

  // "always", "never", "as needed", otherwise "undefined".
  static const char* getInBandProgressTonesGenerationModeString(ToneGenerationMode mode);
  // always, never, as-needed in any case; anything else INVALID.
  static ToneGenerationMode parseInBandProgressTonesGenerationModeString(const char* text);

private:
  ToneGenerationMode m_toneGenerationMode = AS_NEEDED;
};

}  // namespace Quorvel
