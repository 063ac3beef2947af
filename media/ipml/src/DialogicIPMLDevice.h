// One IP media channel of the board software and the events it reports:
// the channel's static information (local RTP and RTCP ports, address,
// transmit time slot), its media and event requests, and the naming of
// the library's event codes and QoS alarms for the logs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <dlgsim/ipm.h>

#include <quorvel/CloneableEvent>
#include <quorvel/EventProcessor>
#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/Object>
#include <quorvel/ObjectWithLogger>
#include <quorvel/StaticMemAllocator>

#include "SRLDeviceInfo.h"
#include "SRLEvent.h"

namespace Quorvel::Dialogic {

// "???" for a code or type outside the tables.
const char* getIPMLEventName(long code);
const char* getQoSTypeName(std::uint32_t type);
// The type's name directly followed by "on" (state 1) or "off".
std::ostream& writeQoSAlarm(std::ostream& os, const IPM_QOS_ALARM_DATA& alarm);
// A library call that failed at once, at ERROR on the API logger and on the
// caller's: "<operation> : <call> failed  : lasterr=<n>, errmsgp=<text>".
void logIPMLCallFailure(const char* operation, const char* call, int handle, const Logger& callerLogger);

class IPMLEvent : public SRLEvent {
public:
  IPMLEvent() = default;
  IPMLEvent(const IPMLEvent& other) = default;
  IPMLEvent& operator=(const IPMLEvent& other) = default;

  // Takes the SRL event when its type has one of the bits of 0x9000 set;
  // otherwise false and nothing changes.
  bool initialize(const SRLEvent& event);
  using SRLEvent::initialize;

  std::ostream& write(std::ostream& os) const override;
  IPMLEvent* clone() const override { return new IPMLEvent(*this); }

  QUORVEL_STATIC_MEM_ACCOUNT("IPMLEvent")
};

class IPMLDevice : public Object, public ObjectWithLogger<LoggingIdLogger> {
public:
  using Owner = EventProcessor<CloneableEvent>;
  using OwnerPtr = std::shared_ptr<Owner>;

  IPMLDevice();
  IPMLDevice(const IPMLDevice&) = delete;
  IPMLDevice& operator=(const IPMLDevice&) = delete;

  // Only a channel of type TYPE_R4_IPM_CHANNEL.
  bool initialize(const SRLDeviceInfo& info);
  bool open(unsigned short mode);
  // Closed afterwards whatever the library answered.
  bool close();

  // The three asynchronous requests whose answers complete the static information.
  bool getStaticInfo();
  bool staticInfoValid() const;
  virtual bool getRxTimeslot(unsigned long& timeslot) const;

  // Updates the static information from the event and passes the event on
  // to the owner; true without an owner.
  bool processEvent(const IPMLEvent& event);
  // The first half of processEvent, for a caller that passes the event on
  // to the owner itself (the device manager, outside its lock).
  bool handleEvent(const IPMLEvent& event);

  bool startMedia(const IPM_MEDIA_INFO& mediaInfo, int direction, unsigned short mode);
  bool modifyMedia(const IPM_MEDIA_INFO& mediaInfo, int direction, unsigned short mode);
  bool stopMedia(unsigned short mode);

  // True when every code of the list is enabled (an empty list is).
  bool eventsEnabled(const std::vector<int>& codes) const;
  // Asks for the codes not yet enabled; they count as enabled once the
  // library confirms with IPMEV_EVENT_ENABLED.
  bool enableEvents(const std::vector<int>& codes);

  const Fallible<int>& getHandle() const { return m_iDevHandle; }
  const SRLDeviceInfo& getDeviceInfo() const { return m_deviceInfo; }
  const Fallible<unsigned int>& getRtpPort() const { return m_rtpPort; }
  const Fallible<unsigned int>& getRtcpPort() const { return m_rtcpPort; }
  const Fallible<std::string>& getIpAddress() const { return m_ipAddress; }

  // The device manager's: the endpoint's event processor, or none.
  void setOwner(const OwnerPtr& owner) { m_pOwner = owner; }
  const OwnerPtr& getOwner() const { return m_pOwner; }

private:
  void resetStaticInfo();
  bool readLocalMediaInfo(const IPMLEvent& event);
  bool readXmitSlot(const IPMLEvent& event);
  // Logs a refused media or event call on the API logger and the device's.
  void logCallFailure(const char* operation, const char* call);

  SRLDeviceInfo m_deviceInfo;
  Fallible<int> m_iDevHandle;
  Fallible<unsigned int> m_rtpPort;
  Fallible<unsigned int> m_rtcpPort;
  Fallible<std::string> m_ipAddress;
  std::uint32_t m_uiNumXmitSlots = 0;
  long m_firstXmitSlot = 0;
  OwnerPtr m_pOwner;
  // The engine thread asks, the event thread confirms.
  mutable std::mutex m_eventsMutex;
  std::vector<int> m_enabledEvents;
  std::vector<int> m_requestedEvents;
};

}  // namespace Quorvel::Dialogic
