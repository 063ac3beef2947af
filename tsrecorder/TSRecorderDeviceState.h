// The base of a recording device's states: commands and the other events
// reach a state through their own handlers, which by default log the event
// as unexpected and stay. Each handler writes the name of the state that
// follows (its own to stay).
#pragma once

#include <string>

#include <quorvel/NoTimeoutState>
#include <quorvel/StateMachineWithEventQueueState>

#include "TSRecorderEvent.h"

namespace Quorvel {

class TSRecorderDevice;

class TSRecorderDeviceState : public StateMachineWithEventQueueState, public NoTimeoutState<TSRecorderEvent> {
public:
  explicit TSRecorderDeviceState(TSRecorderDevice& device) : m_tsDevice(device) {}

  bool processEvent_i(const TSRecorderEvent& event, std::string& nextStateName) override;

protected:
  virtual bool processCommandEvent_i(const TSRecorderCommandEvent& event, std::string& nextStateName);
  virtual bool processOtherEvent_i(const TSRecorderEvent& event, std::string& nextStateName);
  // Logged at WARN; the device stays.
  bool unexpected(const TSRecorderEvent& event, std::string& nextStateName) const;
  // A recording that will not run on: the task gets the time slot back and
  // the device is left idle. False when either fails.
  bool giveBackSlot(int timeslot) const;

  TSRecorderDevice& m_tsDevice;
};

}  // namespace Quorvel
