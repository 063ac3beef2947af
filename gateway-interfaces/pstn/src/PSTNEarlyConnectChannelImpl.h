// Whether an ISDN channel connects early, as the outgoing leg's
// "pstn.out.isdn.earlyConnectMode" asks.
#pragma once

#include <cstdint>

namespace Quorvel {

class PSTNEarlyConnectChannelImpl {
public:
  enum EarlyConnectMode : std::int32_t { ALWAYS = 0, NEVER = 1, AS_NEEDED = 2, INVALID = 3 };

  EarlyConnectMode getEarlyConnectMode() const { return m_earlyConnectMode; }
  void setEarlyConnectMode(EarlyConnectMode mode) { m_earlyConnectMode = mode; }
  // "always", "never", "as-needed", otherwise "invalid".
  const char* getEarlyConnectModeString() const;
  // always, never, as-needed in any case; anything else INVALID.
  static EarlyConnectMode parseEarlyConnectModeString(const char* text);

private:
  EarlyConnectMode m_earlyConnectMode = AS_NEEDED;
};

}  // namespace Quorvel
