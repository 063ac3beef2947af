/*
 * Writes the engine's events as text: the derived write methods let KTMediaEvent put the type and
 * direction first, then append their own proxy id, tone name or event code.
 */
#include "KTMediaEvent.h"

#include "KTProxyEvents.h"
#include "KTUtil.h"

namespace Quorvel {

const char* KTEventType::getTypeString(Type type) {
  static const char* const s_names[] = {"eSTART",           "eSTOP",           "eRECV_PEERDATA", "eCONFIGURE",
                                        "eGET_CAPACITY",    "eKILL",           "eTONE_START",    "eTONE_STOP",
                                        "eRTP_EVENT_START", "eRTP_EVENT_STOP", "eUNDEF"};
  const auto index = static_cast<unsigned>(type);
  return index < sizeof(s_names) / sizeof(s_names[0]) ? s_names[index] : "???";
}

std::ostream& KTMediaEvent::write(std::ostream& os) const {
  return os << KTEventType::getTypeString(getType()) << ' ' << MediaEndpoint::getDirectionString(m_direction) << ' ';
}

std::ostream& KTProxyEvent::write(std::ostream& os) const {
  return KTMediaEvent::write(os) << " Proxy ID " << m_uiProxyId;
}

std::ostream& KTToneEvent::write(std::ostream& os) const {
  return KTMediaEvent::write(os) << KTUtil::getToneName(m_uiToneId);
}

std::ostream& KTTelephonyEvent::write(std::ostream& os) const {
  return KTMediaEvent::write(os) << " Event " << m_uiEvent;
}

}  // namespace Quorvel
