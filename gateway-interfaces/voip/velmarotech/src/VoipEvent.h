// The events of the SIP call-leg machines: one type value per stimulus (a
// request of the call engine, a SIP message or dialog notification, a media
// endpoint result, a timer, the machine's own stop and kill), each carried
// by an event class with its typed data. Events are cloned when a machine
// keeps one for later, and printed by name in every log line about them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <quorvel/CallInterface>
#include <quorvel/CloneableEvent>
#include <quorvel/CloneableObjPtr>
#include <quorvel/ConnectionFailureType>
#include <quorvel/ConnectionType>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointCallback>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/Parameter>
#include <quorvel/StaticMemAllocator>
#include <quorvel/TimeoutEvent>

#include "KvHandle.h"
#include "KvSipDialog.h"
#include "KvSipIncomingCall.h"
#include "KvSipOutgoingCall.h"
#include "KvSipRequest.h"
#include "KvSipResponse.h"
#include "KvSipServerTransaction.h"

namespace Quorvel {

namespace EventType {
// Each value's name is its identifier.
enum eTYPE : std::int32_t {
  eAPI_STOP = 0,
  eAPI_KILL = 1,
  eAPI_HANGUP = 2,
  eAPI_TRANSFER_ACCEPTED = 3,
  eAPI_TRANSFER_SUCCESS = 4,
  eAPI_TRANSFER_FAILURE = 5,
  eAPI_SEND_INFO_MSG = 6,
  e200_OK = 7,
  e481_CALLEG_DOESNOTEXIST = 8,
  e487_REQUEST_CANCELLED = 9,
  eTERMINATED_UPON_TIMEOUT = 10,
  eREINVITE_TIMED_OUT = 11,
  eSESSION_TIMED_OUT = 12,
  eSESSION_REFRESH_TIME = 13,
  eBYE = 14,
  eREFER = 15,
  eNOTIFY = 16,
  eREINVITE_REQUEST = 17,
  eREINVITE_RESPONSE = 18,
  eREINVITE_CANCEL = 19,
  eREINVITE_ACK = 20,
  eREINVITE_ACK_WITH_SDP = 21,
  eREPLACES = 22,
  eINFO = 23,
  eSIP_REQUEST = 24,
  eSIP_RESPONSE = 25,
  eAPI_INVITE = 26,
  e100_TRYING = 27,
  e180_RINGING = 28,
  e183_SESSION_PROGRESS = 29,
  eREMOTE_BUSY = 30,
  eINVALID_NUMBER = 31,
  eNO_ANSWER = 32,
  e3XX_REDIRECTION = 33,
  eAPI_INVITE_ACCEPTED = 34,
  eAPI_INVITE_REJECTED = 35,
  eAPI_REMOTE_CONNECTED = 36,
  eAPI_REMOTE_CONN_FAILED = 37,
  eINVITE = 38,
  eACK = 39,
  ePRACK = 40,
  eCANCEL = 41,
  eMEDIA_SET_CAPACITY = 42,
  eMEDIA_OP_STATUS = 43,
  eMEDIA_NOTIFICATION = 44,
  eAPI_MEDIA_START_CMD = 45,
  eTIMEOUT = 46,
  eINVALID = 47,
};
}  // namespace EventType

class VoipEvent : public virtual CloneableEvent {
public:
  static constexpr std::size_t NUM_TYPES = 48;

  explicit VoipEvent(EventType::eTYPE type = EventType::eINVALID) : m_Type(type) {}

  EventType::eTYPE getType() const { return m_Type; }
  // The type's identifier; "" (and an assertion) for a value off the list.
  virtual const char* getName() const;
  std::ostream& write(std::ostream& os) const override;
  VoipEvent* clone() const override;

private:
  EventType::eTYPE m_Type;
};

// An answer of one of the leg's media endpoints; the stream is the index of
// the leg's media stream.
class VoipMediaEvent : public VoipEvent {
public:
  VoipMediaEvent(EventType::eTYPE type, unsigned streamId, MediaEndpoint::Direction direction)
      : VoipEvent(type), m_uiStreamId(streamId), m_direction(direction) {}

