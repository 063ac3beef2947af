/*
 * Builds and prints notification events, which add a notification type to an event with a
 * direction. An event made without arguments has both undefined.
 */
#include <quorvel/MediaNotificationEvent>

#include <quorvel/EnumNames>

namespace Quorvel {

MediaNotificationEvent::MediaNotificationEvent()
    : MediaNotificationEvent(MediaEndpoint::UNDEF_DIRECTION, eUNDEF_NOTIFICATION) {}

MediaNotificationEvent::MediaNotificationEvent(MediaEndpoint::Direction direction, NotificationType notificationType)
    : MediaEventWithDirImpl(eNOTIFICATION, direction), m_notificationType(notificationType) {}

std::ostream& MediaNotificationEvent::write(std::ostream& os) const {
  MediaEventWithDirImpl::write(os);
  return os << ' ' << getNotificationTypeString(getNotificationType());
}

// The tone and undefined notifications have no text of their own.
const char* MediaNotificationEvent::getNotificationTypeString(NotificationType type) {
  switch (type) {
    QUORVEL_ENUM_NAME_CASE(eCPA_RESULT_SUCCESS)
    QUORVEL_ENUM_NAME_CASE(eCPA_RESULT_FAILURE)
    case eTONE_DETECTED_NOTIFICATION:
    case eUNDEF_NOTIFICATION:
      break;
  }
  // A value outside the enumeration also ends up here, since the switch has no default.
  return "???";
}

}  // namespace Quorvel
