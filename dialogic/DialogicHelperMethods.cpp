/*
 * Turns Dialogic's numeric codes and errors into text for the logs, reads device and alarm
 * settings through the vendor library, and parses call-progress parameters and country tone
 * definitions. The name getters share one table search, and the device queries share one log
 * format, so a new code usually needs only a table row. Functions that call the library return
 * false on failure after logging the cause, apart from getGcInfo, which leaves that to its caller.
 * The two parsers at the end work on text: one fills a DX_CAP line by line, the other picks a
 * single tone out of a whole file and hands it to GTDData.
 */
#include "DialogicHelperMethods.h"

#include <dlgsim/dx.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <variant>
#include <vector>

#include <quorvel/Assertion>
#include <quorvel/BoostRegex>
#include <quorvel/HexValue>
#include <quorvel/OS>
#include <quorvel/TraceScope>

#include "DialogicGTD.h"
#include "DialogicObjects.h"
#include "DialogicUnitLogger.h"

namespace Quorvel {

namespace {

// One row of a code table. The names are string literals, so the pointers that lookups return stay
// valid for the life of the program and must not be freed.
struct Name {
  long value;
  const char* name;
};

// N is deduced from the table, so a table can grow without a separate length to keep in step.
template <std::size_t N>
const char* lookUp(const Name (&table)[N], long value, const char* otherwise) {
  // The search is linear and the first row with the value wins. A duplicate code further down
  // would never be returned.
  for (const Name& entry : table)
    if (entry.value == value) return entry.name;
  // The caller chooses the answer for an unknown code. A null one lets it tell "unknown" from a
  // real name.
  return otherwise;
}

constexpr Name kGcStates[] = {
    {0x0, "GCST_NULL"},         {0x1, "GCST_ACCEPTED"},    {0x2, "GCST_ALERTING"},
    {0x4, "GCST_CONNECTED"},    {0x8, "GCST_OFFERED"},     {0x10, "GCST_DIALING"},
    {0x20, "GCST_IDLE"},        {0x40, "GCST_DISCONNECTED"}, {0x80, "GCST_DIALTONE"},
    {0x100, "GCST_ONHOLDPENDINGTRANSFER"}, {0x200, "GCST_ONHOLD"}, {0x400, "GCST_DETECTED"},
    {0x800, "GCST_PROCEEDING"}, {0x1000, "GCST_SENDMOREINFO"}, {0x2000, "GCST_GETMOREINFO"},
    {0x4000, "GCST_CALLROUTING"}};

// The numbering has a hole at 15, so that state is reported as UNDEFINED just like one above 16.
constexpr Name kChannelStates[] = {{1, "IDLE"},    {2, "PLAY"},     {3, "RECD"},  {4, "DIAL"},    {5, "GTDIG"},
                                   {6, "TONE"},    {7, "STOPD"},    {8, "SENDFAX"}, {9, "RECVFAX"}, {10, "FAXIO"},
                                   {11, "HOOK"},   {12, "WINK"},    {13, "CALL"}, {14, "GETR2MF"}, {16, "BLOCKED"}};

constexpr Name kCstEvents[] = {{1, "DE_RINGS"},   {2, "DE_SILON"},   {3, "DE_SILOF"},    {4, "DE_LCON"},
                               {5, "DE_LCOF"},    {6, "DE_WINK"},    {7, "DE_RNGOFF"},   {8, "DE_DIGITS"},
                               {9, "DE_DIGOFF"},  {13, "DE_LCREV"},  {17, "DE_TONEON"},  {18, "DE_TONEOFF"},
                               {19, "DE_STOPRINGS"}, {20, "DE_VAD"}};

// The table is kept apart from kOtherEvents because an event's number alone does not say which
// library sent it; getGcMetaEvtTypeString picks the table from the event's flags.
constexpr Name kGcEvents[] = {
    {-1, "GCEV_OPEN_UNBLOCKED"}, {2049, "GCEV_TASKFAIL"}, {2050, "GCEV_ANSWERED"}, {2051, "GCEV_CALLPROGRESS"},
    {2052, "GCEV_ACCEPT"}, {2053, "GCEV_DROPCALL"}, {2054, "GCEV_RESETLINEDEV"}, {2055, "GCEV_CALLINFO"},
    {2056, "GCEV_REQANI"}, {2057, "GCEV_SETCHANSTATE"}, {2058, "GCEV_FACILITY_ACK"}, {2059, "GCEV_FACILITY_REJ"},
    {2060, "GCEV_MOREDIGITS"}, {2062, "GCEV_SETBILLING"}, {2063, "GCEV_ATTACH"}, {2064, "GCEV_ATTACH_FAIL"},
    {2065, "GCEV_DETACH"}, {2066, "GCEV_DETACH_FAIL"}, {2067, "GCEV_MEDIA_REQ"}, {2068, "GCEV_STOPMEDIA_REQ"},
    {2069, "GCEV_MEDIA_ACCEPT"}, {2070, "GCEV_MEDIA_REJ"}, {2071, "GCEV_OPENEX"}, {2072, "GCEV_OPENEX_FAIL"},
    {2081, "GCEV_ALERTING"}, {2082, "GCEV_CONNECTED"}, {2083, "GCEV_ERROR"}, {2084, "GCEV_OFFERED"},
    {2086, "GCEV_DISCONNECTED"}, {2087, "GCEV_PROCEEDING"}, {2088, "GCEV_PROGRESSING"}, {2089, "GCEV_USRINFO"},
    {2090, "GCEV_FACILITY"}, {2091, "GCEV_CONGESTION"}, {2094, "GCEV_D_CHAN_STATUS"}, {2096, "GCEV_NOUSRINFOBUF"},
    {2097, "GCEV_NOFACILITYBUF"}, {2098, "GCEV_BLOCKED"}, {2099, "GCEV_UNBLOCKED"}, {2100, "GCEV_ISDNMSG"},
    {2101, "GCEV_NOTIFY"}, {2102, "GCEV_L2FRAME"}, {2103, "GCEV_L2BFFRFULL"}, {2104, "GCEV_L2NOBFFR"},
    {2105, "GCEV_SETUP_ACK"}, {2106, "GCEV_CALLSTATUS"}, {2107, "GCEV_MEDIADETECTED"}, {2112, "GCEV_DIVERTED"},
    {2113, "GCEV_HOLDACK"}, {2114, "GCEV_HOLDCALL"}, {2115, "GCEV_HOLDREJ"}, {2116, "GCEV_RETRIEVEACK"},
    {2117, "GCEV_RETRIEVECALL"}, {2118, "GCEV_RETRIEVEREJ"}, {2119, "GCEV_NSI"}, {2120, "GCEV_TRANSFERACK"},
    {2121, "GCEV_TRANSFERREJ"}, {2122, "GCEV_TRANSIT"}, {2123, "GCEV_RESTARTFAIL"}, {2128, "GCEV_ACKCALL"},
    {2129, "GCEV_SETUPTRANSFER"}, {2130, "GCEV_COMPLETETRANSFER"}, {2131, "GCEV_SWAPHOLD"},
    {2132, "GCEV_BLINDTRANSFER"}, {2133, "GCEV_LISTEN"}, {2134, "GCEV_UNLISTEN"}, {2135, "GCEV_DETECTED"},
    {2136, "GCEV_FATALERROR"}, {2137, "GCEV_RELEASECALL"}, {2138, "GCEV_RELEASECALL_FAIL"}, {2144, "GCEV_DIALTONE"},
    {2145, "GCEV_DIALING"}, {2146, "GCEV_ALARM"}, {2147, "GCEV_MOREINFO"}, {2149, "GCEV_SENDMOREINFO"},
    {2150, "GCEV_CALLPROC"}, {2151, "GCEV_NODYNMEM"}, {2152, "GCEV_EXTENSION"}, {2153, "GCEV_EXTENSIONCMPLT"},
    {2154, "GCEV_GETCONFIGDATA"}, {2155, "GCEV_GETCONFIGDATA_FAIL"}, {2156, "GCEV_SETCONFIGDATA"},
    {2157, "GCEV_SETCONFIGDATA_FAIL"}, {2158, "GCEV_SERVICEREQ"}, {2160, "GCEV_SERVICERESP"},
    {2161, "GCEV_SERVICERESPCMPLT"}, {2303, "GCEV_FACILITYREQ"}};
// The build stops when the number of rows changes, so a row lost in an edit is noticed. Change the
// count together with the table.
static_assert(std::size(kGcEvents) == 87);

constexpr Name kOtherEvents[] = {
    {129, "TDX_PLAY"},    {130, "TDX_RECORD"},   {131, "TDX_GETDIG"}, {132, "TDX_DIAL"},    {133, "TDX_CALLP"},
    {134, "TDX_CST"},     {135, "TDX_SETHOOK"},  {136, "TDX_WINK"},   {137, "TDX_ERROR"},   {138, "TDX_PLAYTONE"},
    {139, "TDX_GETR2MF"}, {140, "TDX_BARGEIN"},  {141, "TDX_NOSTOP"}, {144, "TDX_TXDATA"},  {145, "TDX_RXDATA"},
    {224, "TEC_STREAM"},  {225, "TEC_VAD"},      {238, "DX_ATOMIC_ERR"}};
static_assert(std::size(kOtherEvents) == 18);

// " ctinfo: ct_prodid = 0x... ct_busencoding = 0x.."
struct CtInfoText {
  // Only a reference is kept, so use the wrapper within the statement that creates it, while the
  // ct_devinfo is still alive.
  const ct_devinfo& info;
};

// Call it only after a successful query, since it prints the fields without knowing whether they
// were filled.
std::ostream& operator<<(std::ostream& os, const CtInfoText& text) {
  const ct_devinfo& info = text.info;
  return os << " ctinfo:" << " ct_prodid = " << HexValue(static_cast<unsigned int>(info.ct_prodid))
            << " ct_devfamily = " << HexValue(static_cast<unsigned char>(info.ct_devfamily))
            << " ct_devmode = " << HexValue(static_cast<unsigned char>(info.ct_devmode))
            << " ct_nettype = " << HexValue(static_cast<unsigned char>(info.ct_nettype))
            << " ct_busmode = " << HexValue(static_cast<unsigned char>(info.ct_busmode))
            << " ct_busencoding = " << HexValue(static_cast<unsigned char>(info.ct_busencoding));
}

// A null message becomes an empty string because streaming a null character pointer is undefined.
const char* errorMessage(int handle) {
  const char* text = ATDV_ERRMSGP(handle);
  return text != nullptr ? text : "";
}

// dx_getctinfo or dt_getctinfo; `what` names the device in the error line.
bool deviceCtInfo(int (*query)(int, CT_DEVINFO*), const char* function, const char* what, const char* prefix,
                  int handle, ct_devinfo& out) {
  // These calls report failure as -1. The message is then taken from the same handle, and nothing
  // is printed from `out`, whose content counts only when the result is true.
  if (query(handle, &out) == -1) {
    QUORVEL_ERROR(Dialogic::helpersLogger(),
                  "Error calling " << function << " on " << what << " handle " << handle << " : " << errorMessage(handle));
    return false;
  }
  QUORVEL_DEBUG(Dialogic::helpersLogger(), prefix << handle << CtInfoText{out});
  return true;
}

}  // namespace

namespace Dialogic {

// The logger is built on first use, so code that runs during static initialisation elsewhere can
// log through it whatever the order of initialisation.
const Logger& helpersLogger() {
  static const Logger logger("quorvel.pstn.dialogic.helpers");
  return logger;
}

// Made when the library is loaded.
[[maybe_unused]] const Logger& g_helpersLoggerAtLoad = helpersLogger();

const char* getGcStateString(int state) { return lookUp(kGcStates, state, "???"); }

const char* getDxCSTEventString(unsigned short code) { return lookUp(kCstEvents, code, "???"); }

// Bit 0 of the flags selects the table: 2050 with the bit set gives GCEV_ANSWERED, and 129 without
// it gives TDX_PLAY. The same 129 with the bit set is unknown, since the other table is not tried.
const char* getGcMetaEvtTypeString(long evttype, unsigned long flags) {
  const char* name = (flags & 1) != 0 ? lookUp(kGcEvents, evttype, nullptr) : lookUp(kOtherEvents, evttype, nullptr);
  if (name != nullptr) return name;
  QUORVEL_WARN(helpersLogger(), "getGcMetaEvtTypeString() : unknown evttype=0x" << std::hex << evttype);
  return "???";
}

}  // namespace Dialogic

// The fallback is never null, which matters because a std::string cannot be built from a null
// pointer.
std::string getMediaDeviceStateAsString(long state) { return lookUp(kChannelStates, state, "UNDEFINED"); }

// Delegates with a default Fallible, so both forms produce their text in one place.
std::string getLastGlobalCallError() { return getLastGlobalCallError(Fallible<long>()); }

// Ask for the text straight after the failed call, before another Global Call function can replace
// the last error. A valid call reference is passed on to GcErrorInfo; otherwise the error is
// fetched without one.
std::string getLastGlobalCallError(Fallible<long> callReference) {
  std::ostringstream text;
  if (callReference.valid())
    text << Dialogic::GcErrorInfo(callReference.getValue());
  else
    text << Dialogic::GcErrorInfo();
  return text.str();
}

// A failed open gives no usable handle that could be asked for its own error, so call this before
// another operation changes the stored value.
int getDxErrno() {
  // The voice library keeps a failed open's error on the SRL pseudo-device.
  return static_cast<int>(ATDV_LASTERR(SRL_DEVICE));
}

// The cast is needed because gc_ResultInfo takes a non-const pointer. Use `out` only when the
// result is true.
bool getGcInfo(const METAEVENT& event, GC_INFO& out) {
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_ResultInfo");
  return gc_ResultInfo(const_cast<METAEVENT*>(&event), &out) == 0;
}

bool getDialogicConfigDir(std::string& out) {
  static constexpr const char* kKey = "SOFTWARE\\Dialogic\\Configuration";
  static constexpr const char* kValue = "DLCFGPATH";
  if (OS::QueryHKeyLocalMachineStringRegValue(kKey, kValue, out)) {
    // The separator is added here, so callers can append a file name directly. On failure no slash
    // is added.
    out += "/";
    return true;
  }
  QUORVEL_ERROR(Dialogic::helpersLogger(), "Cannot find registry entry for Dialogic "
                                               << "config directory. Key name: " << kKey << " Value Name: " << kValue);
  return false;
}

bool getDialogicMediaDeviceCTInfo(int voiceDeviceHandle, ct_devinfo& out) {
  TraceScope scope(Dialogic::helpersLogger(), "getDialogicMediaDeviceCTInfo");
  return deviceCtInfo(dx_getctinfo, "dx_getctinfo", "media device", "Media Device handle ", voiceDeviceHandle, out);
}

bool getDialogicNetworkDeviceCTInfo(int networkDeviceHandle, ct_devinfo& out) {
  return deviceCtInfo(dt_getctinfo, "dt_getctinfo", "network device", "Network Device handle ", networkDeviceHandle,
                      out);
}

// Works down a chain: the line device itself, then its voice device, then its network device. Only
// EGC_UNSUPPORTED moves on to the next step; a different error ends the search with false. A line
// without voice support, for example, fails the first two steps as unsupported and is answered by
// dt_getctinfo.
bool getDialogicLineDevCTInfo(long lineDevice, ct_devinfo& out) {
  const Logger& logger = Dialogic::helpersLogger();
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_GetCTInfo(" << lineDevice << ", &out_ctInfo)");
  if (gc_GetCTInfo(lineDevice, &out) != 0) {
    // The error value must be read before the next Global Call function runs. That is also why the
    // debug lines stand ahead of the calls and not between a call and this test.
    if (Dialogic::GcErrorInfo().getValue() != EGC_UNSUPPORTED) {
      QUORVEL_ERROR(logger, "Error calling gc_GetCTInfo on line dev " << lineDevice << " : " << getLastGlobalCallError());
      return false;
    }
    int voice = 0;
    QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_GetVoiceH(" << lineDevice << ", &iVoiceDeviceHandle)");
    if (gc_GetVoiceH(lineDevice, &voice) == 0) {
      // Once a voice handle exists, its answer is final: a failure here returns false and does not
      // fall back to the network device.
      if (dx_getctinfo(voice, &out) == -1) {
        QUORVEL_ERROR(logger, "Error calling dx_getctinfo on voice device handle " << voice << " : "
                                                                                 << errorMessage(voice));
        return false;
      }
    } else {
      if (Dialogic::GcErrorInfo().getValue() != EGC_UNSUPPORTED) {
        QUORVEL_ERROR(logger,
                      "Error calling gc_GetVoiceH on line dev " << lineDevice << " : " << getLastGlobalCallError());
        return false;
      }
      // Reached only when both the line query and the voice handle are unsupported. This is the
      // last resort, so even an unsupported result counts as an error from here on.
      int network = 0;
      QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_GetNetworkH(" << lineDevice << ", &iiNetworkDeviceHandle)");
      if (gc_GetNetworkH(lineDevice, &network) != 0) {
        QUORVEL_ERROR(logger,
                      "Error calling gc_GetNetworkH on line dev " << lineDevice << " : " << getLastGlobalCallError());
        return false;
      }
      if (dt_getctinfo(network, &out) == -1) {
        QUORVEL_ERROR(logger, "Error calling dt_getctinfo on network device handle " << network << " : "
                                                                                     << errorMessage(network));
        return false;
      }
    }
  }
  // All three successful routes meet here, so the log shows the result but not which device
  // supplied it.
  QUORVEL_DEBUG(logger, "Line dev " << lineDevice << CtInfoText{out});
  return true;
}

// The setting covers the whole alarm source, whereas setAlarmBlockingMode changes one alarm number
// within it.
bool setAlarmFlowAsFirstAndLastBlocking(unsigned long alarmSourceId) {
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(),
                "gc_SetAlarmFlow(" << alarmSourceId << ", ALARM_FLOW_FIRST_AND_LAST)");
  if (gc_SetAlarmFlow(alarmSourceId, ALARM_FLOW_FIRST_AND_LAST) == 0) return true;
  QUORVEL_ERROR(Dialogic::helpersLogger(), "Error calling gc_SetAlarmFlow() for ALARM_SOURCE_ID "
                                               << alarmSourceId << " " << getLastGlobalCallError());
  return false;
}

