// The recorder task: it owns the recording devices, gives a free one to each
// start command, finds the device of each stop command and notification,
// and brings every recording to its end when the program stops. Commands
// come from any thread through its queue; the devices, the idle stack and
// the time-slot map are touched on the task's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <quorvel/StaticReactorTaskImpl>

#include "TSRecorderDevice.h"
#include "TSRecorderEvent.h"

namespace Quorvel {

class TSRecorderTask : public StaticReactorTaskImpl {
public:
  using DevicePtr = std::shared_ptr<TSRecorderDevice>;

  explicit TSRecorderTask(const TSHandle<ROConfiguration>& configuration);

  // Queues the event; false when the queue refused it.
  bool processTSRecorderEvent(const TSRecorderEvent& event);
  // The commands, refused while the task does not run. A start is true
  // once queued, and refused (logged) when its path is not recordable.
  bool startRecord(int timeslot, const std::string& filePath);
  // Waits for the task's thread (never call it there): false when the
  // channel would not stop.
  bool stopRecord(int timeslot);
  // Task thread: the time slot is free for a new start.
  bool notifyDeviceStoppedReceivingCommands(int timeslot);

  // Main thread, before the task starts; false (logged) when the task cannot run.
  virtual bool configure() = 0;
  virtual MOCallStatus processTSRecorderEvent_i(const TSRecorderEvent& event) = 0;

  // Why the path may not be recorded to, empty when it may: a ".vox" path
  // with no ".." part, no symbolic link as its last part, whose folder
  // resolves inside the folder given once its missing folders are made.
  static std::string refusalOf(const std::string& folder, const std::string& filePath);

protected:
  void onSvcEntry() override;
  // Stops every recording; the stop completes once every device in service
  // is idle.
  void handleMOCallStop() override;
  // Hands the stop to the device; false when the device's channel would
  // not stop: the device is out of service, and no stop waits for it.
  bool stopDevice(const DevicePtr& device, int timeslot);
  // Ends a stop in progress once every device in service is idle again.
  void completeStopWhenIdle();
  // The recording folder, from quorvel.tsrecorder.recordDirectory (default:
  // the folder the program runs in); false (logged) when it cannot be had.
  bool readRecordDirectory();

  std::vector<DevicePtr> m_stackIdleDevices;
  std::unordered_map<uint32_t, DevicePtr> m_hashTimeslotDevices;
  size_t m_uiNumDevices = 0;
  size_t m_uiNumOutOfService = 0;

private:
  std::string m_strRecordDirectory;
  bool m_bStopCompleted = false;   // this stop's completion is on its way
};

}  // namespace Quorvel
