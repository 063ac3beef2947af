/*
 * Opens the channels of the configured voice boards and lends them out by moving entries between
 * two maps, free and in use, both keyed by SRL handle. configure reads the range, drops the free
 * devices it had, lists the boards and lets openBoard collect usable channels before adding them
 * to the free map. acquireDevice moves an entry to the in-use map and attaches a releaser that
 * leads back to releaseHandle, which moves it home. One non-recursive mutex guards both maps, so a
 * borrower's handle is dropped only after unlocking.
 */
#include "VoiceDeviceManager.h"

#include <cctype>
#include <limits>
#include <memory>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicMediaDeviceFactory.h"
#include "SRLDeviceMapper.h"

namespace Quorvel::Dialogic {

namespace {

constexpr const char* kConfigureScope = "Dialogic::VoiceDeviceManager::configure";
constexpr const char* kRangeParameter = "quorvel.media.dialogic.voiceBoardRange";
constexpr const char* kVoiceBoardPrefix = "dxxxB";
constexpr int kVoxBoardDeviceType = 501;  // TYPE_R4_VOX_BOARD
constexpr unsigned kChannelsPerBoard = 4;

// Hands the condition back after reporting a failure, so a caller can test and leave in one
// statement.
bool managerAssert(bool condition, const char* text, const Logger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

// Matches in any letter case: "ALL" and "All" pass, while "all" with a trailing blank fails on its
// length. The cast to unsigned char is needed because tolower is undefined for negative values
// other than EOF.
bool isAll(const std::string& value) {
  if (value.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) != "all"[i]) return false;
  }
  return true;
}

// The first test a device fails, as the end of its WARN line; null when it passes.
const char* unusableReason(const DialogicMediaDevice& device) {
  if (!device.routingTypeIsFlexible()) return " because it is not flexible routing";
  if (!device.hasCTBus()) return " because it does not have a ctbus";
  if (!device.getFeatureTable().canPlay() || !device.getFeatureTable().canRecord())
    return " because it cannot play and record";
  // openBoard relies on this test: once it has passed, the downcast there cannot yield null.
  if (dynamic_cast<const DialogicVoiceDevice*>(&device) == nullptr) return " because it is not a voice device";
  return nullptr;
}

}  // namespace

VoiceDeviceManager::VoiceDeviceManager()
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.VoiceDeviceManager")) {}

// Accepts "all" or two numbers around a colon. "1:3" gives first 1 and last 3; "2" fails because
// the input ends before the separator; "3:1" parses but is refused as empty; "2:2" is accepted.
// The stored range changes only on success.
bool VoiceDeviceManager::parseRange(const std::string& value) {
  if (isAll(value)) {
    m_voiceBoardRange = {0, std::numeric_limits<unsigned>::max()};
    return true;
  }
  std::istringstream in(value);
  unsigned first = 0;
  unsigned last = 0;
  char separator = 0;
  // A sign would wrap round in an unsigned read.
  const bool signedInput = value.find_first_of("+-") != std::string::npos;
  if (signedInput || !(in >> first >> separator >> last) || separator != ':') {
    QUORVEL_ERROR(getLogger(), "failed to parse " << value << " to determine which Dialogic Voice Board(s) to open");
    return false;
  }
  if (first > last) {
    QUORVEL_ERROR(getLogger(),
                  kConfigureScope << " : " << value << " : empty range. No Dialogic Voice Board(s) to open");
    return false;
  }
  m_voiceBoardRange = {first, last};
  return true;
}

