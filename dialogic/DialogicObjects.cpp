/*
 * Wraps the board software's raw handles and structures in objects that manage their lifetime and
 * can be logged. A voice handle either owns its channel, and closes it, or borrows a number that
 * someone else closes; copying, assignment and destruction all follow that flag. Error information
 * is copied out of the library together with its strings, so it can be printed after further
 * calls. The stream operators at the end turn GC_INFO and FEATURE_TABLE into text, the latter
 * driven by a table of fields and bit names.
 */
#include "DialogicObjects.h"

#include <cstddef>
#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/HexValue>
#include <quorvel/OS>
#include <quorvel/TraceScope>

#include "DialogicBuild.h"
#include "DialogicHelperMethods.h"

namespace Quorvel::Dialogic {

namespace {

const Logger& objectsLogger() {
  static const Logger logger("quorvel.pstn.dialogic.objects");
  return logger;
}

struct BitName {
  unsigned bit;
  const char* name;
};

struct FieldNames {
  const char* field;
  std::size_t offset;  // of its 16-bit field, read unaligned
  std::initializer_list<BitName> bits;
};

// Copying an initializer_list copies a pointer to its array and not the entries, so this array
// must live as long as the table below and be set up before it.
const std::initializer_list<BitName> kCodingBits = {
    {0x0001, ",FT_ADPCM"},  {0x0002, ",FT_PCM"},     {0x0004, ",FT_ALAW"},     {0x0008, ",FT_ULAW"},
    {0x0010, ",FT_LINEAR"}, {0x0040, ",FT_ADSI"},    {0x0100, ",FT_DRT6KHZ"}, {0x0200, ",FT_DRT8KHZ"},
    {0x0400, ",FT_DRT11KHZ"}};

// The order here is the print order. A bit without a name, or with a null one, shows in the hex
// value alone.
const FieldNames kFeatureFields[] = {
    {"ft_play=", offsetof(FEATURE_TABLE, ft_play), kCodingBits},
    {"ft_record=", offsetof(FEATURE_TABLE, ft_record), kCodingBits},
    {"ft_tone=", offsetof(FEATURE_TABLE, ft_tone), {{0x0001, ",FT_GTDENABLED"}, {0x0002, ",FT_GTGENABLED"}, {0x0004, ",FT_CADENCE_TONE"}}},
    {"ft_e2p_brd_cfg=", offsetof(FEATURE_TABLE, ft_e2p_brd_cfg), {{0x0020, ",FT_DPD"}, {0x0040, ",FT_SYNTELLECT"}}},
    {"ft_fax=", offsetof(FEATURE_TABLE, ft_fax),
     {{0x0001, ",FT_FAX"}, {0x0002, ",FT_VFX40"}, {0x0004, ",FT_VFX40E"}, {0x0008, ",FT_VFX40E_PLUS"},
      {0x0010, ",FT_FAX_EXT_TBL"}}},
    {"ft_front_end=", offsetof(FEATURE_TABLE, ft_front_end),
     {{0x0001, ",FT_ANALOG"}, {0x0002, ",FT_EARTH_RECALL"}, {0x0004, ",FT_ROUTEABLE"}, {0x0008, ",FT_ISDN"},
      {0x0010, ",FT_CAS"}, {0x0020, ",FT_R2MF"}, {0x0040, kHmp200Build ? ",FT_ANALOG_CID" : nullptr}}},
    {"ft_misc=", offsetof(FEATURE_TABLE, ft_misc), {{0x0001, ",FT_CALLERID"}}},
    {"ft_send=", offsetof(FEATURE_TABLE, ft_send), {}},
    {"ft_receive=", offsetof(FEATURE_TABLE, ft_receive), {}},
};

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// ---- VoiceDeviceH

VoiceDeviceH::VoiceDeviceH(const VoiceDeviceH& other) : m_handle(other.m_handle), m_bOwns(other.m_bOwns) {
  // An owning copy opens the channel again by name, so that each owner closes a handle of its own;
  // with a shared number, the first destructor would close the channel under the other object. The
  // reset has to come first, because open closes an owned handle and this one still belongs to the
  // source. If the open fails, the copy is left empty.
  if (m_bOwns && m_handle.valid()) {
    reset();
    open(other.getDeviceName());
  }
}

VoiceDeviceH& VoiceDeviceH::operator=(const VoiceDeviceH& other) {
  // Without this check, self-assignment would close the handle and then ask it for its name.
  if (this == &other) return *this;
  close();
  if (other.m_bOwns && other.m_handle.valid()) {
    open(other.getDeviceName());
  } else {
    // A borrowed handle is shared by number and is usable while its owner keeps it open.
    m_handle = other.m_handle;
    m_bOwns = other.m_bOwns;
  }
  return *this;
}

VoiceDeviceH::~VoiceDeviceH() {
  if (m_bOwns && m_handle.valid()) close();
}

VoiceDeviceH::operator int() const {
  assertIsValid();
  // After the report an empty handle still converts, to 0, so callers should test validity first
  // and not take 0 for an error signal.
  return m_handle.valid() ? m_handle.getValue() : 0;
}

bool VoiceDeviceH::open(const char* name) {
  TraceScope scope(objectsLogger(), "VoiceDeviceH::open");
  if (m_bOwns && m_handle.valid()) close();
  const int handle = dx_open(name, 0);
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_open(" << orEmpty(name) << ", 0) --> handle=" << handle);
  if (handle == -1) {
    const int error = getDxErrno();
    QUORVEL_ERROR(objectsLogger(),
                  "dx_open failed on " << orEmpty(name) << " : Error " << error << " : " << OS::strerror(error));
    reset();
    return false;
  }
  m_handle = handle;
  m_bOwns = true;
  return true;
}

bool VoiceDeviceH::initFrom(long lineDev) {
  if (m_bOwns && m_handle.valid()) close();
  int handle = 0;
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_GetVoiceH(" << lineDev << ", &iVoiceDeviceH)");
  const int result = gc_GetVoiceH(lineDev, &handle);
  // The line device keeps the voice handle, so ownership stays off and close will just forget the
  // number. Resetting before the result is tested means a failure leaves no old handle behind.
  reset();
  if (result != 0) return false;
  m_handle = handle;
  return true;
}

void VoiceDeviceH::close() {
  if (m_bOwns && m_handle.valid()) {
    const int handle = m_handle.getValue();
    QUORVEL_DEBUG(getVoiceApiLogger(), "dx_close(" << handle << ")");
    // A failed dx_close is logged and the handle dropped all the same, so the destructor does not
    // try again.
    if (dx_close(handle) != 0) QUORVEL_ERROR(objectsLogger(), "dx_close failed on voice device handle " << handle);
  }
  reset();
}

const char* VoiceDeviceH::getDeviceName() const {
  if (!m_handle.valid()) return "???";
  const char* name = ATDV_NAMEP(m_handle.getValue());
  return name != nullptr ? name : "???";
}

VoiceDeviceH VoiceDeviceH::changeOwnership(bool owns) const {
  // Equal ownership means an ordinary copy, which opens the channel again if it owns. Otherwise,
  // gaining ownership opens the channel by name, and giving it up lends the number, so the result
  // must not be used after the owner closes.
  if (owns == m_bOwns) return *this;
  VoiceDeviceH result;
  if (owns) {
    if (m_handle.valid()) result.open(getDeviceName());
  } else {
    result.m_handle = m_handle;
  }
  return result;
}

std::ostream& VoiceDeviceH::formVoiceDeviceName(unsigned board, unsigned channel, std::ostream& os) {
  // Channels run from 1 to 4, so board 3 and channel 2 give dxxxB3C2. Values outside the range
  // write nothing and leave the stream failed until the caller clears it.
  if (board == 0 || channel == 0 || channel > 4) {
    os.setstate(std::ios::failbit);
    return os;
  }
  return os << "dxxxB" << board << "C" << channel;
}

void VoiceDeviceH::reset() {
  m_handle = Fallible<int>();
  m_bOwns = false;
}

void VoiceDeviceH::assertIsValid() const {
  if (!isValid()) Assertion::report("isValid()", objectsLogger(), QUORVEL_FILE, __LINE__);
}

bool operator<(const VoiceDeviceH& a, const VoiceDeviceH& b) {
  // Invalid handles sort before valid ones and are equivalent to each other, which keeps the
  // ordering strict. Validity is tested first because converting an invalid handle to int reports
  // an assertion.
  if (!a.isValid()) return b.isValid();
  if (!b.isValid()) return false;
  return static_cast<int>(a) < static_cast<int>(b);
}

std::ostream& operator<<(std::ostream& os, const VoiceDeviceH& handle) {
  os << handle.getDeviceName() << ":";
  if (handle.isValid()) os << static_cast<int>(handle);
  return os;
}

// ---- FeatureTable

bool FeatureTable::initFrom(int deviceHandle) {
  TraceScope scope(objectsLogger(), "FeatureTable::initFrom");
  QUORVEL_DEBUG(getVoiceApiLogger(), "dx_getfeaturelist(" << deviceHandle << ", *this)");
  if (dx_getfeaturelist(deviceHandle, &m_table) == -1) {
    QUORVEL_ERROR(getVoiceApiLogger(), "Error calling dx_getfeaturelist on media device handle "
                                           << deviceHandle << " : " << orEmpty(ATDV_ERRMSGP(deviceHandle)));
    return false;
  }
  return true;
}

unsigned FeatureTable::hash() const {
  // Takes the low byte of three fields: 0x0F, 0x0F and 0x07 give 0x0F0F0700. Tables that differ
  // elsewhere, such as in bit 0x0100 of ft_play, hash alike, so equal hashes do not prove equal
  // tables.
  return (unsigned{static_cast<uint8_t>(m_table.ft_play)} << 24) |
         (unsigned{static_cast<uint8_t>(m_table.ft_record)} << 16) |
         (unsigned{static_cast<uint8_t>(m_table.ft_tone)} << 8);
}

// ---- GcInfoCopy, GcErrorInfo

GcInfoCopy::GcInfoCopy(const GC_INFO& info)
    : m_info(info),
      m_gcMsg(orEmpty(info.gcMsg)),
      m_ccLibName(orEmpty(info.ccLibName)),
      m_ccMsg(orEmpty(info.ccMsg)),
      m_additionalInfo(orEmpty(info.additionalInfo)) {
  repoint();
}

GcInfoCopy::GcInfoCopy(const GcInfoCopy& other)
    : m_info(other.m_info),
      m_gcMsg(other.m_gcMsg),
      m_ccLibName(other.m_ccLibName),
      m_ccMsg(other.m_ccMsg),
      m_additionalInfo(other.m_additionalInfo) {
  repoint();
}

GcInfoCopy& GcInfoCopy::operator=(const GcInfoCopy& other) {
  if (this == &other) return *this;
  m_info = other.m_info;
  m_gcMsg = other.m_gcMsg;
  m_ccLibName = other.m_ccLibName;
  m_ccMsg = other.m_ccMsg;
  m_additionalInfo = other.m_additionalInfo;
  repoint();
  return *this;
}

// Has to be the last step of each constructor and assignment that calls it: copying m_info brings
// in the source's pointers, and assigning a string can move its text. Afterwards the four pointers
// refer to this object's own strings and none is null.
void GcInfoCopy::repoint() {
  m_info.gcMsg = m_gcMsg.c_str();
  m_info.ccLibName = m_ccLibName.c_str();
  m_info.ccMsg = m_ccMsg.c_str();
  m_info.additionalInfo = m_additionalInfo.c_str();
}

GcErrorInfo::GcErrorInfo() {
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_ErrorInfo(this)");
  GC_INFO info{};
  // Construct this straight after the failing call, since gc_ErrorInfo describes the last error.
  if (gc_ErrorInfo(&info) != 0) {
    QUORVEL_WARN(objectsLogger(), "gc_ErrorInfo failed");
    m_bValid = false;
    return;
  }
  m_info = GcInfoCopy(info);
}

GcErrorInfo::GcErrorInfo(long callReference) : GcErrorInfo() { m_callReference = callReference; }

std::ostream& operator<<(std::ostream& os, const GcErrorInfo& error) {
  os << "GlobalCall Error Info\n";
  if (error.isValid())
    os << error.getInfo();
  else
    os << "GC_INFO is invalid, gc_ErrorInfo probably failed";
  if (error.getCallReference().valid()) {
    int state = 0;
    // Asked at print time, so the state can be later than the error. The error was copied at
    // construction, so this further GlobalCall request does not change it.
    const bool known = gc_GetCallState(error.getCallReference().getValue(), &state) == 0;
    os << "\n Current GC state: " << (known ? getGcStateString(state) : "???");
  }
  return os;
}

std::ostream& ATDVError::write(std::ostream& os) const {
  // Both values are read at the moment of writing, so write before making another call on the
  // device.
  return os << "ATDV_LASTERR(" << m_iHandle << ")=" << ATDV_LASTERR(m_iHandle) << ",ATDV_ERRMSGP(" << m_iHandle
            << ")=" << orEmpty(ATDV_ERRMSGP(m_iHandle));
}

// ---- the API loggers, made on first use and kept to the end of the process

namespace {
// Never deleted, so objects destroyed while the process ends can still log through it.
CachedLLLogger& keptLogger(const char* name) { return *new CachedLLLogger(name); }
}  // namespace

CachedLLLogger& getApiLogger() {
  static CachedLLLogger& logger = keptLogger("quorvel.pstn.dialogic.api");
  return logger;
}
CachedLLLogger& getSRLApiLogger() {
  static CachedLLLogger& logger = keptLogger("quorvel.pstn.dialogic.api.SRL");
  return logger;
}
CachedLLLogger& getGlobalCallLogger() {
  static CachedLLLogger& logger = keptLogger("quorvel.pstn.dialogic.api.GlobalCall");
  return logger;
}
CachedLLLogger& getVoiceApiLogger() {
  static CachedLLLogger& logger = keptLogger("quorvel.pstn.dialogic.api.Voice");
  return logger;
}
CachedLLLogger& getNCMApiLogger() {
  static CachedLLLogger& logger = keptLogger("quorvel.pstn.dialogic.api.NCM");
  return logger;
}
CachedLLLogger& getIPMLApiLogger() {
  static CachedLLLogger& logger = keptLogger("quorvel.pstn.dialogic.api.IPML");
  return logger;
}

}  // namespace Quorvel::Dialogic

std::ostream& operator<<(std::ostream& os, const GC_INFO& info) {
  // std::hex sticks to a stream, so the caller's flags are put back at the end.
  const std::ios::fmtflags flags = os.flags();
  os << "gc_ResultInfo message : \n"
     << "gcValue=0x" << std::hex << info.gcValue << "\n"
     << "gcMsg=" << (info.gcMsg != nullptr ? info.gcMsg : "") << "\n"
     << "ccLibId=" << std::dec << info.ccLibId << "\n"
     << "ccLibName=" << (info.ccLibName != nullptr ? info.ccLibName : "") << "\n"
     << "ccValue=0x" << std::hex << info.ccValue << "\n"
     << "ccMsg=" << (info.ccMsg != nullptr ? info.ccMsg : "") << "\n"
     << "additionalInfo=" << (info.additionalInfo != nullptr ? info.additionalInfo : "");
  os.flags(flags);
  return os;
}

std::ostream& operator<<(std::ostream& os, const FEATURE_TABLE& table) {
  for (const Quorvel::Dialogic::FieldNames& field : Quorvel::Dialogic::kFeatureFields) {
    uint16_t value = 0;
    // Copied as bytes because the field may be unaligned. An ft_fax of 0x0003 prints the field
    // name, the hex value, ",FT_FAX,FT_VFX40" and a space; a field of 0 is left out.
    std::memcpy(&value, reinterpret_cast<const char*>(&table) + field.offset, sizeof value);
    if (value == 0) continue;
    os << field.field << Quorvel::HexValue(static_cast<unsigned short>(value));
    for (const Quorvel::Dialogic::BitName& bit : field.bits)
      if ((value & bit.bit) != 0 && bit.name != nullptr) os << bit.name;
    os << " ";
  }
  return os;
}
