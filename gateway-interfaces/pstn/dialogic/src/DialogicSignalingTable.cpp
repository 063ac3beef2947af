#include "DialogicSignalingTable.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

DialogicSignalingTable::DialogicSignalingTable()
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.DialogicSignalingTable")) {}

bool DialogicSignalingTable::insertEntry(int lineDev, const char* channelName, Dialogic::BoardFamily family,
                                         PSTN::SignalingType signaling, int networkHandle,
                                         Fallible<long> networkTimeSlot) {
  TraceScope scope(getLogger(), "SignalingTable::insertEntry");
  QUORVEL_DEBUG(getLogger(), "Inserting in signaling table: line dev = "
                                 << lineDev << ", board family = " << static_cast<int>(family)
                                 << ", channel name = " << channelName
                                 << ", signaling type = " << static_cast<int>(signaling));
  std::lock_guard<std::mutex> guard(m_mutex);
  const bool inserted =
      m_table.emplace(lineDev, Row{channelName, family, signaling, networkHandle, networkTimeSlot}).second;
  if (!inserted) {
    Assertion::report("insertionResult1.second", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Number of entry in table after add = " << m_table.size());
  return true;
}

bool DialogicSignalingTable::getEntry(int lineDev, std::string& channelName, Dialogic::BoardFamily& family,
                                      PSTN::SignalingType& signaling, int& networkHandle,
                                      Fallible<long>& networkTimeSlot) const {
  TraceScope scope(getLogger(), "SignalingTable::getEntry");
  std::lock_guard<std::mutex> guard(m_mutex);
  const auto it = m_table.find(lineDev);
  if (it == m_table.end()) {
    Assertion::report("it != m_table.end()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  channelName = it->second.channelName;
  family = it->second.family;
  signaling = it->second.signaling;
  networkHandle = it->second.networkHandle;
  networkTimeSlot = it->second.networkTimeSlot;
  return true;
}

bool DialogicSignalingTable::removeEntry(int lineDev) {
  TraceScope scope(getLogger(), "SignalingTable::removeEntry");
  QUORVEL_DEBUG(getLogger(), "Removing entry in signaling table: line dev = " << lineDev);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_table.erase(lineDev) == 0)
    QUORVEL_DEBUG(getLogger(), "linedev " << lineDev
                                          << " not found in signaling table. This can happen if the gw is shutdown "
                                             "while starting");
  return true;
}

std::size_t DialogicSignalingTable::size() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_table.size();
}

}  // namespace Quorvel
