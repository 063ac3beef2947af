/*
 * Sorts the events of an endpoint and implements the states that prepare its device, wait for
 * requests and end the call. processEvent_i answers what is the same in each state, such as
 * capacity requests, peer tones and send completions, and passes the rest by kind to handlers that
 * a state may override; the defaults log and ignore. The set-up path runs from INITIAL through
 * CONFIGURE_QOS_ALARMS and ENABLE_EVENTS to IDLE, and a failure on it leads to OUT_OF_SERVICE.
 * States act on the device, callback and tone relay through the shared machine and change state by
 * writing a name into nextStateName.
 */
#include "DialogicIPMLEptState.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <quorvel/Assertion>
#include <quorvel/MediaNotificationEvent>
#include <quorvel/ToneDetectedEvent>

#include "DialogicIPMLEptSM.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

// This and the values below are compared with an IPMLEvent's type; the alarm comes to 0x9012.
constexpr long kQoSAlarm = 0x9000 | 0x12;
constexpr long kSendSignalToIP = 0x9016;
constexpr long kSetQoSThresholdInfo = 0x9010;
constexpr long kEventEnabled = 0x900C;
constexpr long kError = 0x901E;
// The states that wait for the device give up after five minutes.
const ACE_Time_Value kSetUpTimeout(300, 0);

// The QoS alarms an endpoint watches: lost packets and RTP time-out, the
// same numbers as the QoS types of their thresholds.
const std::vector<int>& qosAlarmEvents() {
  // Built once and shared by reference. Each number here needs its own entry in the thresholds set
  // by IPMLEptConfigureQOSAlarms.
  static const std::vector<int> events{2, 6};
  return events;
}

}  // namespace

// The state's own name is filled in first, so a handler that leaves nextStateName alone keeps the
// machine where it is. The order matters: send completions, capacity requests and tones are taken
// out before the overridable handlers, so the set-up states neither defer them nor log them as
// unexpected.
bool IPMLEptState::processEvent_i(const CloneableEvent& event, std::string& nextStateName) {
  nextStateName = getName();
  if (const auto* ipml = dynamic_cast<const IPMLEvent*>(&event)) {
    if (ipml->getType().getValue() == kSendSignalToIP) return m_SM.toneRelaySendCompleted();
    return processIPMLEvent_i(*ipml, nextStateName);
  }
  if (const auto* media = dynamic_cast<const MediaEvent*>(&event)) {
    switch (media->getType()) {
      case MediaEvent::eGET_CAPACITY: return m_SM.getCapacity(media->getDirection());
      case MediaEvent::eSEND_PEER_DATA: return true;
      case MediaEvent::eNOTIFICATION:
        if (const auto* tone = dynamic_cast<const ToneDetectedEvent*>(media)) {
          return m_SM.processToneDetectedPeerEvent(*tone);
        }
        // A notification that is no tone goes on to the state's own media handler.
        break;
      default: break;
    }
    return processMediaEvent_i(*media, nextStateName);
  }
  if (const auto* basic = dynamic_cast<const BasicEvent::Evt*>(&event)) return processBasicEvent_i(*basic, nextStateName);
  return processOtherEvent_i(event, nextStateName);
}

bool IPMLEptState::processMediaEvent_i(const MediaEvent& event, std::string&) { return logUnexpectedEvent(event); }

bool IPMLEptState::processIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  if (event.getType().getValue() == kQoSAlarm) return processQOSAlarmEvent_i(event, nextStateName);
  return processStdIPMLEvent_i(event, nextStateName);
}

