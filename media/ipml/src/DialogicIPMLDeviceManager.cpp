/*
 * Keeps a table of free and a table of lent IP media channels and carries board events to whoever
 * holds the channel. The order is configure, which sets the range and the recorder client, then
 * initialize, addDevicesToThreadGroup and getStaticInfo, and after that repeated calls of
 * waitAndProcessBoardEvent. An event goes from that wait through processEvent to its device and
 * then to the device's owner. One recursive mutex guards both tables and the static-information
 * count; owners are posted to only after processEvent has let go of it.
 */
#include "DialogicIPMLDeviceManager.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include <ace/OS_NS_sys_time.h>

#include <dlgsim/srl.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/Parameter>
#include <quorvel/TraceScope>

#include "DialogicObjects.h"
#include "Releaser.h"
#include "SRLDeviceMapper.h"
#include "TSRecorderClient.h"

namespace Quorvel::Dialogic {

QUORVEL_FILE_LOGGER(ipmlBug1022Logger, "quorvel.bug1022")

namespace {

// Required: configure fails without it. Its value is either "all" or two numbers such as "1:8".
constexpr const char* kRangeParameter = "quorvel.media.dialogic.ipmDeviceRange";
constexpr const char* kCloseParameter = "quorvel.media.debug.ipml.enableIpmClose";
constexpr const char* kDevicePrefix = "ipmB1C";
// Serves as upper bound and as marker: with this value initialize expects no particular number of
// devices and leaves out its shortage warning.
constexpr std::uint32_t kAllDevices = std::numeric_limits<std::uint32_t>::max();
// Initial bucket count only; the tables grow beyond it, so it does not limit the channels.
constexpr std::size_t kTableSizeHint = 100;

bool isAll(const std::string& value) {
  // The size is tested first so that the three indexes exist. The casts matter because tolower is
  // undefined for negative char values. "ALL" and "All" pass, "all " with a trailing blank does
  // not.
  return value.size() == 3 && std::tolower(static_cast<unsigned char>(value[0])) == 'a' &&
         std::tolower(static_cast<unsigned char>(value[1])) == 'l' &&
         std::tolower(static_cast<unsigned char>(value[2])) == 'l';
}

// A function rather than a macro, so the checked call, often one with an effect, runs in every
// build. The condition comes back for the caller to return on. The reported line is the one in
// this helper, so the text is what tells the checks apart.
bool managerAssert(bool condition, const char* text, const Logger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

// Both ends are inclusive; used for log output such as "[1,8]".
struct Range {
  std::uint32_t first;
  std::uint32_t last;
};
std::ostream& operator<<(std::ostream& os, const Range& range) {
  return os << "[" << range.first << "," << range.last << "]";
}

// Skips blanks from `at`; true, for chaining.
bool skipBlanks(const std::string& text, std::size_t& at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  return true;
}

// An unsigned decimal number of 32 bits after blanks, from `at`: digits
// only, no sign (stream extraction would take a minus sign and wrap).
bool readUnsigned(const std::string& text, std::size_t& at, std::uint32_t& value) {
  // Moves `at` past the blanks before `start` is taken, so that the final `at > start` counts
  // digits only: an empty or blank text gives false.
  skipBlanks(text, at);
  std::uint64_t number = 0;
  const std::size_t start = at;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // Tested after every digit, so the 64-bit sum cannot overflow however long the text is.
    // 4294967295 passes, 4294967296 is refused.
    if (number > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  value = static_cast<std::uint32_t>(number);
  return at > start;
}

}  // namespace

// The clock is a member so that it can be replaced through setClock; getStaticInfo reads its time
// from nowhere else.
IPMLDeviceManager::IPMLDeviceManager()
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.IPML.deviceManager")),
      m_freeIPMLDeviceHash(kTableSizeHint),
      m_inUseIPMLDeviceHash(kTableSizeHint),
      m_clock([] { return ACE_OS::gettimeofday(); }) {}

IPMLDeviceManager::~IPMLDeviceManager() = default;

// Sets both bounds or, on failure, neither. "1:8" gives 1 and 8, "5:5" a single channel, and "8:1"
// is refused as empty. Runs under the lock taken by configure.
bool IPMLDeviceManager::parseRange(const std::string& value) {
  if (isAll(value)) {
    m_uiFirstDevice = 0;
    m_uiLastDevice = kAllDevices;
    return true;
  }
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::size_t at = 0;
  // The && chain fixes the order, as each step moves `at` for the next. In "2 : 5" the first
  // number leaves `at` at 1, the blanks move it to 2, the colon to 3, and the second readUnsigned
  // skips its own blanks. The size test must come before value[at++], or "2" alone would be read
  // past its end.
  const bool parsed = readUnsigned(value, at, first) && skipBlanks(value, at) && at < value.size() &&
                      value[at++] == ':' && readUnsigned(value, at, last);
  if (!parsed) {
    QUORVEL_ERROR(getLogger(), "failed to parse " << value << " to determine which Dialogic IP Media devices to open");
    return false;
  }
  if (first > last) {
    QUORVEL_ERROR(getLogger(), value << " : empty range. No Dialogic IP Media devices to open");
    return false;
  }
  m_uiFirstDevice = first;
  m_uiLastDevice = last;
  return true;
}

bool IPMLDeviceManager::configure(const ROConfiguration& config) {
  if (ipmlBug1022Logger().isEnabledFor(DEBUG)) QUORVEL_DEBUG(ipmlBug1022Logger(), "Bug1022 logs enabled");
  const std::lock_guard<std::recursive_mutex> guard(m_mutex);
  std::string value;
  if (!config.getStringParameter(kRangeParameter, value)) {
    Parameter::logUndefinedParameter(kRangeParameter, ParameterValue::STRING_TYPE);
    return false;
  }
  // An absent parameter means no closing, although the member starts out as true: ipm_Close is
  // called only when the configuration asks for it.
  if (!config.getBoolParameter(kCloseParameter, m_bCloseDevices)) m_bCloseDevices = false;
  if (!parseRange(value)) return false;
  // Created last, so a refused range creates no client. The two recording methods use it without a
  // null test and therefore need a successful configure first.
  m_hTSRecorderClient = std::make_unique<TSRecorderClient>(config);
  return true;
}

bool IPMLDeviceManager::initialize() {
  const std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // Both tables and the static-information state start afresh, so a repeated call does not mix old
  // handles with new ones.
  m_freeIPMLDeviceHash.clear();
  m_inUseIPMLDeviceHash.clear();
  m_uiStaticInfoCount = 0;
  m_bAllStaticInfo = false;
  SRLDeviceMapper mapper;
  if (!mapper.initialize()) {
    QUORVEL_ERROR(getLogger(), "IPMLDeviceManager failed to initialize a SRL device mapper");
    return false;
  }
  const Range range{m_uiFirstDevice, m_uiLastDevice};
  QUORVEL_INFO(getLogger(), "The following Dialogic IP Media virtual device(s) will be opened :" << range);
  for (const auto& devInfo : mapper.getDevices()) {
    if (devInfo->getType() != TYPE_R4_IPM_CHANNEL) continue;
    // rfind with position 0 can match only at the very start, which makes it a prefix test. A
    // channel with another kind of name ends the whole initialization, because no channel number
    // could be read from it.
    if (!managerAssert(devInfo->getName().rfind(kDevicePrefix, 0) == 0,
                       "ACE_OS_String::strstr(devInfo.getName(), szIPMLDevicePrefix) == devInfo.getName()",
                       getLogger())) {
      return false;
    }
    // What follows the prefix is the number compared with the range: "ipmB1C12" gives 12.
    std::istringstream iss(devInfo->getName().substr(std::char_traits<char>::length(kDevicePrefix)));
    std::uint32_t uiIPMChannel = 0;
    if (!managerAssert(static_cast<bool>(iss >> uiIPMChannel), "iss >> uiIPMChannel", getLogger())) return false;
    if (uiIPMChannel < m_uiFirstDevice || uiIPMChannel > m_uiLastDevice) {
      QUORVEL_DEBUG(getLogger(), "Not opening Dialogic IP Media device " << devInfo->getName()
                                     << " because it is not in the range " << range << " specified by parameter "
                                     << kRangeParameter);
      continue;
    }
    CountedObjPtr<IPMLDevice, TSReferenceCount> device(new IPMLDevice);
    // Opened synchronously because the handle is needed at once as the table's key. One channel
    // that will not open fails the whole call, unlike one outside the range, which is merely
    // skipped.
    if (!device->initialize(*devInfo) || !device->open(EV_SYNC)) return false;
    const int handle = device->getHandle().getValue();
    m_freeIPMLDeviceHash[handle] = IPMLDeviceHandle(device);
    QUORVEL_DEBUG(getLogger(), "opened IPML device with handle " << handle);
  }
  // A shortage only warns: with "1:8" eight devices are expected, and six opened ones still let
  // the engine start. Having none at all is the error handled next.
  if (m_uiLastDevice != kAllDevices && m_freeIPMLDeviceHash.size() < std::uint64_t{m_uiLastDevice} - m_uiFirstDevice + 1) {
    QUORVEL_WARN(getLogger(), "Not all Intel HMP IP Media devices in the range "
                                  << range << " specified by parameter " << kRangeParameter << " are "
                                  << "available: your installed HMP license doesn't include enough \"RTP\" resources. "
                                     "If your system is willingly under-provisioned in RTP resources, adjust the IPM "
                                     "device range parameter to get rid of this warning.");
  }
  if (m_freeIPMLDeviceHash.empty()) {
    QUORVEL_ERROR(getLogger(), "no IPML device(s) found. Is the DCM started? Was the "
                                   << kRangeParameter
                                   << " parameter used to configure which IP Media device(s) to open ?");
    return false;
  }
  // Kept for the message in acquireDevice, where the free table is empty and cannot tell the
  // total.
  m_uiNumDevices = static_cast<std::uint32_t>(m_freeIPMLDeviceHash.size());
  QUORVEL_DEBUG(getLogger(), m_uiNumDevices << " device(s) added to IPMLDeviceManager");
  return true;
}

bool IPMLDeviceManager::addDevicesToThreadGroup() {
  const std::lock_guard<std::recursive_mutex> guard(m_mutex);
  std::vector<long> handles;
  // Only free devices are added, so this belongs after initialize and before the first
  // acquireDevice.
  for (const auto& entry : m_freeIPMLDeviceHash) handles.push_back(entry.first);
  QUORVEL_DEBUG(getSRLApiLogger(), "sr_AddToThreadDeviceGroup(handles, " << handles.size() << ")");
  if (sr_AddToThreadDeviceGroup(handles.data(), static_cast<int>(handles.size())) == -1) {
    QUORVEL_ERROR(getLogger(), "sr_AddToThreadDeviceGroup failed");
    return false;
  }
  return true;
}

bool IPMLDeviceManager::getStaticInfo(int timeoutSec) {
  {
    // The lock covers the reset and the requests but not the waiting below, so other threads can
    // use the tables meanwhile. The count is zeroed before the first request because processEvent
    // raises it as answers arrive.
    const std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_uiStaticInfoCount = 0;
    m_bAllStaticInfo = false;
    for (auto& entry : m_freeIPMLDeviceHash) {
      if (!entry.second->getStaticInfo()) return false;
    }
  }
  const ACE_Time_Value start = m_clock();
  QUORVEL_DEBUG(getLogger(),
                "IPMLDeviceManager::getStaticInfo : processing events until all device static information is available");
  // Waits once before the first look at the clock, so even a timeout of 0 handles an event that is
  // already there.
  waitAndProcessBoardEvent(1000);
  while (!m_bAllStaticInfo) {
    const ACE_Time_Value now = m_clock();
    // Whole seconds are compared and fractions dropped. With a start at 10.9 s and a bound of 5,
    // the check already ends the wait at 15.0 s, after 4.1 s; the wait of up to one second between
    // checks can in turn lengthen it.
    if (now.sec() - start.sec() >= timeoutSec) {
      QUORVEL_ERROR(getLogger(), "timed out waiting for all device static information");
      return false;
    }
    waitAndProcessBoardEvent(1000);
  }
  // Seconds and microseconds are joined into milliseconds: 2 s and 350000 us give 2350.
  const ACE_Time_Value elapsed = m_clock() - start;
  QUORVEL_DEBUG(getLogger(), "IPMLDeviceManager::getStaticInfo : all device static information is available("
                                 << elapsed.sec() * 1000 + elapsed.usec() / 1000 << "ms)");
  return true;
}

// Must run on one thread at a time: the two current-event members are reused for each event and
// are not covered by the lock.
void IPMLDeviceManager::waitAndProcessBoardEvent(long timeoutMs) {
  const long result = sr_WaitThreadDeviceGroup(timeoutMs);
  // Passes without a log line, since a wait that runs out with no event also ends here, and that
  // is normal on an idle board.
  if (result == -1) return;
  if (result != 0) {
    QUORVEL_DEBUG(getLogger(), "sr_WaitThreadDeviceGroup returned " << result);
    return;
  }
  if (!m_currentSRLEvent.initialize()) {
    QUORVEL_ERROR(getLogger(), "failed to initialize SRLEvent. Ignoring");
    return;
  }
  if (m_currentSRLEvent.getType().failed()) {
    QUORVEL_DEBUG(getLogger(), "invalid SRL event");
    return;
  }
  QUORVEL_DEBUG(getLogger(), "Processing SRL event " << m_currentSRLEvent);
  // A refused event leaves m_currentIPMLEvent as it was, so going on from here would process the
  // previous event a second time.
  if (!m_currentIPMLEvent.initialize(m_currentSRLEvent)) {
    QUORVEL_ERROR(getLogger(), "failed to initialize IPML event from event " << m_currentSRLEvent);
    return;
  }
  QUORVEL_DEBUG(getIPMLApiLogger(), "Processing IPML event " << m_currentIPMLEvent);
  // One refused event must not end the media of every endpoint.
  if (!processEvent(m_currentIPMLEvent)) {
    QUORVEL_ERROR(getLogger(), "IPML device manager failed to process SRL event " << m_currentIPMLEvent
                                                                                  << ". Ignoring");
  }
}

// The caller holds the lock and must keep it while using the pointer, which is borrowed from the
// table's handle and adds no reference.
IPMLDevice* IPMLDeviceManager::findDevice(int handle) const {
  for (const DeviceHash* table : {&m_inUseIPMLDeviceHash, &m_freeIPMLDeviceHash}) {
    const auto found = table->find(handle);
    if (found != table->end()) return found->second.get();
  }
  return nullptr;
}

// The owner is posted to after the lock is released: posting may wait for
// room in the engine's queue, while the engine's thread needs the lock to
// lend or take back a device.
bool IPMLDeviceManager::processEvent(const IPMLEvent& event) {
  if (event.getType().failed()) {
    QUORVEL_ERROR(getLogger(), "SRL event " << event << " is not a valid IPML event");
    return false;
  }
  if (event.getDevice().failed()) {
    QUORVEL_ERROR(getLogger(), "SRL event " << event << " does not have a valid device");
    return false;
  }
  const int handle = static_cast<int>(event.getDevice().getValue());
  bool result = true;
  // A shared copy taken under the lock keeps the processor alive for the call after it, even if
  // the device is released in between. The processor can thus still receive an event just after
  // giving its device back.
  IPMLDevice::OwnerPtr owner;
  {
    const std::lock_guard<std::recursive_mutex> guard(m_mutex);
    IPMLDevice* device = findDevice(handle);
    if (device == nullptr) {
      QUORVEL_WARN(getLogger(), "Ignoring event for unknown device " << handle);
      // Not a failure: after close, for example, events of devices still lent arrive here because
      // both tables are empty.
      return true;
    }
    QUORVEL_DEBUG(getLogger(), "Relaying event for device " << handle);
    // Splits off the devices still lacking information, so that each is counted just once, on the
    // event that turns staticInfoValid from false to true. With three channels the flag is set by
    // the event that completes the third.
    if (m_bAllStaticInfo || device->staticInfoValid()) {
      result = device->handleEvent(event);
    } else {
      QUORVEL_DEBUG(getLogger(), "Media info is not yet available for device " << device->getDeviceInfo().getName());
      result = device->handleEvent(event);
      if (device->staticInfoValid()) {
        QUORVEL_DEBUG(getLogger(), "Media info is now available for device " << device->getDeviceInfo().getName());
        ++m_uiStaticInfoCount;
        // Both tables are added because a device may be lent before all answers are in; lending
        // moves it but leaves the sum unchanged.
        if (m_uiStaticInfoCount == m_freeIPMLDeviceHash.size() + m_inUseIPMLDeviceHash.size()) {
          m_bAllStaticInfo = true;
        }
      }
    }
    owner = device->getOwner();
  }
  // An event its device refused is not passed on to the owner.
  if (result && owner) result = owner->processEvent(event);
  return result;
}

bool IPMLDeviceManager::acquireDevice(EventProcessor<CloneableEvent>* processor, IPMLDeviceHandle& out_handle) {
  // Wrapped before anything can fail, so the processor is freed even when no device is left. Both
  // pointers are declared ahead of the guard and so destroyed after it, which keeps a processor's
  // destructor from running under this lock.
  IPMLDevice::OwnerPtr owner(processor);
  IPMLDevice::OwnerPtr previous;
  const std::lock_guard<std::recursive_mutex> guard(m_mutex);
  const auto free = m_freeIPMLDeviceHash.begin();
  if (free == m_freeIPMLDeviceHash.end()) {
    QUORVEL_WARN(getLogger(), "No more IPML media devices available. The "
                                  << m_uiNumDevices
                                  << " devices available are all currently used. The number of devices used can be "
                                     "controlled with the "
                                  << kRangeParameter << " parameter, provided your Dialogic HMP license allows it");
    return false;
  }
  // Copied out because the erase below invalidates `free`, while the releaser and the log still
  // need the number.
  const int handle = free->first;
  out_handle = free->second;
  m_inUseIPMLDeviceHash[handle] = free->second;
  // Connects the lent handle with releaseHandle, which gets this same number back as the key into
  // the in-use table.
  out_handle.setReleaser(new Releaser<int>(this, handle));
  QUORVEL_DEBUG(getLogger(), "Acquired IPML device with handle " << handle);
  m_freeIPMLDeviceHash.erase(free);
  // Holds the old owner past setOwner, which would otherwise drop what may be its last reference
  // while the lock is held.
  previous = out_handle->getOwner();
  out_handle->setOwner(owner);
  return true;
}

bool IPMLDeviceManager::releaseHandle(int& handle) {
  QUORVEL_DEBUG(getLogger(), "Releasing IPML device with handle " << handle);
  // Declared before the guard for the same reason as in acquireDevice: the endpoint's processor
  // may go with this reference, and should do so after the unlock.
  IPMLDevice::OwnerPtr previous;
  const std::lock_guard<std::recursive_mutex> guard(m_mutex);
  const auto devIter = m_inUseIPMLDeviceHash.find(handle);
  // After close the manager no longer knows the device: nothing to give back.
  if (devIter == m_inUseIPMLDeviceHash.end()) return false;
  previous = devIter->second->getOwner();
  devIter->second->setOwner(nullptr);
  // Copied to the free table before the erase, which destroys the entry devIter refers to. With
  // the owner already cleared, later events stop at the device until it is lent again.
  m_freeIPMLDeviceHash[handle] = devIter->second;
  m_inUseIPMLDeviceHash.erase(devIter);
  return true;
}

bool IPMLDeviceManager::close() {
  const std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (m_bCloseDevices) {
    // Reaches free devices only; one still lent is not closed here, as its holder may be using it.
    for (auto& entry : m_freeIPMLDeviceHash) entry.second->close();
  } else {
    QUORVEL_DEBUG(getLogger(), "IPMLDeviceManager::close skipping calls to ipm_Close() following parameter "
                                   << kCloseParameter);
  }
  m_freeIPMLDeviceHash.clear();
  if (m_inUseIPMLDeviceHash.empty()) return true;
  // Their holders keep them; their later release finds nothing to give back.
  m_inUseIPMLDeviceHash.clear();
  QUORVEL_ERROR(getLogger(), "IPMLDeviceManager::close : there are IPML device(s) in use");
  return false;
}

// Records by time slot, not by device handle, so it fails as long as the device cannot name its
// slot.
bool IPMLDeviceManager::startRecordOfRxTimeslot(const IPMLDevice& device, const char* fileName) {
  unsigned long ulTimeslot = 0;
  if (!managerAssert(device.getRxTimeslot(ulTimeslot), "in_device.getRxTimeslot(ulTimeslot)", getLogger())) {
    return false;
  }
  return managerAssert(m_hTSRecorderClient->startRecord(static_cast<long>(ulTimeslot), fileName),
                       "m_hTSRecorderClient->startRecord(ulTimeslot, in_szFileName)", getLogger());
}

bool IPMLDeviceManager::stopRecordOfRxTimeslot(const IPMLDevice& device) {
  // The slot is asked for again rather than remembered from the start, so no record of running
  // recordings is kept here.
  unsigned long ulTimeslot = 0;
  if (!managerAssert(device.getRxTimeslot(ulTimeslot), "in_device.getRxTimeslot(ulTimeslot)", getLogger())) {
    return false;
  }
  return managerAssert(m_hTSRecorderClient->stopRecord(static_cast<long>(ulTimeslot)),
                       "m_hTSRecorderClient->stopRecord(ulTimeslot)", getLogger());
}

}  // namespace Quorvel::Dialogic
