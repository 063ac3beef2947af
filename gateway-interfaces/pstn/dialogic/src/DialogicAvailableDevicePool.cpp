/*
 * Holds the free devices in a name-ordered set and lends them out by removing them. A caller
 * passes its acceptable devices, the pool intersects them with the free ones and hands over the
 * first match; giving a device back is an insert. One mutex guards both the set and the scratch
 * list, and each operation holds it to its end.
 */
#include "DialogicAvailableDevicePool.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

DialogicAvailableDevicePool::DialogicAvailableDevicePool()
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.DialogicAvailableDevicePool")) {}

bool DialogicAvailableDevicePool::insert(const MediaDeviceHandle& handle) {
  TraceScope scope(getLogger(), "DialogicAvailableDevicePool::insert");
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_pool.insert(handle).second) {
    Assertion::report("insertionResult1.second", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // The set is asked directly: size() would lock m_mutex a second time, and a std::mutex is not
  // recursive.
  QUORVEL_DEBUG(getLogger(), m_pool.size() << " entries in available pool after insert.");
  return true;
}

bool DialogicAvailableDevicePool::acquireEntryFrom(const std::vector<MediaDeviceHandle>& candidates,
                                                   MediaDeviceHandle& out_hAvailableDevice) {
  TraceScope scope(getLogger(), "DialogicAvailableDevicePool::acquireEntryFrom");
  std::lock_guard<std::mutex> guard(m_mutex);
  // Each exit below leaves the scratch list empty, so leftovers here mean that rule was broken and
  // could name a device that isn't free.
  if (!m_scratchResult.empty()) {
    Assertion::report("vScratchResult.size()==0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // A merge of two name-ordered sequences.
  const MediaDeviceHandleLess less;
  auto candidate = candidates.begin();
  auto free = m_pool.begin();
  // The side with the lesser name advances. With candidates B and D and free devices A, B, C and
  // D, A is passed, B matches, C is passed and D matches, so B is handed out. Candidates out of
  // order could be passed over though free.
  while (candidate != candidates.end() && free != m_pool.end()) {
    if (less(*candidate, *free)) {
      ++candidate;
    } else if (less(*free, *candidate)) {
      ++free;
    } else {
      m_scratchResult.push_back(*candidate);
      ++candidate;
      ++free;
    }
  }
  if (m_scratchResult.empty()) {
    QUORVEL_DEBUG(getLogger(), "Did not find any entry that matched the requested criteria");
    return false;
  }
  // Copied before the clear, because front() refers into the list.
  out_hAvailableDevice = m_scratchResult.front();
  m_scratchResult.clear();
  QUORVEL_DEBUG(getLogger(), "Dialogic voice handle " << out_hAvailableDevice->getName() << " was found available.");
  if (m_pool.erase(out_hAvailableDevice) != 1) {
    Assertion::report("(m_pool.erase(out_hAvailableDevice))==1", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  return true;
}

bool DialogicAvailableDevicePool::clear() {
  TraceScope scope(getLogger(), "DialogicAvailableDevicePool::clear()");
  std::lock_guard<std::mutex> guard(m_mutex);
  bool allFree = true;
  for (const MediaDeviceHandle& handle : m_pool) {
    // A device still referenced elsewhere makes the result false, but the loop goes on to log the
    // others and the pool is emptied all the same.
    if (!handle.getObject().unique()) {
      QUORVEL_ERROR(getLogger(), "Can't release dialogic media device. It is still being used.");
      allFree = false;
    }
  }
  m_pool.clear();
  return allFree;
}

std::size_t DialogicAvailableDevicePool::size() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pool.size();
}

std::ostream& DialogicAvailableDevicePool::write(std::ostream& os) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  os << "Size = " << m_pool.size() << '\n';
  unsigned index = 0;
  for (const MediaDeviceHandle& handle : m_pool) os << "Entry " << index++ << ", devname = " << handle->getName() << '\n';
  return os;
}

}  // namespace Quorvel
