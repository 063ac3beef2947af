// Every message of the PSTN side is a PSTNEvent: board reports, the call
// engine's answers through the leg proxies, media results, service requests
// of the network interface and requests of a channel to its board channel.
// Receivers switch on the type, then downcast for the payload. An event
// crosses threads only as a clone carried by a method object.
#pragma once

#include <cstdint>
#include <ostream>

#include <quorvel/Cloneable>
#include <quorvel/EventIf>

namespace Quorvel {

class PSTNEvent : public virtual EventIf, public virtual Cloneable {
public:
  enum EventType : std::int32_t {
    eTIMEOUT = 0,
    eSTOP = 1,
    eKILL = 2,
    eCALLENG_HANGUP = 3,
    eQUIESCE_CHANNEL = 4,
    ePUT_CHANNEL_OUT_OF_SERVICE = 5,
    ePUT_CHANNEL_IN_SERVICE = 6,
    eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST = 7,
    eCALLENG_INVITE = 8,
    eCALLENG_INVITE_ACCEPTED = 9,
    eCALLENG_INVITE_REJECTED = 10,
    eCALLENG_REMOTE_CONNECTED = 11,
    eCALLENG_REMOTE_CONN_FAILED = 12,
    eBOARD_FATAL_ERROR = 13,
    eBOARD_CHANNEL_INITIALIZED = 14,
    eBOARD_CHANNEL_INIT_FAILED = 15,
    eBOARD_CHANNEL_ALARMED = 16,
    eBOARD_CHANNEL_ALARM_CLEARED = 17,
    eBOARD_CHANNEL_OUT_OF_SERVICE = 18,
    eBOARD_CHANNEL_IN_SERVICE = 19,
    eBOARD_ONE_CHANNEL_TRANSFER_SUCCESS = 20,
    eBOARD_ONE_CHANNEL_TRANSFER_FAILURE = 21,
    eBOARD_STOPPING = 22,
    eBOARD_STOPPED = 23,
    eBOARD_CALL_DETECTED = 24,
    eBOARD_INCOMING_CALL = 25,
    eBOARD_CALL_ACCEPTED = 26,
    eBOARD_CALL_ANSWERED = 27,
    eBOARD_CALL_DISCONNECTED = 28,
    eBOARD_CALL_DROPPED = 29,
    eBOARD_ALERTING = 30,
    eBOARD_ALERTING_REMOTE = 31,
    eBOARD_CONNECTED = 32,
    eBOARD_CMD_FAILURE = 33,
    eBOARD_SPECIFIC = 34,
    eBOARD_OTHER_SIGNALING_EVENT = 35,
    eBOARD_IMPL = 36,
    eMEDIA_CONFIG_STATUS = 37,
    eMEDIA_START_STATUS = 38,
    eMEDIA_STOP_STATUS = 39,
    eMEDIA_START_CMD = 40,
    eMEDIA_STOP_CMD = 41,
    eMEDIA_CLOSE_CMD = 42,
    eMEDIA_STOP_SM = 43,
    eCALLENG_MEDIA_STARTED = 44,
    eCALLENG_MEDIA_STOPPED = 45,
    eCALLENG_MEDIA_FAILED = 46,
    eINVALID = 47,
  };

  // eINVALID: the class sets no type.
  virtual EventType getType() const { return eINVALID; }
  PSTNEvent* clone() const override = 0;
  // The type's name.
  std::ostream& write(std::ostream& os) const override;

  // The type's name; "???" off the table.
  static const char* getEventTypeString(EventType type);
};

// The type holder of the concrete events, most of which derive from it
// privately beside PSTNEvent.
class PSTNEventImpl : public virtual PSTNEvent {
public:
  explicit PSTNEventImpl(EventType type) : m_eventType(type) {}

  EventType getType() const override { return m_eventType; }
  PSTNEvent* clone() const override { return new PSTNEventImpl(*this); }

private:
  EventType m_eventType;
};

}  // namespace Quorvel
