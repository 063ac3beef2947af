// The IP media channels of the engine: opened within the configured range
// on the event thread, lent one at a time to endpoints and taken back when
// the last copy of a lent handle goes. Every event of a channel reaches its
// device, and through it the endpoint that holds the device.
#pragma once

#include <ace/Time_Value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <quorvel/CachedLLLogger>
#include <quorvel/CloneableEvent>
#include <quorvel/EventProcessor>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ROConfiguration>
#include <quorvel/TSReferenceCount>

#include "DialogicIPMLDevice.h"
#include "HandleManager.h"
#include "ManagedHandle.h"
#include "SRLEvent.h"

namespace Quorvel {
class TSRecorderClient;
}

namespace Quorvel::Dialogic {

using IPMLDeviceHandle = ManagedHandle<IPMLDevice, TSReferenceCount>;

class IPMLDeviceManager : public HandleManager<int>, public ObjectWithLogger<CachedLLLogger> {
public:
  // The wall clock of the static-information bound; tests move their own.
  using Clock = std::function<ACE_Time_Value()>;

  IPMLDeviceManager();
  ~IPMLDeviceManager() override;

  bool configure(const ROConfiguration& config);
  bool initialize();
  // On the thread that then waits for the events.
  bool addDevicesToThreadGroup();
  bool getStaticInfo(int timeoutSec);
  // Waits once and hands the event, if any, to its device. A refused event
  // is logged and the loop goes on.
  void waitAndProcessBoardEvent(long timeoutMs);
  bool processEvent(const IPMLEvent& event);

  // Takes the event processor in every case.
  bool acquireDevice(EventProcessor<CloneableEvent>* processor, IPMLDeviceHandle& out_handle);
  // False while devices are still lent; their later release is then a no-op.
  bool close();

  bool startRecordOfRxTimeslot(const IPMLDevice& device, const char* fileName);
  bool stopRecordOfRxTimeslot(const IPMLDevice& device);

  bool allStaticInfoAvailable() const { return m_bAllStaticInfo; }
  void setClock(const Clock& clock) { m_clock = clock; }

private:
  using DeviceHash = std::unordered_map<int, IPMLDeviceHandle>;

  bool releaseHandle(int& handle) override;
  bool parseRange(const std::string& value);
  // The device of the handle, lent or free; null when neither.
  IPMLDevice* findDevice(int handle) const;

  std::uint32_t m_uiFirstDevice = 0;
  std::uint32_t m_uiLastDevice = 0;
  DeviceHash m_freeIPMLDeviceHash;
  DeviceHash m_inUseIPMLDeviceHash;
  std::uint32_t m_uiStaticInfoCount = 0;
  // Read by the event runnable without the lock.
  std::atomic<bool> m_bAllStaticInfo{false};
  mutable std::recursive_mutex m_mutex;
  std::uint32_t m_uiNumDevices = 0;
  bool m_bCloseDevices = true;
  std::unique_ptr<TSRecorderClient> m_hTSRecorderClient;
  SRLEvent m_currentSRLEvent;
  IPMLEvent m_currentIPMLEvent;
  Clock m_clock;
};

}  // namespace Quorvel::Dialogic