bool VoiceDeviceManager::configure(const TSHandle<ROConfiguration>& in_hConfig) {
  TraceScope scope(getLogger(), kConfigureScope);
  if (!managerAssert(!in_hConfig.isNull(), "! in_hConfig.isNull()", getLogger())) return false;
  std::string value;
  if (!in_hConfig->getStringParameter(kRangeParameter, value)) {
    QUORVEL_ERROR(getLogger(), kConfigureScope << " : parameter " << kRangeParameter << " must be defined");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), kConfigureScope << " : opening voice board(s) : " << value);
  if (!parseRange(value)) return false;
  QUORVEL_DEBUG(getLogger(), kConfigureScope << " : opening voice board(s) : " << m_voiceBoardRange);
  // The free devices are taken out under the lock but let go after it, so their destruction does
  // not hold up borrowers' threads, and before the boards are opened afresh. Devices on loan stay
  // in the in-use map.
  std::map<int, VoiceDeviceHandle> previous;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    previous.swap(m_availableVoiceDevice);
  }
  previous.clear();
  SRLDeviceMapper mapper;
  if (!mapper.initialize()) {
    QUORVEL_ERROR(getLogger(), kConfigureScope << " : failed to initialize a SRL device mapper");
    return false;
  }
  // Devices gather here first. If a later board fails, the early return lets go of those already
  // opened, and none of them has been on offer.
  std::map<int, VoiceDeviceHandle> found;
  for (const auto& devInfo : mapper.getDevices()) {
    if (devInfo->getType() != kVoxBoardDeviceType) continue;
    if (!openBoard(devInfo->getName(), found)) return false;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  // A device may have been given back while the boards were being opened, so the new ones are
  // added to the free map instead of replacing it.
  for (auto& [key, device] : found) m_availableVoiceDevice[key] = device;
  if (m_availableVoiceDevice.empty()) {
    QUORVEL_ERROR(getLogger(), "no Dialogic Voice Boards(s) found. Is the DCM started? Was the "
                                   << kRangeParameter
                                   << " parameter used to configure which Voice Board(s) to open ?");
    return false;
  }
  m_numManagedDevice = static_cast<unsigned>(m_availableVoiceDevice.size());
  QUORVEL_DEBUG(getLogger(), m_numManagedDevice << " voice device(s) added to Dialogic VoiceDeviceManager");
  return true;
}

// True means the scan may go on, even when the board is out of range or has no usable channel.
// False ends configure.
bool VoiceDeviceManager::openBoard(const std::string& boardName, std::map<int, VoiceDeviceHandle>& found) {
  // A backward search from position 0 can match only at the start, which makes this a prefix test.
  if (!managerAssert(boardName.rfind(kVoiceBoardPrefix, 0) == 0,
                     "ACE_OS_String::strstr(devInfo.getName(), szVoiceBoardPrefix) == devInfo.getName()",
                     getLogger())) {
    return false;
  }
  // The rest of the name is the index: "dxxxB2" leaves "2", read as 2.
  std::istringstream iss(boardName.substr(std::char_traits<char>::length(kVoiceBoardPrefix)));
  unsigned uiVoiceBoardIndex = 0;
  if (!managerAssert(static_cast<bool>(iss >> uiVoiceBoardIndex), "iss >> uiVoiceBoardIndex", getLogger())) return false;
  if (!m_voiceBoardRange.contains(uiVoiceBoardIndex)) {
    QUORVEL_DEBUG(getLogger(), "Not opening Dialogic Voice Board " << boardName << " because it is not in the range "
                                                                   << m_voiceBoardRange << " specified by parameter "
                                                                   << kRangeParameter);
    return true;
  }
  DialogicMediaDeviceFactory factory;
  // Channels count from 1, so each board in range is tried for channels 1 to 4. One that cannot be
  // created or used is skipped with a warning.
  for (unsigned j = 1; j <= kChannelsPerBoard; ++j) {
    std::ostringstream oss;
    if (!managerAssert(static_cast<bool>(VoiceDeviceH::formVoiceDeviceName(uiVoiceBoardIndex, j, oss)),
                       "VoiceDeviceH:: formVoiceDeviceName(uiVoiceBoardIndex, j, oss)", getLogger())) {
      return false;
    }
    const std::string name = oss.str();
    std::unique_ptr<DialogicMediaDevice> device(getDevice(factory, name));
    if (!device) {
      QUORVEL_WARN(getLogger(), kConfigureScope << " : failed to create media device for " << name << ". Ignoring");
      continue;
    }
    if (const char* reason = unusableReason(*device)) {
      QUORVEL_WARN(getLogger(), kConfigureScope << " : not using media device " << name << reason);
      continue;
    }
    // Ownership passes from the unique_ptr to the counted pointer. A failed cast would leave the
    // released device without an owner, which is why unusableReason has to come first.
    CountedObjPtr<DialogicVoiceDevice, TSReferenceCount> voice(dynamic_cast<DialogicVoiceDevice*>(device.release()));
    const int key = static_cast<int>(voice->getHandle());
    found[key] = VoiceDeviceHandle(voice);
  }
  return true;
}

