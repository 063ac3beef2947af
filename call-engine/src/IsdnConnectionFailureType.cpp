/*
 * Keeps an ISDN cause as the reason of a failed connection, and asserts that it is not normal
 * clearing, which is no failure.
 */
#include <quorvel/IsdnConnectionFailureType>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(isdnFailureLogger, "quorvel.calleng.IsdnConnectionFailureType")

namespace Quorvel::PSTN::ISDN {

IsdnConnectionFailureType::IsdnConnectionFailureType(Q931CauseValue in_isdnCauseCode) : m_cause(in_isdnCauseCode) {
  QUORVEL_ASSERT_LOG(in_isdnCauseCode != Q931_CAUSE_NORMAL_CLEARING, isdnFailureLogger());
}

}  // namespace Quorvel::PSTN::ISDN
