// The events of the KeyTrunk engine: what the media framework asks of an
// endpoint and what the board reports for a call. Every event of the
// engine derives from KTMediaEvent; they travel by pointer in method
// requests and belong to whoever holds the request.
#pragma once

#include <cstdint>
#include <ostream>

#include <quorvel/MediaEndpoint>
#include <quorvel/OutputStreamable>

#include "ktsim/ktapi.h"

namespace Quorvel {

class KTEventType {
public:
  enum Type {
    eSTART = 0,
    eSTOP = 1,
    eRECV_PEERDATA = 2,
    eCONFIGURE = 3,
    eGET_CAPACITY = 4,
    eKILL = 5,
    eTONE_START = 6,
    eTONE_STOP = 7,
    eRTP_EVENT_START = 8,
    eRTP_EVENT_STOP = 9,
    eUNDEF = 10
  };
  static const char* getTypeString(Type type);
};

class KTMediaEvent : public virtual OutputStreamable {
public:
  explicit KTMediaEvent(KTEventType::Type type = KTEventType::eUNDEF,
                        MediaEndpoint::Direction direction = MediaEndpoint::UNDEF_DIRECTION)
      : m_type(type), m_direction(direction) {}
  KTMediaEvent(const KTMediaEvent&) = default;

  virtual KTMediaEvent* clone() const { return new KTMediaEvent(*this); }
  virtual KTEventType::Type getType() const { return m_type; }
  MediaEndpoint::Direction getDirection() const { return m_direction; }

  std::ostream& write(std::ostream& os) const override;

private:
  KTEventType::Type m_type;
  MediaEndpoint::Direction m_direction;
};

// A tone that the board detected for a media call, on the media port it
// names (0: none named).
class KTToneEvent : public KTMediaEvent {
public:
  KTToneEvent(KTEventType::Type type, std::uint32_t toneId, KTAPI_HANDLE mediaPort = 0)
      : KTMediaEvent(type, MediaEndpoint::UNDEF_DIRECTION), m_uiToneId(toneId), m_hMediaPort(mediaPort) {}
  KTToneEvent* clone() const override { return new KTToneEvent(*this); }
  std::uint32_t getToneId() const { return m_uiToneId; }
  KTAPI_HANDLE getMediaPort() const { return m_hMediaPort; }
  // The fax and modem tones (CED, CED with phase reversal, CNG), which
  // concern the call as a whole.
  bool isFaxTone() const { return m_uiToneId >= 0x10001 && m_uiToneId <= 0x10003; }
  std::ostream& write(std::ostream& os) const override;

private:
  std::uint32_t m_uiToneId;
  KTAPI_HANDLE m_hMediaPort;
};

// An RFC 2833 telephony event that an RTP peer started or ended
// (eRTP_EVENT_START, eRTP_EVENT_STOP) on the RTP connection it names (0:
// none named): its event code is the tone the media object plays towards
// the CT bus meanwhile.
class KTTelephonyEvent : public KTMediaEvent {
public:
  KTTelephonyEvent(KTEventType::Type type, unsigned int event, KTAPI_HANDLE rtpHandle = 0)
      : KTMediaEvent(type, MediaEndpoint::UNDEF_DIRECTION), m_uiEvent(event), m_hRtpHandle(rtpHandle) {}
  KTTelephonyEvent* clone() const override { return new KTTelephonyEvent(*this); }
  unsigned int getEvent() const { return m_uiEvent; }
  KTAPI_HANDLE getRtpHandle() const { return m_hRtpHandle; }
  std::ostream& write(std::ostream& os) const override;

private:
  unsigned int m_uiEvent;
  KTAPI_HANDLE m_hRtpHandle;
};

}  // namespace Quorvel
