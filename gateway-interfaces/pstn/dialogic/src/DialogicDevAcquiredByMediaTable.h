// The in-memory media devices and tone detectors that each line device uses,
// reachable by line device and by the voice devices they occupy, so that the
// boards' voice and tone events find their device. It has no lock: the
// device manager holds its media lock around every use.
#pragma once

#include <memory>
#include <unordered_map>

#include <quorvel/CachedLLLogger>
#include <quorvel/ObjectWithLogger>

#include "DialogicDeviceHandleDefs.h"
#include "DialogicInMemoryMediaDevice.h"

namespace Quorvel {

class DialogicDevAcquiredByMediaTable : public ObjectWithLogger<CachedLLLogger> {
public:
  // The stored handles carry no releaser; the voice devices they hold do.
  struct Row {
    int m_iLineDev = 0;
    InMemoryMediaDeviceHandle m_hInMemoryDevice;
    DialogicToneDetectorHandle m_hToneDetector;
  };
  using RowPtr = std::shared_ptr<Row>;

  DialogicDevAcquiredByMediaTable();

  // Null when there is none.
  RowPtr findByLineDev(int in_iLineDev) const;
  RowPtr findByVoiceH(int in_iVoiceH) const;
  // False when the line device has one already or the handle is null or
  // carries a releaser. The device's voice handles map to the line's row.
  bool insert(int in_iLineDev, const InMemoryMediaDeviceHandle& in_hInMemoryDevice);
  bool insert(int in_iLineDev, const DialogicToneDetectorHandle& in_hToneDetector);
  // The row leaves the line-device map once it holds neither; its voice
  // handles stay mapped until each is erased as its voice device comes back.
  bool releaseHandle(const InMemoryMediaDeviceHandle& in_hInMemoryDevice);
  bool releaseHandle(const DialogicToneDetectorHandle& in_hToneDetector);
  // True when the voice handle was mapped.
  bool erase(int voiceHandle);
  // No line device holds anything.
  bool empty() const { return m_byLineDev.empty(); }

private:
  // The assertion texts of the three refusals of an insert.
  struct ClaimConditions {
    const char* notNull;
    const char* noReleaser;
    const char* slotFree;
  };
  RowPtr rowOf(int in_iLineDev);
  // The line's row with the handle in its slot, or null after the assertion
  // of the first refusal.
  template <class Handle>
  RowPtr claim(int in_iLineDev, const Handle& handle, Handle Row::*slot, const ClaimConditions& conditions);
  bool mapVoiceDevice(const VoiceDeviceHandle& voiceDevice, const RowPtr& row, const char* condition, int line);

  std::unordered_map<int, RowPtr> m_byLineDev;
  std::unordered_map<int, RowPtr> m_byVoiceH;
};

}  // namespace Quorvel