  unsigned getStreamId() const { return m_uiStreamId; }
  MediaEndpoint::Direction getDirection() const { return m_direction; }
  // "<name>, stream-id= <n>, dir= <direction>".
  std::ostream& write(std::ostream& os) const override;
  VoipMediaEvent* clone() const override;

private:
  unsigned m_uiStreamId;
  MediaEndpoint::Direction m_direction;
};

// Owns the capacity until getCapacity hands it over.
class VoipSetCapacityMediaEvent : public VoipMediaEvent {
public:
  VoipSetCapacityMediaEvent(unsigned streamId, MediaEndpoint::Direction direction, MediaEndpointCapacity* capacity)
      : VoipMediaEvent(EventType::eMEDIA_SET_CAPACITY, streamId, direction), m_pCapacity(capacity) {}
  // A copy gets a copy of the capacity still held.
  VoipSetCapacityMediaEvent(const VoipSetCapacityMediaEvent& other);
  VoipSetCapacityMediaEvent& operator=(const VoipSetCapacityMediaEvent& other);

  // The caller owns the result; a second call gives null.
  MediaEndpointCapacity* getCapacity() { return m_pCapacity.release(); }
  // None from the start: the media engine had no endpoint to give.
  bool holdsCapacity() const { return m_pCapacity != nullptr; }
  VoipSetCapacityMediaEvent* clone() const override;

  QUORVEL_STATIC_MEM_ACCOUNT("VoipSetCapacityMediaEvent")

private:
  std::unique_ptr<MediaEndpointCapacity> m_pCapacity;
};

// Owns the notification until getNotification hands it over.
class VoipNotificationMediaEvent : public VoipMediaEvent {
public:
  VoipNotificationMediaEvent(unsigned streamId, MediaNotificationEvent* notification)
      : VoipMediaEvent(EventType::eMEDIA_NOTIFICATION, streamId, MediaEndpoint::UNDEF_DIRECTION) {
    m_pNotification.adopt(notification);
  }

  // The caller owns the result; a second call gives null.
  MediaNotificationEvent* getNotification() { return m_pNotification.release(); }
  VoipNotificationMediaEvent* clone() const override;

  QUORVEL_STATIC_MEM_ACCOUNT("VoipNotificationMediaEvent")

private:
  CloneableObjPtr<MediaNotificationEvent> m_pNotification;
};

class VoipOpStatusMediaEvent : public VoipMediaEvent {
public:
  // Which endpoint operation the status answers.
  enum OpType : std::int32_t { eCONFIG = 0, eSTART = 1, eSTOP = 2 };

  VoipOpStatusMediaEvent(unsigned streamId, MediaEndpoint::Direction direction, OpType operation,
                         MediaEndpointCallback::EptOpStatus status)
      : VoipMediaEvent(EventType::eMEDIA_OP_STATUS, streamId, direction), m_opStatus(status), m_opType(operation) {}

  MediaEndpointCallback::EptOpStatus getOpStatus() const { return m_opStatus; }
  OpType getOpType() const { return m_opType; }
  // The media line, ", type=<operation> <status>".
  std::ostream& write(std::ostream& os) const override;
  VoipOpStatusMediaEvent* clone() const override;

  // "eCONFIG", "eSTART", "eSTOP"; "???" off the list.
  static const char* getOpTypeString(OpType operation);

  QUORVEL_STATIC_MEM_ACCOUNT("VoipOpStatusMediaEvent")

private:
  MediaEndpointCallback::EptOpStatus m_opStatus;
  OpType m_opType;
};

class RequestEvent : public VoipEvent {
public:
  RequestEvent(EventType::eTYPE type, const KvHandle<KvSipRequest>& request) : VoipEvent(type), m_hRequest(request) {}