bool IPMLEptState::processQOSAlarmEvent_i(const IPMLEvent& event, std::string&) {
  if (event.getType().getValue() != kQoSAlarm) {
    Assertion::report("static_cast<long>(in_event.getType()) == (0x9000 | 0x12)", logger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Data that is absent or shorter than the structure is refused, since the copy below reads its
  // full size.
  if (event.getDatap() == nullptr || event.getDataLength() < sizeof(IPM_QOS_ALARM_DATA)) {
    Assertion::report("pAlarmData != 0", logger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  IPM_QOS_ALARM_DATA alarm{};
  // Copied into a local structure, so the alignment of the event's buffer doesn't matter.
  std::memcpy(&alarm, event.getDatap(), sizeof alarm);
  std::ostringstream text;
  writeQoSAlarm(text << "HMP Quality of Service Alarm notification : ", alarm);
  QUORVEL_WARN(logger(), text.str());
  return true;
}

// A state that waits for no operation of its own (IDLE, STREAMING): an
// error can only answer the tone relay's send.
bool IPMLEptState::processStdIPMLEvent_i(const IPMLEvent& event, std::string&) {
  // The order of the test matters: toneRelaySendFailed drops the pending record, so it may run
  // only for an error. If no send was pending, the error is logged like other unexpected events.
  if (event.getType().getValue() == kError && m_SM.toneRelaySendFailed()) return true;
  return logUnexpectedEvent(event);
}

bool IPMLEptState::processBasicEvent_i(const BasicEvent::Evt& event, std::string&) {
  return logUnexpectedEvent(event);
}

bool IPMLEptState::processOtherEvent_i(const CloneableEvent& event, std::string&) { return logUnexpectedEvent(event); }

// Returns true, so an event that a state has no use for counts as handled and not as a failure.
bool IPMLEptState::logUnexpectedEvent(const CloneableEvent& event) const {
  QUORVEL_WARN(logger(), "unexpected event (" << event << ") in state " << getName() << ". ignoring");
  return true;
}

// Marks the event as unprocessed instead of answering it, and stays in the state. The set-up
// states use it for requests that arrive before the device is ready.
bool IPMLEptState::defer(std::string& nextStateName) {
  unprocessedEvent();
  nextStateName = getName();
  return true;
}

// The callback is gone after eKILL, so a state checks here before it answers a request.
bool IPMLEptState::callbackMissing() const {
  if (!m_SM.m_pEptCallback) {
    Assertion::report("! m_SM.m_pEptCallback.isNull()", logger(), QUORVEL_FILE, __LINE__);
    return true;
  }
  return false;
}

const CallLogger& IPMLEptState::logger() const { return m_SM.getLogger(); }

void IPMLEptInitialState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  // The time slot is sent only if a device was acquired, as the second call is skipped when the
  // first fails.
  nextStateName = m_SM.acquireIPMLDevice() && m_SM.sendRxTimeslotToPeer() ? "CONFIGURE_QOS_ALARMS" : "OUT_OF_SERVICE";
}

// Each set-up state differs only in its entry action and these arguments: the completion event it
// waits for, the state that follows, and the texts for an error and a time-out.
IPMLEptSetUpState::IPMLEptSetUpState(IPMLEptSM& machine, long completion, const char* next, const char* errorText,
                                     const char* timeoutText)
    : IPMLEptState(machine),
      TimeoutState<CloneableEvent>(kSetUpTimeout),
      m_completion(completion),
      m_szNext(next),
      m_szErrorText(errorText),
      m_szTimeoutText(timeoutText) {}

bool IPMLEptSetUpState::processMediaEvent_i(const MediaEvent&, std::string& nextStateName) {
  return defer(nextStateName);
}

// Even eKILL and eSTOP wait here, until the device's completion, its error or the time-out ends
// the set-up.
bool IPMLEptSetUpState::processBasicEvent_i(const BasicEvent::Evt&, std::string& nextStateName) {
  return defer(nextStateName);
}

// Unlike in IDLE, an error here belongs to the state's own operation: no tone is sent before the
// endpoint streams.
bool IPMLEptSetUpState::processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) {
  const long type = event.getType().getValue();
  if (type == m_completion) {
    nextStateName = m_szNext;
  } else if (type == kError) {
    QUORVEL_ERROR(logger(), m_szErrorText);
    nextStateName = "OUT_OF_SERVICE";
  } else {
    return logUnexpectedEvent(event);
  }
  return true;
}

// Ends as an error does: a device that doesn't answer can't serve the endpoint.
bool IPMLEptSetUpState::processTimeout_i(const TimeoutEvent*, std::string& nextStateName) {
  QUORVEL_ERROR(logger(), m_szTimeoutText);
  nextStateName = "OUT_OF_SERVICE";
  return true;
}

IPMLEptConfigureQOSAlarms::IPMLEptConfigureQOSAlarms(IPMLEptSM& machine)
    : IPMLEptSetUpState(machine, kSetQoSThresholdInfo, "ENABLE_EVENTS",
                        "failed to set QOS Threshold, call to ipm_SetQoSThreshold resulted in IPMEV_ERROR",
                        "timed-out while setting QOS Thresholds") {}

void IPMLEptConfigureQOSAlarms::entryAction_i(const CloneableEvent&, std::string& nextStateName) {
  // Lost packets: alarm when 20 or more are lost per 500 ms for a second,
  // cleared after a second back under; RTP time-out: no packet for 10 s.
  IPM_QOS_THRESHOLD_INFO thresholds{};
  // Must equal the number of entries filled in below.
  thresholds.count = 2;
  thresholds.entries[0] = IPM_QOS_THRESHOLD{2, 500, 1000, 1000, 20, 90, 10};
  thresholds.entries[1] = IPM_QOS_THRESHOLD{6, 1000, 0, 0, 100, 0, 0};
  const int handle = m_SM.m_pIPMLDevice->getHandle().getValue();
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_SetQoSThreshold(" << handle << ", &threshInfo, EV_ASYNC)");
  // A refusal at once brings no event to wait for, so the state is left here. Otherwise it stays
  // until the completion 0x9010, an error or the time-out.
  if (ipm_SetQoSThreshold(handle, &thresholds, EV_ASYNC) == -1) {
    logIPMLCallFailure("IPMLEptConfigureQOSAlarms::entryAction_i", "ipm_SetQoSThreshold", handle, logger());
    nextStateName = "OUT_OF_SERVICE";
    return;
  }
  nextStateName = getName();
}

IPMLEptEnableEvents::IPMLEptEnableEvents(IPMLEptSM& machine)
    : IPMLEptSetUpState(machine, kEventEnabled, "IDLE",
                        "failed to enable IPML events, call to ipm_EnableEvents resulted in IPMEV_ERROR",
                        "timed-out while enabling IPML events") {}

// The device keeps its enabled events from one endpoint to the next.
void IPMLEptEnableEvents::entryAction_i(const CloneableEvent&, std::string& nextStateName) {
  IPMLDevice& device = *m_SM.m_pIPMLDevice.get();
  if (device.eventsEnabled(qosAlarmEvents())) {
    nextStateName = "IDLE";
  } else {
    nextStateName = device.enableEvents(qosAlarmEvents()) ? getName() : "OUT_OF_SERVICE";
  }
}

bool IPMLEptIdleState::processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) {
  switch (event.getType()) {
    // Configure and start only choose the next state; no status is reported from here.
    case MediaEvent::eCONFIGURE: nextStateName = "CONFIGURING"; return true;
    case MediaEvent::eSTART_ENDPOINT: nextStateName = "STARTING_MEDIA"; return true;
    case MediaEvent::eSTOP_ENDPOINT:
      // Nothing streams: the stop is done already.
      if (callbackMissing()) return false;
      return m_SM.m_pEptCallback->stopStatus(event.getDirection(), MediaEndpointCallback::EPT_OP_OK);
    default: return logUnexpectedEvent(event);
  }
}

bool IPMLEptIdleState::processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) {
  switch (event.getType()) {
    case BasicEvent::eKILL:
      // Dropped before the change of state, so nothing is reported to the callback after a kill.
      // eSTOP and ePROXY_DTOR keep it, and OUT_OF_SERVICE can still answer requests with it.
      m_SM.m_pEptCallback.reset();
      nextStateName = "OUT_OF_SERVICE";
      return true;
    case BasicEvent::eSTOP:
    case BasicEvent::ePROXY_DTOR: nextStateName = "OUT_OF_SERVICE"; return true;
    default: return logUnexpectedEvent(event);
  }
}

