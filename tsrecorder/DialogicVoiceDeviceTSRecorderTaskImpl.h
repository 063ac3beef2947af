// The recorder task on Dialogic voice channels: the channels of the
// voice-device file (quorvel.tsrecorder.deviceConfigFile), opened at
// configuration in the multithreaded model with a handler each; the end of
// a recording comes back from the handler thread as a queued notification.
#pragma once

#include <memory>
#include <unordered_map>

#include <quorvel/StaticMemAllocator>

#include "TSRecorderDialogicVoiceDevice.h"
#include "TSRecorderTask.h"
#include "VoiceDeviceFile.h"

namespace Quorvel {

class DialogicVoiceDeviceTSRecorderTaskImpl : public TSRecorderTask {
public:
  explicit DialogicVoiceDeviceTSRecorderTaskImpl(const TSHandle<ROConfiguration>& configuration);
  // The handlers go and the channels close first: no event reaches the
  // task once its destruction has begun.
  ~DialogicVoiceDeviceTSRecorderTaskImpl() override;

  bool configure() override;
  MOCallStatus processTSRecorderEvent_i(const TSRecorderEvent& event) override;
  // Task thread: the device of the channel has finished its recording.
  bool notifyVoiceDeviceNowIdle(long deviceHandle);
  int getNumDevices() const { return static_cast<int>(m_uiNumDevices); }

  // The SRL handler of every channel, on the board software's event thread.
  static long DeviceEventHandler(void* unused);

  QUORVEL_STATIC_MEM_ACCOUNT("DialogicVoiceDeviceTSRecorderTaskImpl")

private:
  using DialogicDevicePtr = std::shared_ptr<TSRecorderDialogicVoiceDevice>;

  bool loadXMLVoiceDeviceConfig(std::vector<VoiceDeviceRange>& ranges);
  bool openDevice(const std::string& name);
  MOCallStatus handOver(const DevicePtr& device, const TSRecorderEvent& event);
  void releaseDevices();

  std::unordered_map<int, DialogicDevicePtr> m_hashHandleDevices;
};

}  // namespace Quorvel
