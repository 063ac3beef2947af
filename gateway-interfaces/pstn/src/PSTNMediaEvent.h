// Media on a PSTN channel: the results the media engine reports for the
// channel's endpoint, and the commands of the channel's call machine to its
// media machine.
#pragma once

#include <string>

#include <quorvel/CountedObjPtr>
#include <quorvel/MediaEndpoint>
#include <quorvel/MediaEndpointCallback>

#include "PSTNEvent.h"

namespace Quorvel {

// eMEDIA_CONFIG_STATUS, eMEDIA_START_STATUS or eMEDIA_STOP_STATUS.
class PSTNMediaStatusEvent : public PSTNEventImpl {
public:
  PSTNMediaStatusEvent(EventType type, MediaEndpoint::Direction direction, MediaEndpointCallback::EptOpStatus status)
      : PSTNEventImpl(type), m_direction(direction), m_status(status) {}

  MediaEndpoint::Direction getDirection() const { return m_direction; }
  MediaEndpointCallback::EptOpStatus getStatus() const { return m_status; }

  PSTNMediaStatusEvent* clone() const override { return new PSTNMediaStatusEvent(*this); }
  // The type's name, the direction's and the status's.
  std::ostream& write(std::ostream& os) const override;

private:
  MediaEndpoint::Direction m_direction;
  MediaEndpointCallback::EptOpStatus m_status;
};

// A command to the media machine of a channel, on the channel's task only.
class PSTNMediaEvent : public virtual PSTNEvent, private PSTNEventImpl {
public:
  using EndpointPtr = CountedObjPtr<MediaEndpoint, ReferenceCount>;

  PSTNMediaEvent(EventType type, const EndpointPtr& endpoint, const char* callId, MediaEndpoint::Direction direction)
      : PSTNEventImpl(type), m_pEndpoint(endpoint), m_strCallId(callId != nullptr ? callId : ""), m_direction(direction) {}

  const EndpointPtr& getEndpoint() const { return m_pEndpoint; }
  const char* getCallId() const { return m_strCallId.c_str(); }
  MediaEndpoint::Direction getDirection() const { return m_direction; }

  PSTNMediaEvent* clone() const override { return new PSTNMediaEvent(*this); }
  std::ostream& write(std::ostream& os) const override;

private:
  EndpointPtr m_pEndpoint;
  std::string m_strCallId;
  MediaEndpoint::Direction m_direction;
};

}  // namespace Quorvel