bool setAlarmBlockingMode(long alarmNumber, unsigned long alarmSourceId, bool blocking) {
  TraceScope scope(Dialogic::helpersLogger(), "DialogicHelperMethods::setAlarmBlockingMode");
  // The list starts zeroed, and n_alarms limits the call to the first entry, so the other alarms
  // of the source are not part of the request.
  ALARM_LIST list{};
  list.n_alarms = 1;
  list.alarm_fields[0].alarm_number = alarmNumber;
  // The value goes into the integer member of alarm_data, and ALARM_FIELD_INTVALUE in the call
  // below must agree with that choice.
  list.alarm_fields[0].alarm_data.intvalue = blocking ? 1 : 0;
  QUORVEL_DEBUG(Dialogic::getGlobalCallLogger(), "gc_SetAlarmConfiguration(0, " << alarmSourceId
                                                     << ", &alarmList, ALARM_FIELD_INTVALUE)");
  if (gc_SetAlarmConfiguration(0, alarmSourceId, &list, ALARM_FIELD_INTVALUE) == 0) return true;
  QUORVEL_ERROR(Dialogic::helpersLogger(), "Error calling gc_SetAlarmConfiguration() for alarm number "
                                               << alarmNumber << " ALARM_SOURCE_ID " << alarmSourceId << " "
                                               << getLastGlobalCallError());
  return false;
}