DialogicMediaDevice* VoiceDeviceManager::getDevice(DialogicMediaDeviceFactory& factory, const std::string& name) {
  return factory.getDevice(name);
}

bool VoiceDeviceManager::acquireDevice(VoiceDeviceHandle& out_handle) {
  TraceScope scope(getLogger(), "Dialogic::VoiceDeviceManager::acquireDevice");
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_availableVoiceDevice.empty()) {
    // Unlocked before the reset, because out_handle may still hold a lent device and giving it
    // back locks the same mutex.
    lock.unlock();
    QUORVEL_WARN(getLogger(), "Dialogic::VoiceDeviceManager::acquireDevice" << " : no more voice devices available");
    out_handle.reset();
    return false;
  }
  const auto first = m_availableVoiceDevice.begin();
  const int key = first->first;
  // A new handle on the object, not a copy of the map's handle, so that the releaser is attached
  // to the borrower's side alone.
  VoiceDeviceHandle lent(first->second.getObject());
  m_inUseVoiceDevice[key] = first->second;
  m_availableVoiceDevice.erase(first);
  lock.unlock();
  lent.setReleaser(new Releaser<int>(this, key));
  // A handle the borrower held before is given back outside the lock.
  out_handle = lent;
  return true;
}

bool VoiceDeviceManager::releaseHandle(int& key) {
  TraceScope scope(getLogger(), "Dialogic::VoiceDeviceManager::releaseHandle");
  std::unique_lock<std::mutex> lock(m_mutex);
  // A key is missing when its loan is no longer on record, for instance because close has emptied
  // the map.
  const auto voiceDevIter = m_inUseVoiceDevice.find(key);
  if (voiceDevIter == m_inUseVoiceDevice.end()) {
    lock.unlock();
    managerAssert(false, "voiceDevIter != m_inUseVoiceDevice.end()", getLogger());
    return false;
  }
  // Copied into the free map before the erase, so the device has an owner throughout.
  m_availableVoiceDevice[key] = voiceDevIter->second;
  m_inUseVoiceDevice.erase(voiceDevIter);
  return true;
}

void VoiceDeviceManager::getVoiceDeviceHandles(std::vector<long>& out_handles) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  out_handles.reserve(out_handles.size() + m_availableVoiceDevice.size());
  // Devices on loan are absent, so a caller that wants all managed devices has to ask before
  // lending starts.
  for (const auto& entry : m_availableVoiceDevice) out_handles.push_back(static_cast<int>(entry.second->getHandle()));
}

unsigned VoiceDeviceManager::getNumManagedDevice() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_numManagedDevice;
}

bool VoiceDeviceManager::close() {
  TraceScope scope(getLogger(), "Dialogic::VoiceDeviceManager::close");
  // Declared before the lock, so on the early return the mutex is released first and the devices
  // are let go after it.
  std::map<int, VoiceDeviceHandle> dropped;
  std::unique_lock<std::mutex> lock(m_mutex);
  dropped.swap(m_availableVoiceDevice);
  if (m_inUseVoiceDevice.empty()) return true;
  std::map<int, VoiceDeviceHandle> lent;
  // Strikes the loans from the record; a borrower who returns a device afterwards meets the
  // assertion in releaseHandle.
  lent.swap(m_inUseVoiceDevice);
  lock.unlock();
  QUORVEL_ERROR(getLogger(), "Dialogic::VoiceDeviceManager::close" << " : there are Voice Device(s) in use");
  return false;
}

}  // namespace Quorvel::Dialogic
