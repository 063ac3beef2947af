// Whether a board channel opens its media path before the far end answers,
// as the outgoing leg's "pstn.out.earlyMediaMode" asks. "started" is no
// setting: the channel records with it that early media is under way.
#pragma once

#include <cstdint>

namespace Quorvel {

class PSTNEarlyMediaChannelImpl {
public:
  enum EarlyMediaMode : std::int32_t { ALWAYS = 0, NEVER = 1, AS_NEEDED = 2, STARTED = 3, INVALID = 4 };

  EarlyMediaMode getEarlyMediaMode() const { return m_earlyMediaMode; }
  void setEarlyMediaMode(EarlyMediaMode mode) { m_earlyMediaMode = mode; }
  // "always", "never", "as-needed", "started", otherwise "invalid".
  const char* getEarlyMediaModeString() const;
  // always, never, as-needed in any case; anything else INVALID.
  static EarlyMediaMode parseEarlyMediaModeString(const char* text);

private:
  EarlyMediaMode m_earlyMediaMode = AS_NEEDED;
};

}  // namespace Quorvel
