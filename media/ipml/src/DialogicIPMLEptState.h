// The states of the IP media endpoint machine. Every state sorts its events
// by family (media requests, IP media device events with the QoS alarms
// apart, the engine's basic events, anything else); what a state does not
// expect is logged and ignored, never fatal. The set-up states bring a
// freshly borrowed device into service, then the endpoint waits in IDLE;
// OUT_OF_SERVICE is the end of every endpoint.
#pragma once

#include <string>

#include <quorvel/BasicEventEvt>
#include <quorvel/CallLogger>
#include <quorvel/CloneableEvent>
#include <quorvel/MediaEvent>
#include <quorvel/NoTimeoutState>
#include <quorvel/StateMachineWithEventQueueState>
#include <quorvel/TimeoutState>
#include <quorvel/TimeoutStateInterface>

#include "DialogicIPMLDevice.h"

namespace Quorvel::Dialogic {

class IPMLEptSM;

class IPMLEptState : public virtual TimeoutStateInterface<CloneableEvent>, public StateMachineWithEventQueueState {
public:
  explicit IPMLEptState(IPMLEptSM& machine) : m_SM(machine) {}

  bool processEvent_i(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  virtual bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName);
  virtual bool processIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName);
  virtual bool processQOSAlarmEvent_i(const IPMLEvent& event, std::string& nextStateName);
  virtual bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName);
  virtual bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName);
  virtual bool processOtherEvent_i(const CloneableEvent& event, std::string& nextStateName);

  // WARN "unexpected event (<event>) in state <name>. ignoring"; true.
  bool logUnexpectedEvent(const CloneableEvent& event) const;
  // Keeps the event for the next state; this one stays.
  bool defer(std::string& nextStateName);
  // Answers through the endpoint's callback; false, with the assertion,
  // when the endpoint has none.
  bool callbackMissing() const;
  const CallLogger& logger() const;

  IPMLEptSM& m_SM;
};

// INITIAL: borrows a device and tells the peer the device's receive slot.
class IPMLEptInitialState : public IPMLEptState, public NoTimeoutState<CloneableEvent> {
public:
  using IPMLEptState::IPMLEptState;
  const char* getName() const override { return "INITIAL"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;
};

// A set-up step: a request to the device, then its completion, an
// IPMEV_ERROR or the time-out. Requests of the endpoint wait for IDLE.
class IPMLEptSetUpState : public IPMLEptState, public TimeoutState<CloneableEvent> {
public:
  IPMLEptSetUpState(IPMLEptSM& machine, long completion, const char* next, const char* errorText,
                    const char* timeoutText);

protected:
  bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;
  bool processTimeout_i(const TimeoutEvent* event, std::string& nextStateName) override;

private:
  long m_completion;
  const char* m_szNext;
  const char* m_szErrorText;
  const char* m_szTimeoutText;
};

// CONFIGURE_QOS_ALARMS: the lost-packet and RTP time-out thresholds.
class IPMLEptConfigureQOSAlarms : public IPMLEptSetUpState {
public:
  explicit IPMLEptConfigureQOSAlarms(IPMLEptSM& machine);
  const char* getName() const override { return "CONFIGURE_QOS_ALARMS"; }
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;
};

// ENABLE_EVENTS: the two QoS alarms, unless the device has them already.
class IPMLEptEnableEvents : public IPMLEptSetUpState {
public:
  explicit IPMLEptEnableEvents(IPMLEptSM& machine);
  const char* getName() const override { return "ENABLE_EVENTS"; }
  void entryAction_i(const CloneableEvent& event, std::string& nextStateName) override;
};

class IPMLEptIdleState : public IPMLEptState, public NoTimeoutState<CloneableEvent> {
public:
  using IPMLEptState::IPMLEptState;
  const char* getName() const override { return "IDLE"; }

protected:
  bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;
};

// The final state: the device is given back on entry; configure and start
// requests fail from then on, stop requests succeed.
class IPMLEptOutOfServiceState : public IPMLEptState, public NoTimeoutState<CloneableEvent> {
public:
  using IPMLEptState::IPMLEptState;
  const char* getName() const override { return "OUT_OF_SERVICE"; }
  void entryAction(const CloneableEvent& event, std::string& nextStateName) override;

protected:
  bool processMediaEvent_i(const MediaEvent& event, std::string& nextStateName) override;
  bool processStdIPMLEvent_i(const IPMLEvent& event, std::string& nextStateName) override;
  bool processBasicEvent_i(const BasicEvent::Evt& event, std::string& nextStateName) override;
  bool processOtherEvent_i(const CloneableEvent& event, std::string& nextStateName) override;
};

}  // namespace Quorvel::Dialogic