// ---- call-progress parameter and country tone files

namespace {

// The 8-bit fields are read as 16-bit numbers and keep the low byte.
using CapField = std::variant<uint16_t DX_CAP::*, int16_t DX_CAP::*, uint8_t DX_CAP::*>;

// Ties a parameter's spelling in the file to a member of DX_CAP. The member's own type selects the
// variant alternative, and with it the range storeCapValue accepts.
struct CapName {
  const char* name;
  CapField field;
};

// To support another parameter, add a row; no parsing code changes as long as the member has one
// of the three types in CapField. Names are compared exactly, including case.
const CapName kCapNames[] = {
    {"ca_stdely", &DX_CAP::ca_stdely},         {"ca_cnosig", &DX_CAP::ca_cnosig},
    {"ca_lcdly", &DX_CAP::ca_lcdly},           {"ca_lcdly1", &DX_CAP::ca_lcdly1},
    {"ca_hedge", &DX_CAP::ca_hedge},           {"ca_cnosil", &DX_CAP::ca_cnosil},
    {"ca_logltch", &DX_CAP::ca_logltch},       {"ca_intflg", &DX_CAP::ca_intflg},
    {"ca_maxansr", &DX_CAP::ca_maxansr},       {"ca_ansrdgl", &DX_CAP::ca_ansrdgl},
    {"ca_lowerfrq", &DX_CAP::ca_lowerfrq},     {"ca_upperfrq", &DX_CAP::ca_upperfrq},
    {"ca_timefrq", &DX_CAP::ca_timefrq},       {"ca_mxtimefrq", &DX_CAP::ca_mxtimefrq},
    {"ca_lower2frq", &DX_CAP::ca_lower2frq},   {"ca_upper2frq", &DX_CAP::ca_upper2frq},
    {"ca_time2frq", &DX_CAP::ca_time2frq},     {"ca_mxtime2frq", &DX_CAP::ca_mxtime2frq},
    {"ca_lower3frq", &DX_CAP::ca_lower3frq},   {"ca_upper3frq", &DX_CAP::ca_upper3frq},
    {"ca_time3frq", &DX_CAP::ca_time3frq},     {"ca_mxtime3frq", &DX_CAP::ca_mxtime3frq},
    {"ca_dtn_pres", &DX_CAP::ca_dtn_pres},     {"ca_dtn_npres", &DX_CAP::ca_dtn_npres},
    {"ca_dtn_deboff", &DX_CAP::ca_dtn_deboff}, {"ca_pamd_failtime", &DX_CAP::ca_pamd_failtime},
    {"ca_pamd_minring", &DX_CAP::ca_pamd_minring}, {"ca_pamd_spdval", &DX_CAP::ca_pamd_spdval},
    {"ca_pamd_qtemp", &DX_CAP::ca_pamd_qtemp}, {"ca_noanswer", &DX_CAP::ca_noanswer},
    {"ca_maxintering", &DX_CAP::ca_maxintering}};

// The whole word as a number of that type.
template <class T>
bool readWhole(const std::string& word, T& value) {
  // from_chars stops at the first character it cannot use, so the end has to be checked too: "12x"
  // and "0x10" are refused, as are an empty word and a leading plus. A minus sign is accepted only
  // for signed types, and 70000 is out of range for 16 bits.
  const char* end = word.data() + word.size();
  const std::from_chars_result result = std::from_chars(word.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// The stored value, in decimal.
bool storeCapValue(DX_CAP& cap, const CapField& field, const std::string& word, long& stored) {
  // Signed members are handled first because only they may take a negative number; "-1" for the
  // other two kinds fails in the unsigned read below.
  if (const auto* member = std::get_if<int16_t DX_CAP::*>(&field)) {
    int16_t value = 0;
    if (!readWhole(word, value)) return false;
    stored = cap.*(*member) = value;
    return true;
  }
  uint16_t value = 0;
  if (!readWhole(word, value)) return false;
  // For a byte member, 300 (0x12C) is stored as 0x2C, which is 44, while 65536 is already refused
  // by the 16-bit read. `stored` receives the value after narrowing, so the trace shows what the
  // structure really holds.
  if (const auto* member = std::get_if<uint16_t DX_CAP::*>(&field))
    stored = cap.*(*member) = value;
  else
    stored = cap.*std::get<uint8_t DX_CAP::*>(field) = static_cast<uint8_t>(value & 0xFF);
  return true;
}

// Splitting at white space also drops a carriage return, so files with Windows line ends parse the
// same way. A blank line gives an empty vector.
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The whole group as a 32-bit number of the field's kind.
template <class T>
bool readGroup(const boost::ssub_match& group, T& field) {
  // The pattern lets odd groups such as "5-3" through where a minus is allowed; the whole-word
  // rule refuses them here.
  return readWhole(group.str(), field);
}

}  // namespace

// Each line holds a name and a value. An unknown name is only warned about, but a malformed line
// or value stops the reading and sets failbit. Values from earlier lines are then already in
// `cap`, so check the stream before using it.
std::istream& readDXCAP(std::istream& in, DX_CAP& cap) {
  const Logger& logger = Dialogic::helpersLogger();
  TraceScope scope(logger, "readDXCAP");
  // Clearing comes first, so parameters the file leaves out keep the library's cleared values and
  // nothing survives from an earlier use of the structure.
  dx_clrcap(&cap);
  std::string line;
  // The counter also advances over blank, comment and unknown lines, so the number in an error
  // message matches the line in the file.
  for (unsigned lineNumber = 1; std::getline(in, line); ++lineNumber) {
    const std::vector<std::string> words = wordsOf(line);
    // The test for an empty line must come first, because front() on an empty vector is undefined.
    // A '#' starts a comment only at the first word.
    if (words.empty() || words.front()[0] == '#') continue;
    // A remark after the value makes more than two words and is therefore an error, not a comment.
    if (words.size() != 2) {
      QUORVEL_ERROR(logger, "Error parsing .dxp file: error at line " << lineNumber << ". Failed to parse : " << line);
      in.setstate(std::ios::failbit);
      return in;
    }
    const CapName* known = nullptr;
    for (const CapName& entry : kCapNames)
      if (words[0] == entry.name) known = &entry;
    // The value of an unknown parameter is not examined, so a file with extra parameters still
    // loads.
    if (known == nullptr) {
      QUORVEL_WARN(logger, "Unexpected param found in DX parameter (.dxp) file: " << words[0]);
      continue;
    }
    long stored = 0;
    // If a parameter appears twice, the later line overwrites the earlier one.
    if (!storeCapValue(cap, known->field, words[1], stored)) {
      QUORVEL_ERROR(logger, "Error parsing .dxp file: error at line " << lineNumber << ". Invalid value : " << line);
      in.setstate(std::ios::failbit);
      return in;
    }
    QUORVEL_TRACE(logger, "DX_CAP: " << known->name << " is " << stored);
  }
  // The last, empty read failed: that is the end, not an error.
  if (in.eof()) in.clear(std::ios::eofbit);
  // With the normal end cleared above, what still fails here is a stream that stopped for another
  // reason, such as a file that was never opened.
  if (in.fail()) QUORVEL_ERROR(logger, "Could not read DX_CAP from input stream");
  return in;
}

// Looks for the line that defines `toneName` and adds that tone to the device under the caller's
// `toneId`. The first definition found decides: if its numbers are invalid, later ones are not
// tried.
bool buildToneFromCDP(int voiceDevice, int toneId, const std::string& toneName, const std::string& cdpText) {
  const Logger& logger = Dialogic::helpersLogger();
  TraceScope scope(logger, "DialogicHelperMethods::buildToneFromCDP");
  // The twelve groups follow the order in which the fields are filled below, with no spaces around
  // the commas. In "= 480,40,620,40,0,0,25,5,25,5,1,4" the first frequency is 480 with deviation
  // 40, the on time is 25, the leading edge 1 and the repeat count 4.
  const std::string pattern = "All TONE_t " + toneName +
                              " = ([0-9]+),([0-9]+),([0-9]+),([0-9]+),([-0-9]+),([-0-9]+),([0-9]+),([-0-9]+),"
                              "([0-9]+),([0-9]+),([01]),([0-9]+)";
  BoostRegex expression;
  // The name becomes part of the expression, so one with an unbalanced bracket makes the
  // compilation throw; that ends in false instead of reaching the caller.
  try {
    expression.assign(pattern, boost::regex::icase);
  } catch (const boost::regex_error& error) {
    QUORVEL_ERROR(logger, "DialogicHelperMethods::buildToneFromCDP"
                              << " : failed to compile regex (" << pattern << ") : " << error.what());
    return false;
  }
  boost::smatch match;
  // Stays false if the search throws, so that case ends in the same error as a missing definition.
  bool found = false;
  try {
    found = BoostRegex::regex_search(cdpText, match, expression);
  } catch (const std::runtime_error&) {
    // A pattern too costly for the text: no definition found.
  }
  // Thirteen is the whole match plus twelve groups. A group within the name itself would raise the
  // count and shift every number into the wrong field.
  if (found && match.size() != 13) {
    Assertion::report("cMatch.size() == 13", logger, QUORVEL_FILE, __LINE__);
    return false;
  }
  // Only the id and the twelve numbers are filled in; the name and tone type keep their defaults.
  Dialogic::GTDData tone;
  tone.m_uiToneId = static_cast<uint32_t>(toneId);
  // A number too large for its field makes the definition invalid.
  const bool valid = found && readGroup(match[1], tone.m_uiFreq1) && readGroup(match[2], tone.m_uiFreq1Dev) &&
                     readGroup(match[3], tone.m_uiFreq2) && readGroup(match[4], tone.m_uiFreq2Dev) &&
                     readGroup(match[5], tone.m_iExtra1) && readGroup(match[6], tone.m_iExtra2) &&
                     readGroup(match[7], tone.m_uiOnTime) && readGroup(match[8], tone.m_iOnTimeDev) &&
                     readGroup(match[9], tone.m_uiOffTime) && readGroup(match[10], tone.m_uiOffTimeDev) &&
                     readGroup(match[11], tone.m_uiLeadingEdge) && readGroup(match[12], tone.m_uiRepCount);
  // `found` is tested first in the chain above, so the groups are read only after a successful
  // search. The same message covers a missing tone and a number that does not fit.
  if (!valid) {
    QUORVEL_ERROR(logger, "(buildToneFromCDP) " << toneName << " with valid definition could not be found in .cdp file.");
    return false;
  }
  // Detection is still off for the added tone, so it must be enabled separately before it is
  // reported.
  return tone.addTone(voiceDevice);
}

}  // namespace Quorvel
