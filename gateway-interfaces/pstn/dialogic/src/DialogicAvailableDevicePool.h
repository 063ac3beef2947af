// The free flexibly routed devices, in device-name order; a caller takes the
// lowest-named free device among its candidates.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <set>
#include <vector>

#include <quorvel/CachedLLLogger>
#include <quorvel/ObjectWithLogger>

#include "DialogicDeviceHandleDefs.h"

namespace Quorvel {

class DialogicAvailableDevicePool : public ObjectWithLogger<CachedLLLogger> {
public:
  DialogicAvailableDevicePool();

  // False, the pool unchanged, when a device of that name is there already.
  bool insert(const MediaDeviceHandle& handle);
  // The candidates must be in name order. False, `out` untouched, when none
  // of them is free.
  bool acquireEntryFrom(const std::vector<MediaDeviceHandle>& candidates, MediaDeviceHandle& out_hAvailableDevice);
  // Empties the pool; false when a device was still held elsewhere.
  bool clear();
  std::size_t size() const;

  std::ostream& write(std::ostream& os) const;

private:
  mutable std::mutex m_mutex;
  std::set<MediaDeviceHandle, MediaDeviceHandleLess> m_pool;
  // The matches of one acquisition, kept to spare an allocation each time.
  std::vector<MediaDeviceHandle> m_scratchResult;
};

inline std::ostream& operator<<(std::ostream& os, const DialogicAvailableDevicePool& pool) { return pool.write(os); }

}  // namespace Quorvel