  KvHandle<KvSipRequest> getRequest() const { return m_hRequest; }
  // "<name> method=<method>", "???" for no request.
  std::ostream& write(std::ostream& os) const override;
  RequestEvent* clone() const override;

private:
  KvHandle<KvSipRequest> m_hRequest;
};

// A request that only the server transaction given can answer.
class UnknownRequestEvent : public RequestEvent {
public:
  UnknownRequestEvent(EventType::eTYPE type, const KvHandle<KvSipServerTransaction>& transaction,
                      const KvHandle<KvSipRequest>& request)
      : RequestEvent(type, request), m_hTransaction(transaction) {}

  KvHandle<KvSipServerTransaction> getTransaction() const { return m_hTransaction; }
  UnknownRequestEvent* clone() const override;

  QUORVEL_STATIC_MEM_ACCOUNT("UnknownRequestEvent")

private:
  KvHandle<KvSipServerTransaction> m_hTransaction;
};

class SipResponseEvent : public VoipEvent {
public:
  // A nil response is reported; the event prints its code as 0.
  explicit SipResponseEvent(const KvHandle<KvSipResponse>& response)
      : SipResponseEvent(EventType::eSIP_RESPONSE, response) {}
  SipResponseEvent(EventType::eTYPE type, const KvHandle<KvSipResponse>& response);

  KvHandle<KvSipResponse> getResponse() const { return m_hResponse; }
  // "<name> code=<status>".
  std::ostream& write(std::ostream& os) const override;
  SipResponseEvent* clone() const override;

private:
  KvHandle<KvSipResponse> m_hResponse;
};

// The call and dialog a SIP call event is about; H is the incoming or the
// outgoing call's handle.
template <class H>
class CallData {
public:
  CallData(const H& call, const KvHandle<KvSipDialog>& dialog) : m_hCall(call), m_hDialog(dialog) {}

  H getCall() const { return m_hCall; }
  KvHandle<KvSipDialog> getDialog() const { return m_hDialog; }

private:
  H m_hCall;
  KvHandle<KvSipDialog> m_hDialog;
};

using OutgoingCallData = CallData<KvHandle<KvSipOutgoingCall>>;

// e100_TRYING, e180_RINGING or e183_SESSION_PROGRESS.
class ProvisionalResponseEvent : public OutgoingCallData, public SipResponseEvent {
public:
  ProvisionalResponseEvent(EventType::eTYPE type, const KvHandle<KvSipOutgoingCall>& call,
                           const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipResponse>& response)
      : OutgoingCallData(call, dialog), SipResponseEvent(type, response) {}
  ProvisionalResponseEvent* clone() const override;

  QUORVEL_STATIC_MEM_ACCOUNT("ProvisionalResponseEvent")
};

// eREMOTE_BUSY, eINVALID_NUMBER, eNO_ANSWER or e3XX_REDIRECTION.
class FailedToConnectEvent : public OutgoingCallData, public SipResponseEvent {
public:
  FailedToConnectEvent(EventType::eTYPE type, const KvHandle<KvSipOutgoingCall>& call,
                       const KvHandle<KvSipDialog>& dialog, const KvHandle<KvSipResponse>& response)
      : OutgoingCallData(call, dialog), SipResponseEvent(type, response) {}
  FailedToConnectEvent* clone() const override;

  QUORVEL_STATIC_MEM_ACCOUNT("FailedToConnectEvent")
};

class SucceededEvent : public SipResponseEvent, public OutgoingCallData {
public:
  SucceededEvent(const KvHandle<KvSipOutgoingCall>& call, const KvHandle<KvSipDialog>& dialog,
                 const KvHandle<KvSipResponse>& response)
      : SipResponseEvent(EventType::e200_OK, response), OutgoingCallData(call, dialog) {}
  SucceededEvent* clone() const override;

