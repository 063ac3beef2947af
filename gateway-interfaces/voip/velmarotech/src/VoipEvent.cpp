/*
 * Gives the events of the call machines their names, their text for logs and their copies. Text is
 * built along the class chain: a derived write() first calls that of its base, down to the event
 * name, and then appends its own fields. Copies are made by clone(), which each event class here
 * defines for its own type, so that an event held through a base pointer can be duplicated whole.
 */
#include "VoipEvent.h"

#include <array>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>

QUORVEL_FILE_LOGGER(voipEventLogger, "quorvel.voip.VoipEvent")

namespace Quorvel {

namespace {

// Index = type value.
constexpr std::array<const char*, VoipEvent::NUM_TYPES> s_eventNameVector = {
    "eAPI_STOP",
    "eAPI_KILL",
    "eAPI_HANGUP",
    "eAPI_TRANSFER_ACCEPTED",
    "eAPI_TRANSFER_SUCCESS",
    "eAPI_TRANSFER_FAILURE",
    "eAPI_SEND_INFO_MSG",
    "e200_OK",
    "e481_CALLEG_DOESNOTEXIST",
    "e487_REQUEST_CANCELLED",
    "eTERMINATED_UPON_TIMEOUT",
    "eREINVITE_TIMED_OUT",
    "eSESSION_TIMED_OUT",
    "eSESSION_REFRESH_TIME",
    "eBYE",
    "eREFER",
    "eNOTIFY",
    "eREINVITE_REQUEST",
    "eREINVITE_RESPONSE",
    "eREINVITE_CANCEL",
    "eREINVITE_ACK",
    "eREINVITE_ACK_WITH_SDP",
    "eREPLACES",
    "eINFO",
    "eSIP_REQUEST",
    "eSIP_RESPONSE",
    "eAPI_INVITE",
    "e100_TRYING",
    "e180_RINGING",
    "e183_SESSION_PROGRESS",
    "eREMOTE_BUSY",
    "eINVALID_NUMBER",
    "eNO_ANSWER",
    "e3XX_REDIRECTION",
    "eAPI_INVITE_ACCEPTED",
    "eAPI_INVITE_REJECTED",
    "eAPI_REMOTE_CONNECTED",
    "eAPI_REMOTE_CONN_FAILED",
    "eINVITE",
    "eACK",
    "ePRACK",
    "eCANCEL",
    "eMEDIA_SET_CAPACITY",
    "eMEDIA_OP_STATUS",
    "eMEDIA_NOTIFICATION",
    "eAPI_MEDIA_START_CMD",
    "eTIMEOUT",
    "eINVALID",
};

}  // namespace

// The type value is the index into the name table, so 0 gives "eAPI_STOP" and 7 gives "e200_OK". A
// type inserted in the enumeration needs its name at the same position; a table with too few names
// still compiles and ends in null pointers. The cast to an unsigned type lets one comparison
// reject negative values too. An unknown type gives an empty string rather than null, so the
// result can be streamed.
const char* VoipEvent::getName() const {
  if (static_cast<std::size_t>(m_Type) < s_eventNameVector.size()) return s_eventNameVector[m_Type];
  Assertion::report("static_cast<size_t>(m_Type) < s_eventNameVector.size()", voipEventLogger(), QUORVEL_FILE,
                    __LINE__);
  return "";
}

std::ostream& VoipEvent::write(std::ostream& os) const { return os << getName(); }

// The caller owns the new object. A derived event that does not override this would be copied as
// its base class and lose its own fields.
VoipEvent* VoipEvent::clone() const { return new VoipEvent(*this); }

// An operation status event on stream 2, for example, starts with "eMEDIA_OP_STATUS, stream-id= 2,
// dir= " and the direction's name.
std::ostream& VoipMediaEvent::write(std::ostream& os) const {
  return VoipEvent::write(os) << ", stream-id= " << m_uiStreamId
                              << ", dir= " << MediaEndpoint::getDirectionString(m_direction);
}

VoipMediaEvent* VoipMediaEvent::clone() const { return new VoipMediaEvent(*this); }

// The capacity is owned by its event, so a copy gets a capacity of its own and either event can be
// destroyed first; an event without one gives a copy without one.
VoipSetCapacityMediaEvent::VoipSetCapacityMediaEvent(const VoipSetCapacityMediaEvent& other)
    : VoipMediaEvent(other),
      m_pCapacity(other.m_pCapacity ? new MediaEndpointCapacity(*other.m_pCapacity) : nullptr) {}

VoipSetCapacityMediaEvent& VoipSetCapacityMediaEvent::operator=(const VoipSetCapacityMediaEvent& other) {
  if (this != &other) {
    VoipMediaEvent::operator=(other);
    // The new capacity is allocated before reset() deletes the old one, so a failed allocation
    // leaves the old one in place.
    m_pCapacity.reset(other.m_pCapacity ? new MediaEndpointCapacity(*other.m_pCapacity) : nullptr);
  }
  return *this;
}

VoipSetCapacityMediaEvent* VoipSetCapacityMediaEvent::clone() const { return new VoipSetCapacityMediaEvent(*this); }

VoipNotificationMediaEvent* VoipNotificationMediaEvent::clone() const {
  return new VoipNotificationMediaEvent(*this);
}

const char* VoipOpStatusMediaEvent::getOpTypeString(OpType operation) {
  switch (operation) {
    case eCONFIG: return "eCONFIG";
    case eSTART: return "eSTART";
    case eSTOP: return "eSTOP";
  }
  return "???";
}

std::ostream& VoipOpStatusMediaEvent::write(std::ostream& os) const {
  return VoipMediaEvent::write(os) << ", type=" << getOpTypeString(m_opType) << ' '
                                   << MediaEndpointCallback::getOpStatusString(m_opStatus);
}

VoipOpStatusMediaEvent* VoipOpStatusMediaEvent::clone() const { return new VoipOpStatusMediaEvent(*this); }

std::ostream& RequestEvent::write(std::ostream& os) const {
  return VoipEvent::write(os) << " method=" << (m_hRequest.isNil() ? "???" : m_hRequest->getMethod());
}

RequestEvent* RequestEvent::clone() const { return new RequestEvent(*this); }

UnknownRequestEvent* UnknownRequestEvent::clone() const { return new UnknownRequestEvent(*this); }

// The response is expected to be valid, yet write() still copes with a nil one and shows code=0,
// which no SIP response has.
SipResponseEvent::SipResponseEvent(EventType::eTYPE type, const KvHandle<KvSipResponse>& response)
    : VoipEvent(type), m_hResponse(response) {
  Assertion(!m_hResponse.isNil(), "! m_hResponse.isNil()", voipEventLogger(), QUORVEL_FILE, __LINE__);
}

std::ostream& SipResponseEvent::write(std::ostream& os) const {
  return VoipEvent::write(os) << " code=" << (m_hResponse.isNil() ? 0U : m_hResponse->getStatusCode());
}

SipResponseEvent* SipResponseEvent::clone() const { return new SipResponseEvent(*this); }

// Each of these needs its own clone() for the copy to keep its exact type; a new event class needs
// one as well.
ProvisionalResponseEvent* ProvisionalResponseEvent::clone() const { return new ProvisionalResponseEvent(*this); }
FailedToConnectEvent* FailedToConnectEvent::clone() const { return new FailedToConnectEvent(*this); }
SucceededEvent* SucceededEvent::clone() const { return new SucceededEvent(*this); }
InviteAcceptedEvent* InviteAcceptedEvent::clone() const { return new InviteAcceptedEvent(*this); }
TransferAcceptedEvent* TransferAcceptedEvent::clone() const { return new TransferAcceptedEvent(*this); }
RemoteConnEvent* RemoteConnEvent::clone() const { return new RemoteConnEvent(*this); }
InviteRejectedEvent* InviteRejectedEvent::clone() const { return new InviteRejectedEvent(*this); }
RemoteConnFailedEvent* RemoteConnFailedEvent::clone() const { return new RemoteConnFailedEvent(*this); }
TransferFailureEvent* TransferFailureEvent::clone() const { return new TransferFailureEvent(*this); }
SendInfoMsgEvent* SendInfoMsgEvent::clone() const { return new SendInfoMsgEvent(*this); }
VoipTimeoutEvent* VoipTimeoutEvent::clone() const { return new VoipTimeoutEvent(*this); }

}  // namespace Quorvel
