/*
 * Keeps a mutex-guarded map from device name to the channel that holds the device and a copy of
 * its handle. insertEntry adds a row, getEntry reads the holder's name and removeEntry takes the
 * row out. Each locks m_mutex around its lookup, so calls may come from different threads. The
 * copied handle keeps the device counted until its row is removed.
 */
#include "DialogicDevAcquiredBySignTable.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

DialogicDevAcquiredBySignTable::DialogicDevAcquiredBySignTable()
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.DialogicDevAcquiredBySignTable")) {}

bool DialogicDevAcquiredBySignTable::insertEntry(const char* devname, const char* channelName,
                                                 const MediaDeviceHandle& handle) {
  TraceScope scope(getLogger(), "DialogicDevAcquiredbySignTable::insertEntry");
  QUORVEL_DEBUG(getLogger(), "Inserting in device acquired by signaling table: devname = "
                                 << devname << ", channel name = " << channelName);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_table.emplace(devname, Row{channelName, handle}).second) {
    Assertion::report("insertionResult1.second", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Number of entry in table after add = " << m_table.size());
  return true;
}

bool DialogicDevAcquiredBySignTable::getEntry(const char* devname, std::string& channelName) const {
  TraceScope scope(getLogger(), "DialogicDevAcquiredbySignTable::getEntry");
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto it = m_table.find(devname);
  if (it == m_table.end()) {
    QUORVEL_DEBUG(getLogger(), "No channel name associated to devname : " << devname);
    return false;
  }
  // Copied while the lock is held, since another thread may remove the row right after; on a miss
  // the caller's string stays untouched.
  channelName = it->second.channelName;
  QUORVEL_DEBUG(getLogger(), "Found for devname : " << devname << ", associated channel name: " << channelName);
  return true;
}

bool DialogicDevAcquiredBySignTable::removeEntry(const char* devname) {
  TraceScope scope(getLogger(), "DialogicDevAcquiredbySignTable::removeEntry");
  QUORVEL_DEBUG(getLogger(), "removing entry in device table: devname = " << devname);
  // The row's handle may be the device's last: it goes after the lock.
  MediaDeviceHandle removed;
  // Locals are destroyed in reverse order, so guard unlocks before removed lets go; with the two
  // declarations swapped, the handle would be dropped under the lock.
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto it = m_table.find(devname);
  if (it == m_table.end()) return false;
  removed = it->second.handle;
  m_table.erase(it);
  return true;
}

std::size_t DialogicDevAcquiredBySignTable::size() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_table.size();
}

std::ostream& DialogicDevAcquiredBySignTable::write(std::ostream& os) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Reads m_table directly: size() would lock the non-recursive m_mutex a second time on this
  // thread.
  os << "Size = " << m_table.size() << '\n';
  unsigned index = 0;
  for (const auto& [name, row] : m_table)
    os << "Entry " << index++ << ", voice handle = " << name << ", channel name = " << row.channelName << '\n';
  return os;
}

}  // namespace Quorvel