  QUORVEL_STATIC_MEM_ACCOUNT("SucceededEvent")
};

// An event of a fixed type that carries one value of the call engine
// (ring type, connection type, failure, INFO content), read as a copy.
template <EventType::eTYPE Type, class Value>
class VoipValueEvent : public VoipEvent {
protected:
  explicit VoipValueEvent(const Value& value) : VoipEvent(Type), m_value(value) {}
  const Value& value() const { return m_value; }

private:
  Value m_value;
};

class InviteAcceptedEvent : public VoipValueEvent<EventType::eAPI_INVITE_ACCEPTED, RingType> {
public:
  explicit InviteAcceptedEvent(RingType ringType) : VoipValueEvent(ringType) {}
  RingType getRingType() const { return value(); }
  InviteAcceptedEvent* clone() const override;
  QUORVEL_STATIC_MEM_ACCOUNT("InviteAcceptedEvent")
};

class TransferAcceptedEvent : public VoipValueEvent<EventType::eAPI_TRANSFER_ACCEPTED, RingType> {
public:
  explicit TransferAcceptedEvent(RingType ringType) : VoipValueEvent(ringType) {}
  RingType getRingType() const { return value(); }
  TransferAcceptedEvent* clone() const override;
  QUORVEL_STATIC_MEM_ACCOUNT("TransferAcceptedEvent")
};

class RemoteConnEvent : public VoipValueEvent<EventType::eAPI_REMOTE_CONNECTED, Call::ConnectionType> {
public:
  explicit RemoteConnEvent(Call::ConnectionType type) : VoipValueEvent(type) {}
  Call::ConnectionType getConnType() const { return value(); }
  RemoteConnEvent* clone() const override;
  QUORVEL_STATIC_MEM_ACCOUNT("RemoteConnEvent")
};

// The failure events copy the failure with a clone of its detail.
class InviteRejectedEvent : public VoipValueEvent<EventType::eAPI_INVITE_REJECTED, ConnectionFailureType> {
public:
  explicit InviteRejectedEvent(const ConnectionFailureType& failure) : VoipValueEvent(failure) {}
  ConnectionFailureType getInvFailType() const { return value(); }
  InviteRejectedEvent* clone() const override;
  QUORVEL_STATIC_MEM_ACCOUNT("InviteRejectedEvent")
};

class RemoteConnFailedEvent : public VoipValueEvent<EventType::eAPI_REMOTE_CONN_FAILED, ConnectionFailureType> {
public:
  explicit RemoteConnFailedEvent(const ConnectionFailureType& failure) : VoipValueEvent(failure) {}
  ConnectionFailureType getConnFailType() const { return value(); }
  RemoteConnFailedEvent* clone() const override;
  QUORVEL_STATIC_MEM_ACCOUNT("RemoteConnFailedEvent")
};

class TransferFailureEvent : public VoipValueEvent<EventType::eAPI_TRANSFER_FAILURE, ConnectionFailureType> {
public:
  explicit TransferFailureEvent(const ConnectionFailureType& failure) : VoipValueEvent(failure) {}
  ConnectionFailureType getTransferFailureType() const { return value(); }
  TransferFailureEvent* clone() const override;
  QUORVEL_STATIC_MEM_ACCOUNT("TransferFailureEvent")
};

class SendInfoMsgEvent : public VoipValueEvent<EventType::eAPI_SEND_INFO_MSG, std::vector<Parameter>> {
public:
  explicit SendInfoMsgEvent(const std::vector<Parameter>& content) : VoipValueEvent(content) {}
  const std::vector<Parameter>& getInfoMsg() const { return value(); }
  SendInfoMsgEvent* clone() const override;
  QUORVEL_STATIC_MEM_ACCOUNT("SendInfoMsgEvent")
};

// A timer of the machine fired; prints as "eTIMEOUT".
class VoipTimeoutEvent : public virtual VoipEvent, public TimeoutEvent {
public:
  VoipTimeoutEvent(const ACE_Time_Value& expiry, const TimeoutData* data)
      : VoipEvent(EventType::eTIMEOUT), TimeoutEvent(expiry, data) {}
  std::ostream& write(std::ostream& os) const override { return VoipEvent::write(os); }
  VoipTimeoutEvent* clone() const override;
};

}  // namespace Quorvel
