// The CT-bus side of a line that the PSTN media engine bridges to the other
// leg: the line's receive time slot, and a device that makes the line hear a
// slot of the other leg.
#include <dlgsim/dx.h>
#include <dlgsim/srl.h>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicCTBusDevice.h"
#include "DialogicDeviceManager.h"
#include "DialogicHelperMethods.h"

namespace Quorvel {

namespace {

// A CT-bus device of the media engine's bridge: whatever it makes the line
// hear replaces a route the manager made to a pooled device.
template <class Device>
class BridgeCTBusDevice : public Device {
public:
  // The first two arguments stay in the wrapper; the rest go unchanged to the wrapped device's
  // constructor, so one template serves constructors of different lengths.
  template <class... Args>
  BridgeCTBusDevice(std::shared_ptr<DialogicPooledRoutes> routes, int lineDev, Args... args)
      : Device(args...), m_routes(std::move(routes)), m_lineDev(lineDev) {}
  bool listen(unsigned long slot) override {
    m_routes->lineRerouted(m_lineDev);
    return Device::listen(slot);
  }
  bool unlisten() override {
    m_routes->lineRerouted(m_lineDev);
    return Device::unlisten();
  }

private:
  // Shared ownership keeps the table alive for as long as this device exists.
  std::shared_ptr<DialogicPooledRoutes> m_routes;
  int m_lineDev;
};

}  // namespace

// Answers by running the same parsers that acquisition starts with, and throws the parsed values
// away. Nothing is taken or routed, so a later acquireDevice can still fail.
bool DialogicDeviceManager::isDeviceTypeSupported(std::int32_t type, const ROConfiguration& spec) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::isDeviceTypeSupported");
  if (type == IN_MEMORY_MEDIA_DEVICE) {
    int lineDev = 0;
    Dialogic::MediaType mediaType = Dialogic::MediaType_undef;
    return parseInMemoryDeviceConfig(spec, lineDev, mediaType);
  }
  if (type != CTBUS_MEDIA_DEVICE) return false;
  CTBusLine line;
  return parseCTBusDeviceConfig(spec, line);
}

int DialogicDeviceManager::acquireDevice(std::int32_t type, const ROConfiguration& spec, DeviceHandle& out_device) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireDevice");
  // Reset before the switch, so a caller that passes in a used handle does not keep its old device
  // when acquisition fails.
  out_device = DeviceHandle();
  switch (type) {
    case IN_MEMORY_MEDIA_DEVICE:
      return acquireInMemoryDevice(spec, out_device);
    case CTBUS_MEDIA_DEVICE:
      return acquireCTBusDevice(spec, out_device);
    default:
      return ACQUIRE_FAILURE;
  }
}

// The line device and time slot are written only once every check has passed, while getEntry
// receives the other fields directly. After a false return out_line must not be used.
bool DialogicDeviceManager::parseCTBusDeviceConfig(const ROConfiguration& spec, CTBusLine& out_line) {
  int lineDev = 0;
  if (!spec.getIntParameter("Line Dev", lineDev)) {
    QUORVEL_ERROR(getLogger(), "failed to retrieve linedev from configuration");
    return false;
  }
  std::string channelName;
  Fallible<long> timeSlot;
  if (!m_signalingTable.getEntry(lineDev, channelName, out_line.family, out_line.signaling, out_line.networkHandle,
                                 timeSlot)) {
    Assertion::report("m_signalingTable.getEntry(out_iLinedev, strChannelName, out_eBoardFamily, "
                      "out_eSignalingType, out_iNetworkHandle, lNetworkTimeSlot)",
                      getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // A line can be in the signaling table and still have no time slot. That is logged at debug
  // level, not asserted, because isDeviceTypeSupported also asks this question and false is an
  // ordinary answer.
  if (!timeSlot.valid()) {
    QUORVEL_DEBUG(getLogger(), "Network device for lineDev " << lineDev << " doesn't have a CTBus interface");
    return false;
  }
  out_line.lineDev = lineDev;
  out_line.timeSlot = timeSlot.getValue();
  return true;
}

int DialogicDeviceManager::acquireCTBusDevice(const ROConfiguration& spec, DeviceHandle& out_device) {
  TraceScope scope(getLogger(), "DialogicDeviceManager::acquireCTBusDevice");
  CTBusLine line;
  if (!parseCTBusDeviceConfig(spec, line)) return ACQUIRE_FAILURE;
  Object* device = nullptr;
  // Signaling decides before board family: a line that is not analog gets the digital device even
  // on a DM3 board, and family only separates the analog cases.
  if (line.signaling != PSTN::ANALOG_SIGNALING) {
    device = new BridgeCTBusDevice<Dialogic::DigitalCTBusDevice>(m_pooledRoutes, line.lineDev, line.networkHandle,
                                                                 line.timeSlot);
  } else if (line.family == Dialogic::DM3) {
    // The line device is passed twice on purpose: the first is the wrapper's key into the route
    // table, the second goes to the wrapped device, where the digital case passes the network
    // handle.
    device = new BridgeCTBusDevice<Dialogic::GlobalCallCTBusDevice>(m_pooledRoutes, line.lineDev, line.lineDev,
                                                                    line.timeSlot);
  } else {
    // The line's own voice resource transmits on the slot the line hears.
    Dialogic::VoiceDeviceH voice;
    if (!voice.initFrom(line.lineDev)) {
      QUORVEL_ERROR(getLogger(), "DialogicDeviceManager::acquireCTBusDevice: Error calling gc_GetVoiceH on line dev "
                                     << line.lineDev << " : " << getLastGlobalCallError());
      return ACQUIRE_FAILURE;
    }
    long voiceSlot = 0;
    // Asks for one slot; dx_getxmitslot writes its number through the pointer into voiceSlot,
    // which must therefore stay in scope until the call returns.
    SC_TSINFO slots{1, &voiceSlot};
    if (dx_getxmitslot(voice, &slots) == -1) {
      const char* message = ATDV_ERRMSGP(voice);
      QUORVEL_ERROR(getLogger(), "DialogicDeviceManager::acquireCTBusDevice: Error calling dx_getxmitslot on voice "
                                 "device handle "
                                     << voice << " Lasterror = " << ATDV_LASTERR(voice)
                                     << " Err Msg = " << (message != nullptr ? message : ""));
      return ACQUIRE_FAILURE;
    }
    device = new BridgeCTBusDevice<Dialogic::SpringwareAnalogCTBusDevice>(m_pooledRoutes, line.lineDev,
                                                                          line.networkHandle, line.timeSlot, voiceSlot);
  }
  // Each branch has either set device or returned, so the pointer is not null here.
  out_device = DeviceHandle(device);
  return ACQUIRE_SUCCESS;
}

}  // namespace Quorvel