// Gives up the endpoint's device, recording and configuration on entry, whether a failed set-up or
// a stop led here.
void IPMLEptOutOfServiceState::entryAction(const CloneableEvent&, std::string& nextStateName) {
  nextStateName = getName();
  m_SM.getLogger().callEnd();
  m_SM.reset();
}

bool IPMLEptOutOfServiceState::processMediaEvent_i(const MediaEvent& event, std::string&) {
  const MediaEvent::Type type = event.getType();
  // Other media events are only logged, before the callback is needed. This also leaves
  // eSTOP_ENDPOINT as the one type that can reach the default case below.
  if (type != MediaEvent::eCONFIGURE && type != MediaEvent::eSTART_ENDPOINT && type != MediaEvent::eSTOP_ENDPOINT) {
    return logUnexpectedEvent(event);
  }
  if (callbackMissing()) return false;
  MediaEngineEndpointCallback& callback = *m_SM.m_pEptCallback;
  // Each request still gets its status: configure and start fail because the device is gone, while
  // a stop succeeds because nothing runs any more.
  switch (type) {
    case MediaEvent::eCONFIGURE:
      return callback.configureStatus(event.getDirection(), MediaEndpointCallback::EPT_OP_FAILED);
    case MediaEvent::eSTART_ENDPOINT:
      return callback.startStatus(event.getDirection(), MediaEndpointCallback::EPT_OP_FAILED);
    default: return callback.stopStatus(event.getDirection(), MediaEndpointCallback::EPT_OP_OK);
  }
}

// Events of the device may still arrive after the endpoint has let it go; they are dropped without
// a log entry.
bool IPMLEptOutOfServiceState::processStdIPMLEvent_i(const IPMLEvent&, std::string&) { return true; }

bool IPMLEptOutOfServiceState::processBasicEvent_i(const BasicEvent::Evt& event, std::string&) {
  // A kill may follow a stop that kept the callback, so it is released here; other basic events
  // have nothing left to end.
  if (event.getType() == BasicEvent::eKILL) m_SM.m_pEptCallback.reset();
  return true;
}

bool IPMLEptOutOfServiceState::processOtherEvent_i(const CloneableEvent&, std::string&) { return true; }

}  // namespace Quorvel::Dialogic
