/*
 * Drives one IP media channel through the Dialogic IPM library and keeps what the library reports
 * about it. A device is initialized with its description, opened, and then asked for its static
 * information. Calls made in asynchronous mode only start the work; the answers come back as
 * events through processEvent, which updates the ports, address, time slots and enabled events
 * before the owner sees the event. Closing or reopening discards the static information. The event
 * code lists are guarded by a mutex, because confirmations may arrive on another thread.
 */
#include "DialogicIPMLDevice.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

// Pairs a library code with its printable name, for log output only.
struct NamedCode {
  long code;
  const char* name;
};

constexpr NamedCode kEventNames[] = {
    {0x9001, "IPMEV_OPEN"},
    {0x9002, "IPMEV_STARTMEDIA"},
    {0x9003, "IPMEV_STOPPED"},
    {0x9004, "IPMEV_GET_LOCAL_MEDIA_INFO"},
    {0x9005, "IPMEV_GET_SESSION_INFO"},
    {0x9006, "IPMEV_LISTEN"},
    {0x9007, "IPMEV_UNLISTEN"},
    {0x9008, "IPMEV_GET_XMITTS_INFO"},
    {0x9009, "IPMEV_SEND_DIGITS"},
    {0x900A, "IPMEV_RECEIVE_DIGITS"},
    {0x900B, "IPMEV_DIGITS_RECEIVED"},
    {0x900C, "IPMEV_EVENT_ENABLED"},
    {0x900D, "IPMEV_EVENT_DISABLED"},
    {0x900E, "IPMEV_GET_QOS_ALARM_STATUS"},
    {0x900F, "IPMEV_RESET_QOS_ALARM_STATUS"},
    {0x9010, "IPMEV_SET_QOS_THRESHOLD_INFO"},
    {0x9011, "IPMEV_GET_QOS_THRESHOLD_INFO"},
    {0x9012, "IPMEV_QOS_ALARM"},
    {0x9013, "IPMEV_SET_PARM"},
    {0x9014, "IPMEV_GET_PARM"},
    {0x9015, "IPMEV_PING"},
    {0x9016, "IPMEV_SEND_SIGNAL_TO_IP"},
    {0x9017, "IPMEV_RFC2833SIGNAL_RECEIVED"},
    {0x9018, "IPMEV_FAXTONE"},
    {0x9019, "IPMEV_T38CALLSTATE"},
    {0x901A, "IPMEV_T38CAPFRAME_STATUS"},
    {0x901B, "IPMEV_T38INFOFRAME_STATUS"},
    {0x901C, "IPMEV_T38HDLCFRAME_STATUS"},
    {0x901D, "IPMEV_T38POSTPGCODE_STATUS"},
    {0x901E, "IPMEV_ERROR"},
    {0x901F, "IPMEV_T38POSTPGRESP_STATUS"},
    {0x9020, "IPMEV_GET_CTINFO"},
    {0x9021, "IPMEV_MODIFYMEDIA"},
    {0x9821, "IPMEV_MODIFYMEDIA_FAIL"},
};

constexpr NamedCode kQoSTypeNames[] = {
    {1, "QOSTYPE_DTMFDISCARDED"},    {2, "QOSTYPE_LOSTPACKETS"}, {3, "QOSTYPE_JITTER"},
    {4, "QOSTYPE_ROUNDTRIPLATENCY"}, {5, "QOSTYPE_RTCPTIMEOUT"}, {6, "QOSTYPE_RTPTIMEOUT"},
    {0x1001, "QOSTYPE_NETWORKFAILURE"},
};

template <std::size_t N>
const char* nameOf(const NamedCode (&table)[N], long code) {
  const auto found = std::find_if(std::begin(table), std::end(table), [code](const NamedCode& entry) {
    return entry.code == code;
  });
  return found == std::end(table) ? "???" : found->name;
}

constexpr long kIPMLEventBits = 0x9000;
constexpr unsigned short kAsync = 0x8000;
// The layout of IPMEV_GET_LOCAL_MEDIA_INFO's data: a count, then entries of
// a media type, a port and a NUL-terminated address of 32 bytes.
constexpr std::size_t kFieldSize = 4;
constexpr std::size_t kAddressSize = 32;
// 2 * 4 + 32 = 40 bytes per entry.
constexpr std::size_t kMediaEntrySize = 2 * kFieldSize + kAddressSize;

