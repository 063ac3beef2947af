/*
 * Keeps track of which in-memory media device and which tone detector are held for a line device.
 * Both share one row per line, and the row is reachable by two keys: the line device and the
 * handle of each voice device underneath. An insert claims the row's slot and then files the voice
 * handles; releaseHandle goes the other way, from a voice handle to the row, and clears the slot.
 * Voice keys outlive a release and go only through erase, so a row can still be found by voice
 * after its line entry is gone.
 */
#include "DialogicDevAcquiredByMediaTable.h"

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

namespace Quorvel {

DialogicDevAcquiredByMediaTable::DialogicDevAcquiredByMediaTable()
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.DevAcquiredByMediaTable")) {}

// Yields null for an unknown line and, unlike rowOf, adds no entry.
DialogicDevAcquiredByMediaTable::RowPtr DialogicDevAcquiredByMediaTable::findByLineDev(int in_iLineDev) const {
  QUORVEL_DEBUG(getLogger(), "DevAcquiredbyMediaTable::findByLineDev, in_iLineDev = " << in_iLineDev);
  const auto it = m_byLineDev.find(in_iLineDev);
  return it == m_byLineDev.end() ? nullptr : it->second;
}

DialogicDevAcquiredByMediaTable::RowPtr DialogicDevAcquiredByMediaTable::findByVoiceH(int in_iVoiceH) const {
  QUORVEL_DEBUG(getLogger(), "DevAcquiredbyMediaTable::findByVoiceH, in_iVoiceH = " << in_iVoiceH);
  const auto it = m_byVoiceH.find(in_iVoiceH);
  return it == m_byVoiceH.end() ? nullptr : it->second;
}

DialogicDevAcquiredByMediaTable::RowPtr DialogicDevAcquiredByMediaTable::rowOf(int in_iLineDev) {
  // Indexing adds an empty pointer for a new line, which is filled at once. The row stores its own
  // line number because a release reaches it by voice handle and needs the number to remove the
  // line entry.
  RowPtr& row = m_byLineDev[in_iLineDev];
  if (row == nullptr) {
    row = std::make_shared<Row>();
    row->m_iLineDev = in_iLineDev;
  }
  return row;
}

template <class Handle>
DialogicDevAcquiredByMediaTable::RowPtr DialogicDevAcquiredByMediaTable::claim(int in_iLineDev, const Handle& handle,
                                                                               Handle Row::*slot,
                                                                               const ClaimConditions& conditions) {
  // The checks run in a fixed order and the first that fails is reported. Only a handle that is
  // set and has no releaser gets as far as rowOf, so a handle refused for either reason creates no
  // row. An occupied slot is never overwritten: a second tone detector for the same line is
  // refused until the first is released.
  const char* failed = nullptr;
  RowPtr row;
  if (handle.isNull()) {
    failed = conditions.notNull;
  } else if (handle.hasReleaser()) {
    failed = conditions.noReleaser;
  } else {
    row = rowOf(in_iLineDev);
    if (!((*row).*slot).isNull()) failed = conditions.slotFree;
  }
  if (failed != nullptr) {
    Assertion::report(failed, getLogger(), QUORVEL_FILE, __LINE__);
    return nullptr;
  }
  (*row).*slot = handle;
  return row;
}

// A lent voice device carries the releaser that gives it back; without one
// nobody would return it.
bool DialogicDevAcquiredByMediaTable::mapVoiceDevice(const VoiceDeviceHandle& voiceDevice, const RowPtr& row,
                                                     const char* condition, int line) {
  // A null handle counts as success because a device may lack one side, as the half-duplex device
  // does for recording.
  if (voiceDevice.isNull()) return true;
  if (!voiceDevice.hasReleaser()) {
    Assertion::report(condition, getLogger(), QUORVEL_FILE, line);
    return false;
  }
  // Assignment replaces what an earlier use of the same voice device left behind, so the key leads
  // to the newest row.
  m_byVoiceH[static_cast<int>(voiceDevice->getHandle())] = row;
  return true;
}

bool DialogicDevAcquiredByMediaTable::insert(int in_iLineDev, const InMemoryMediaDeviceHandle& in_hInMemoryDevice) {
  TraceScope scope(getLogger(), "DevAcquiredbyMediaTable::insert(DialogicInMemoryMediaDevice)");
  QUORVEL_DEBUG(getLogger(), "DevAcquiredbyMediaTable::insert(DialogicInMemoryMediaDevice), in_iLineDev = "
                                 << in_iLineDev);
  const RowPtr row = claim(in_iLineDev, in_hInMemoryDevice, &Row::m_hInMemoryDevice,
                           {"! in_hInMemoryDevice.isNull()", "in_hInMemoryDevice.getReleaser().isNull()",
                            "lineDevIter->second->m_hInMemoryDevice.isNull()"});
  if (row == nullptr) return false;
  // Playback is filed first, and when it is refused the record side is not tried. A full-duplex
  // device gets two voice keys for one row. The line number is taken here so that a report points
  // to the failing check in this method, not into the shared helper.
  return mapVoiceDevice(in_hInMemoryDevice->getPlaybackVoiceDeviceHandle(), row,
                        "! in_hInMemoryDevice-> getPlaybackVoiceDeviceHandle(). getReleaser().isNull()", __LINE__) &&
         mapVoiceDevice(in_hInMemoryDevice->getRecordVoiceDeviceHandle(), row,
                        "! in_hInMemoryDevice-> getRecordVoiceDeviceHandle(). getReleaser().isNull()", __LINE__);
}

bool DialogicDevAcquiredByMediaTable::insert(int in_iLineDev, const DialogicToneDetectorHandle& in_hToneDetector) {
  TraceScope scope(getLogger(), "DevAcquiredbyMediaTable::insert(DialogicToneDetector)");
  QUORVEL_DEBUG(getLogger(), "DevAcquiredbyMediaTable::insert(DialogicToneDetector), in_iLineDev = " << in_iLineDev);
  const RowPtr row = claim(in_iLineDev, in_hToneDetector, &Row::m_hToneDetector,
                           {"! in_hToneDetector.isNull()", "in_hToneDetector.getReleaser().isNull()",
                            "lineDevIter->second->m_hToneDetector.isNull()"});
  if (row == nullptr) return false;
  return mapVoiceDevice(in_hToneDetector->getVoiceDeviceHandle(), row,
                        "! in_hToneDetector->getVoiceDeviceHandle(). getReleaser().isNull()", __LINE__);
}

bool DialogicDevAcquiredByMediaTable::releaseHandle(const InMemoryMediaDeviceHandle& in_hInMemoryDevice) {
  TraceScope scope(getLogger(), "DevAcquiredbyMediaTable::releaseHandle(DialogicInMemoryMediaDevice)");
  if (in_hInMemoryDevice.isNull()) {
    Assertion::report("! in_hInMemoryDevice.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  // Either voice handle leads to the same row, so the first one that is set is enough; the record
  // side serves only when there is no playback device.
  VoiceDeviceHandle voiceDevice = in_hInMemoryDevice->getPlaybackVoiceDeviceHandle();
  if (voiceDevice.isNull()) voiceDevice = in_hInMemoryDevice->getRecordVoiceDeviceHandle();
  if (voiceDevice.isNull()) {
    Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const Dialogic::VoiceDeviceH voiceH = voiceDevice->getHandle();
  QUORVEL_DEBUG(getLogger(), "DevAcquiredbyMediaTable::releaseHandle(DialogicInMemoryMediaDevice), Voice device = "
                                 << voiceH);
  const RowPtr row = findByVoiceH(static_cast<int>(voiceH));
  // The voice key may still lead to a row whose slot was already cleared, so a repeated release
  // ends here with false.
  if (row == nullptr || row->m_hInMemoryDevice.isNull()) return false;
  row->m_hInMemoryDevice.reset();
  if (row->m_hToneDetector.isNull()) m_byLineDev.erase(row->m_iLineDev);
  return true;
}

bool DialogicDevAcquiredByMediaTable::releaseHandle(const DialogicToneDetectorHandle& in_hToneDetector) {
  TraceScope scope(getLogger(), "DevAcquiredbyMediaTable::releaseHandle(DialogicToneDetector)");
  if (in_hToneDetector.isNull()) {
    Assertion::report("! in_hToneDetector.isNull()", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const auto& voiceDevice = in_hToneDetector->getVoiceDeviceHandle();
  if (voiceDevice.isNull()) {
    Assertion::report("false", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  const Dialogic::VoiceDeviceH voiceH = voiceDevice->getHandle();
  QUORVEL_DEBUG(getLogger(), "DevAcquiredbyMediaTable::releaseHandle(DialogicToneDetector), Voice device = "
                                 << voiceH);
  const RowPtr row = findByVoiceH(static_cast<int>(voiceH));
  if (row == nullptr || row->m_hToneDetector.isNull()) return false;
  row->m_hToneDetector.reset();
  if (row->m_hInMemoryDevice.isNull()) {
    // The local pointer shares ownership of the row, so its line number can still be read for the
    // log after the map entry is gone.
    m_byLineDev.erase(row->m_iLineDev);
    QUORVEL_DEBUG(getLogger(), "DevAcquiredbyMediaTable::releaseHandle(DialogicToneDetector), Line device = "
                                   << row->m_iLineDev);
  }
  return true;
}

// Forgets one voice handle and leaves the line entry and the row's slots alone. The result is
// false when the handle was not filed.
bool DialogicDevAcquiredByMediaTable::erase(int voiceHandle) { return m_byVoiceH.erase(voiceHandle) > 0; }

}  // namespace Quorvel
