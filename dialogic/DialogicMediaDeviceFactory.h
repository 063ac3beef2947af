// Turns the voice channels of the boards into media devices of the class
// their features call for: plain, echo-cancelling (CSP), routable, or both.
#pragma once

#include <list>
#include <string>

#include <quorvel/CountedObjPtr>
#include <quorvel/Interval>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>
#include <quorvel/TSReferenceCount>

#include "DialogicMediaDevice.h"
#include "DialogicObjects.h"

namespace Quorvel {

class DialogicMediaDeviceFactory {
public:
  using DeviceHandle = CountedObjPtr<DialogicMediaDevice, TSReferenceCount>;

  DialogicMediaDeviceFactory() = default;
  virtual ~DialogicMediaDeviceFactory() = default;

  // Every voice channel of every board outside the reserved ones, with the
  // process's configuration. What was made before a failure stays in devices.
  bool createVoiceDevices(const std::list<Interval<unsigned>>& reserved, std::list<DeviceHandle>& devices);
  bool createVoiceDevices(const std::list<Interval<unsigned>>& reserved, std::list<DeviceHandle>& devices,
                          const TSHandle<ROConfiguration>& config);
  // A new device the caller owns, or null.
  virtual DialogicMediaDevice* getDevice(const std::string& name);
  virtual DialogicMediaDevice* getDevice(const Dialogic::VoiceDeviceH& handle);

private:
  virtual bool deviceIsCSP(const Dialogic::VoiceDeviceH& handle);
  virtual bool deviceIsVoice(const std::string& name) const;

  bool createBoardDevices(unsigned board, std::list<DeviceHandle>& devices);
};

}  // namespace Quorvel