// Copies the bytes instead of casting the pointer, since event data need not be aligned for a
// 32-bit read. The caller must have checked that four bytes are there.
std::uint32_t readField(const std::uint8_t* data) {
  std::uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// "lasterr=<number>, errmsgp=<text>" of the device.
struct LastError {
  // Only the handle is kept. The error is fetched when the object is streamed, so that has to
  // happen before another call on the same device can change it.
  int handle;
};
std::ostream& operator<<(std::ostream& os, const LastError& error) {
  const char* message = ATDV_ERRMSGP(error.handle);
  // Streaming a null character pointer is undefined, so a missing message becomes an empty text.
  return os << "lasterr=" << ATDV_LASTERR(error.handle) << ", errmsgp=" << (message != nullptr ? message : "");
}

// The closing parenthesis belongs to the text because it ends the logged call, as in "ipm_Stop(5,
// STOP_MEDIA, EV_ASYNC)". A mode other than kAsync is shown as synchronous.
const char* modeText(unsigned short mode) { return mode == kAsync ? "EV_ASYNC)" : "EV_SYNC)"; }

// Reports a broken condition and returns it, so that callers can test and leave in one statement.
bool deviceAssert(bool condition, const char* text, const Logger& logger) {
  if (!condition) Assertion::report(text, logger, QUORVEL_FILE, __LINE__);
  return condition;
}

}  // namespace

const char* getIPMLEventName(long code) { return nameOf(kEventNames, code); }

const char* getQoSTypeName(std::uint32_t type) { return nameOf(kQoSTypeNames, static_cast<long>(type)); }

std::ostream& writeQoSAlarm(std::ostream& os, const IPM_QOS_ALARM_DATA& alarm) {
  // Only state 1 counts as on; other values are written as off.
  return os << getQoSTypeName(alarm.qosType) << (alarm.state == 1 ? "on" : "off");
}

bool IPMLEvent::initialize(const SRLEvent& event) {
  // The failed type is tested first because its value may only be read when there is one. A
  // refused event leaves this object as it was.
  if (event.getType().failed() || (event.getType().getValue() & kIPMLEventBits) == 0) return false;
  SRLEvent::operator=(event);
  return true;
}

std::ostream& IPMLEvent::write(std::ostream& os) const {
  if (getType().valid()) os << getIPMLEventName(getType().getValue()) << ' ';
  return SRLEvent::write(os);
}

IPMLDevice::IPMLDevice() : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger("quorvel.pstn.dialogic.IPML.device")) {}

bool IPMLDevice::initialize(const SRLDeviceInfo& info) {
  // Another device type is refused before anything is stored, so an earlier description survives a
  // failed call. The description has to be in place before open, which takes the device name from
  // it.
  if (info.getType() != TYPE_R4_IPM_CHANNEL) {
    QUORVEL_ERROR(getLogger(), "An IPMLDevice can only be initialized from a SRLDEVICEINFO of type "
                               "TYPE_R4_IPM_CHANNEL : input_type="
                                   << info.getType());
    return false;
  }
  m_deviceInfo = info;
  return true;
}

// After this staticInfoValid is false until new events have arrived. The first slot number is left
// alone, because it is read only when the slot count is not zero.
void IPMLDevice::resetStaticInfo() {
  m_rtpPort.invalidate();
  m_rtcpPort.invalidate();
  m_ipAddress.invalidate();
  m_uiNumXmitSlots = 0;
}

