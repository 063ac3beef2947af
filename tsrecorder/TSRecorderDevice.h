// A recording device's state machine: IDLE until a start, RECORDING until
// a stop, STOPPING_RECORD until the channel reports the recording over,
// then IDLE again; a device whose channel would not stop is OUT_OF_SERVICE
// for good. The task hands it every event on the task's thread; each
// change of state is logged at DEBUG on the device's logger.
#pragma once

#include <string>

#include <quorvel/Fallible>
#include <quorvel/LoggingIdLogger>
#include <quorvel/StateMachineWithEventQueue>
#include <quorvel/TimeoutStateMachine>

#include "TSRecorderEvent.h"

namespace Quorvel {

class TSRecorderDeviceState;
class TSRecorderTask;

using TSRecorderDeviceMachine =
    StateMachineWithEventQueue<TSRecorderEvent, TSRecorderDeviceState, LoggingIdLogger,
                               TimeoutStateMachine<TSRecorderEvent, TSRecorderDeviceState, LoggingIdLogger>>;

class TSRecorderDevice : public TSRecorderDeviceMachine {
public:
  // The states; the machine enters none until configure.
  explicit TSRecorderDevice(const LoggingIdLogger& logger = LoggingIdLogger("quorvel.tsrecorder.TSRecorderDevice"));
  ~TSRecorderDevice() override;

  // Enters IDLE with an empty queue.
  virtual bool configure();
  // No state has a timer.
  bool processTimeout(const ACE_Time_Value& now, const TimeoutData* data) override;
  bool isOutOfService() const { return isInFinalState(); }

  // The channel's work, from the states.
  virtual bool startRecord_i(int timeslot, const std::string& filePath) = 0;
  // False when the channel would not stop.
  virtual bool stopRecord_i() = 0;
  // The recording is over: the device gives itself back to the task.
  virtual bool handleRecordingStopped_i() { return true; }
  virtual TSRecorderTask& getTSRecorderTask() = 0;
  // The time slot being recorded, invalid while none is.
  virtual Fallible<int> getRecordTimeslot() const = 0;
};

}  // namespace Quorvel
