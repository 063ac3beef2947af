// libFuzzer target: an IP media device reading the data of its events. The
// first byte picks the event type (local media information, transmit slots,
// the enable confirmation or another IP media event); the rest is the
// event's data, of exactly that length. Nothing is read outside the data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dlgsim/control.h>
#include <dlgsim/ipm.h>
#include <dlgsim/srl.h>

#include "DialogicIPMLDevice.h"
#include "FuzzerSupport.h"

using namespace Quorvel;
using namespace Quorvel::Dialogic;

namespace {

const long kTypes[] = {IPMEV_GET_LOCAL_MEDIA_INFO, IPMEV_GET_XMITTS_INFO, IPMEV_EVENT_ENABLED, IPMEV_QOS_ALARM};

IPMLDevice& openDevice() {
  static IPMLDevice* device = [] {
    qsim::dlg::Inventory inventory;
    std::string error;
    qsim::dlg::parseInventory("board dm3 DM3 SIM\nipm channels=1 slot=600\n", inventory, error);
    qsim::dlg::configure(inventory);
    SRLDEVICEINFO record{};
    std::snprintf(record.szDevName, sizeof record.szDevName, "ipmB1C1");
    record.iDevType = 528;
    auto* opened = new IPMLDevice;
    opened->initialize(SRLDeviceInfo(record, 0));
    opened->open(EV_SYNC);
    return opened;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzzing::quietLogging();
  IPMLDevice& device = openDevice();
  if (size < 1) return 0;
  std::vector<uint8_t> payload(data + 1, data + size);
  if (sr_putevt(device.getHandle().getValue(), static_cast<unsigned long>(kTypes[data[0] % std::size(kTypes)]),
                static_cast<long>(payload.size()), payload.empty() ? nullptr : payload.data(), 0) != 0 ||
      sr_waitevt(0) != 0) {
    return 0;
  }
  SRLEvent srl;
  srl.initialize();
  IPMLEvent event;
  if (event.initialize(srl)) device.processEvent(event);
  return 0;
}