bool IPMLDevice::open(unsigned short mode) {
  // The old handle and information go first, so a failed open cannot leave values from an earlier
  // one behind.
  m_iDevHandle.invalidate();
  resetStaticInfo();
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_Open(" << m_deviceInfo.getName() << ", 0, " << modeText(mode));
  const int handle = ipm_Open(m_deviceInfo.getName().c_str(), nullptr, mode);
  if (handle == -1) {
    QUORVEL_ERROR(getLogger(), "failed to open IPMLDevice " << m_deviceInfo.getName());
    return false;
  }
  m_iDevHandle = handle;
  return true;
}

bool IPMLDevice::close() {
  if (!deviceAssert(m_iDevHandle.valid(), "m_iDevHandle.valid()", getLogger())) return false;
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_Close(" << m_iDevHandle.getValue() << ", 0)");
  // The outcome is kept because the handle is given up even when the library refuses to close. A
  // second close therefore stops at the check above.
  const bool closed = ipm_Close(m_iDevHandle.getValue(), nullptr) != -1;
  if (!closed) QUORVEL_ERROR(getLogger(), "failed to close IPMLDevice " << m_deviceInfo.getName());
  m_iDevHandle.invalidate();
  resetStaticInfo();
  return closed;
}

// Starts three requests: RTP information, RTCP information and the transmit time slots. True means
// only that the library accepted them; the values are there once staticInfoValid says so. The
// device must be open. A failure stops the sequence, but requests already started may still be
// answered.
bool IPMLDevice::getStaticInfo() {
  const int handle = m_iDevHandle.getValue();
  for (const std::uint32_t mediaType : {MEDIATYPE_LOCAL_RTP_INFO, MEDIATYPE_LOCAL_RTCP_INFO}) {
    IPM_MEDIA_INFO request{};
    // One entry per request, so RTP and RTCP are asked for separately and each answer can fill in
    // its own part.
    request.count = 1;
    request.entries[0].mediaType = mediaType;
    QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_GetLocalMediaInfo(" << handle << ", &mediaInfo, EV_ASYNC)");
    if (ipm_GetLocalMediaInfo(handle, &request, kAsync) == -1) {
      QUORVEL_ERROR(getLogger(), "IPMLDevice::getStaticInfo : ipm_GetLocalMediaInfo failed : " << LastError{handle});
      return false;
    }
  }
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_GetXmitSlot(" << handle << ", 0, EV_ASYNC)");
  if (ipm_GetXmitSlot(handle, nullptr, kAsync) == -1) {
    QUORVEL_ERROR(getLogger(), "ipm_GetXmitSlot failed : " << LastError{handle});
    return false;
  }
  return true;
}

bool IPMLDevice::staticInfoValid() const {
  // The RTP entry supplies both its port and the address, the RTCP entry supplies its port, and
  // the slot count comes from a different event. These may arrive in any order.
  return m_rtpPort.valid() && m_rtcpPort.valid() && m_ipAddress.valid() && m_uiNumXmitSlots != 0;
}

// Gives the first transmit slot even if the device reported several. On failure the caller's
// variable is not changed.
bool IPMLDevice::getRxTimeslot(unsigned long& timeslot) const {
  if (m_uiNumXmitSlots == 0) {
    QUORVEL_ERROR(getLogger(), "getRxTimeslot failed");
    return false;
  }
  timeslot = static_cast<unsigned long>(m_firstXmitSlot);
  return true;
}

// Only the entries that the data holds in full are read, and an address
// ends at its 32 bytes even without its NUL.
bool IPMLDevice::readLocalMediaInfo(const IPMLEvent& event) {
  const std::uint8_t* data = event.getDatap();
  // The length check must come before the subtraction below: with fewer than four bytes the
  // unsigned result would wrap to a huge number.
  if (!deviceAssert(data != nullptr && event.getDataLength() >= kFieldSize, "pMediaInfo != 0", getLogger())) {
    return false;
  }
  const std::uint32_t count = readField(data);
  // Integer division drops an incomplete last entry: 84 bytes hold (84 - 4) / 40 = 2 entries, 83
  // bytes only one.
  const std::size_t available = (event.getDataLength() - kFieldSize) / kMediaEntrySize;
  // The count comes from the event and limits the loop, so it is compared with the real size
  // first. Too large a count rejects the whole event before any member changes.
  if (count > available) {
    QUORVEL_ERROR(getLogger(), "IPMEV_GET_LOCAL_MEDIA_INFO announces " << count << " entries but holds "
                                                                        << available << ". Ignoring the event");
    return false;
  }
  for (std::uint32_t index = 0; index < count; ++index) {
    // Entry 0 starts at byte 4, entry 1 at byte 44.
    const std::uint8_t* entry = data + kFieldSize + index * kMediaEntrySize;
    const std::uint32_t mediaType = readField(entry);
    const std::uint32_t port = readField(entry + kFieldSize);
    // The address is taken from the RTP entry alone, and entries of other media types are skipped.
    if (mediaType == MEDIATYPE_LOCAL_RTP_INFO) {
      const char* address = reinterpret_cast<const char*>(entry + 2 * kFieldSize);
      m_rtpPort = port;
      m_ipAddress = std::string(address, strnlen(address, kAddressSize));
    } else if (mediaType == MEDIATYPE_LOCAL_RTCP_INFO) {
      m_rtcpPort = port;
    }
  }
  return true;
}

// The slots follow the count inside the event's data.
bool IPMLDevice::readXmitSlot(const IPMLEvent& event) {
  const std::uint8_t* data = event.getDatap();
  if (!deviceAssert(data != nullptr && event.getDataLength() >= kFieldSize, "tsInfo != 0", getLogger())) return false;
  const std::uint32_t count = readField(data);
  if (!deviceAssert(count > 0, "tsInfo->sc_numts > 0", getLogger())) return false;
  // Eight bytes are enough, the count and one slot, because only the first slot is read, however
  // many are announced.
  if (event.getDataLength() < 2 * kFieldSize) {
    QUORVEL_ERROR(getLogger(), "IPMEV_GET_XMITTS_INFO announces " << count << " time slots but holds none. "
                                                                              "Ignoring the event");
    return false;
  }
  m_uiNumXmitSlots = count;
  m_firstXmitSlot = static_cast<std::int32_t>(readField(data + kFieldSize));
  return true;
}

// False means an event without a valid type or with data that could not be used. An event the
// device has no use for still counts as handled, so it can go on to the owner.
bool IPMLDevice::handleEvent(const IPMLEvent& event) {
  if (event.getType().failed()) return false;
  QUORVEL_DEBUG(getLogger(), "IPMLDevice " << m_deviceInfo << " processing " << event);
  switch (event.getType().getValue()) {
    case IPMEV_GET_LOCAL_MEDIA_INFO:
      QUORVEL_DEBUG(getLogger(), "IPMEV_GET_LOCAL_MEDIA_INFO");
      return readLocalMediaInfo(event);
    case IPMEV_GET_XMITTS_INFO:
      return readXmitSlot(event);
    case IPMEV_EVENT_ENABLED: {
      const std::lock_guard<std::mutex> guard(m_eventsMutex);
      // The confirmation is not searched for codes: all codes requested so far become enabled. The
      // lookup keeps each code in the list once, even if it was requested twice.
      for (int code : m_requestedEvents) {
        if (std::find(m_enabledEvents.begin(), m_enabledEvents.end(), code) == m_enabledEvents.end()) {
          m_enabledEvents.push_back(code);
        }
      }
      m_requestedEvents.clear();
      return true;
    }
    default:
      QUORVEL_DEBUG(getLogger(), "IPMLDevice " << m_deviceInfo << " has nothing to do with " << event);
      return true;
  }
}

bool IPMLDevice::processEvent(const IPMLEvent& event) {
  if (!handleEvent(event)) return false;
  // The owner is called last, so it finds the device already updated, and its answer becomes the
  // result. It never sees an event that the device rejected.
  return !m_pOwner || m_pOwner->processEvent(event);
}

void logIPMLCallFailure(const char* operation, const char* call, int handle, const Logger& callerLogger) {
  // The text is built once, so both loggers show the same error even if the device's last error
  // changes in between.
  std::ostringstream text;
  text << operation << " : " << call << " failed  : " << LastError{handle};
  QUORVEL_ERROR(getIPMLApiLogger(), text.str());
  QUORVEL_ERROR(callerLogger, text.str());
}

// Reads the device handle, so it is meant for calls made while the device is open.
void IPMLDevice::logCallFailure(const char* operation, const char* call) {
  logIPMLCallFailure(operation, call, m_iDevHandle.getValue(), getLogger());
}

bool IPMLDevice::startMedia(const IPM_MEDIA_INFO& mediaInfo, int direction, unsigned short mode) {
  QUORVEL_DEBUG(getIPMLApiLogger(),
                "ipm_StartMedia(" << m_iDevHandle.getValue() << ", &mediaInfo, " << direction << ", " << modeText(mode));
  // The library signals failure with -1. In asynchronous mode success says only that the request
  // was accepted, and the outcome follows as an event.
  if (ipm_StartMedia(m_iDevHandle.getValue(), &mediaInfo, direction, mode) != -1) return true;
  logCallFailure("IPMLDevice::startMedia", "ipm_StartMedia");
  return false;
}

bool IPMLDevice::modifyMedia(const IPM_MEDIA_INFO& mediaInfo, int direction, unsigned short mode) {
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_ModifyMedia(" << m_iDevHandle.getValue() << ", &mediaInfo, " << direction
                                                       << ", " << modeText(mode));
  // Same convention as startMedia: the return value covers the request, not its asynchronous
  // outcome.
  if (ipm_ModifyMedia(m_iDevHandle.getValue(), &mediaInfo, direction, mode) != -1) return true;
  logCallFailure("IPMLDevice::modifyMedia", "ipm_ModifyMedia");
  return false;
}

bool IPMLDevice::stopMedia(unsigned short mode) {
  QUORVEL_DEBUG(getIPMLApiLogger(), "ipm_Stop(" << m_iDevHandle.getValue() << ", STOP_MEDIA, " << modeText(mode));
  if (ipm_Stop(m_iDevHandle.getValue(), STOP_MEDIA, mode) != -1) return true;
  logCallFailure("IPMLDevice::stopMedia", "ipm_Stop");
  return false;
}

// Only confirmed codes count, so a code whose request is still pending gives false. An empty list
// gives true.
bool IPMLDevice::eventsEnabled(const std::vector<int>& codes) const {
  const std::lock_guard<std::mutex> guard(m_eventsMutex);
  return std::all_of(codes.begin(), codes.end(), [this](int code) {
    return std::find(m_enabledEvents.begin(), m_enabledEvents.end(), code) != m_enabledEvents.end();
  });
}

// Asks the library for those codes that are not yet enabled, each once. With 1 enabled, the codes
// 1, 2, 2 lead to a request for 2 alone. They count as enabled only after handleEvent has seen the
// confirmation.
bool IPMLDevice::enableEvents(const std::vector<int>& codes) {
  std::vector<int> fresh;
  {
    const std::lock_guard<std::mutex> guard(m_eventsMutex);
    for (int code : codes) {
      const bool known = std::find(m_enabledEvents.begin(), m_enabledEvents.end(), code) != m_enabledEvents.end();
      if (!known && std::find(fresh.begin(), fresh.end(), code) == fresh.end()) fresh.push_back(code);
    }
  }
  // Having nothing new to request is treated as a mistake of the caller, who is expected to ask
  // eventsEnabled first. An empty list ends here too.
  if (fresh.empty()) {
    QUORVEL_ERROR(getLogger(), "IPMLDevice::enableEvents : you should call eventsEnabled before calling enableEvents");
    return false;
  }
  QUORVEL_DEBUG(getIPMLApiLogger(),
                "ipm_EnableEvents(" << m_iDevHandle.getValue() << ", events, " << fresh.size() << ", EV_ASYNC)");
  {
    // Recorded before the call: the confirmation may come on the event
    // thread before the call returns here.
    const std::lock_guard<std::mutex> guard(m_eventsMutex);
    m_requestedEvents.insert(m_requestedEvents.end(), fresh.begin(), fresh.end());
  }
  // The mutex is not held during the call, since handling the confirmation on the event thread
  // needs the same mutex.
  if (ipm_EnableEvents(m_iDevHandle.getValue(), fresh.data(), static_cast<unsigned>(fresh.size()), kAsync) != -1) {
    return true;
  }
  {
    const std::lock_guard<std::mutex> guard(m_eventsMutex);
    for (int code : fresh) m_requestedEvents.erase(std::find(m_requestedEvents.begin(), m_requestedEvents.end(), code));
  }
  logCallFailure("IPMLDevice::enableEvents", "ipm_EnableEvents");
  return false;
}

}  // namespace Quorvel::Dialogic
