#include "DialogicGCMakeCallBlk.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <quorvel/Assertion>
#include <quorvel/Logger>
#include <quorvel/ParameterTrie>
#include <quorvel/TraceScope>

#include "DialogicDefines.h"

namespace Quorvel {

namespace {

const Logger& makeCallBlkLogger() {
  static const Logger logger("quorvel.pstn.dialogic.GCMakeCallBlk");
  return logger;
}

// The ISDN sets of the basic call model; the 6.0 board software's headers do
// not name them, its boards take them all the same.
constexpr unsigned short kIsdnBearerChannelSet = 16913;  // GCIS_SET_BEARERCHNL
constexpr unsigned short kIsdnTransferModeParm = 1;      // GCIS_PARM_TRANSFERMODE
constexpr unsigned short kIsdnTransferRateParm = 2;      // GCIS_PARM_TRANSFERRATE
constexpr unsigned short kIsdnFacilitySet = 16962;       // GCIS_SET_FACILITY
constexpr unsigned short kIsdnFacilityCodingParm = 1;    // GCIS_PARM_FACILITY_CODINGVALUE
constexpr unsigned short kIsdnFacilityFeatureParm = 2;   // GCIS_PARM_FACILITY_FEATURESERVICE

// One byte short of the field: the text's NUL.
constexpr std::size_t kMaxAddressText = GC_ADDRSIZE - 1;

void assertBlock(const GCLIB_MAKECALL_BLK* block, int line) {
  Assertion(block != nullptr, "gclib_makecallp != 0", makeCallBlkLogger(), QUORVEL_FILE, line);
}

void fillDefaults(GCLIB_MAKECALL_BLK& block) {
  std::memset(&block, GCMKCALLBLK_DEFAULT, sizeof block);
  block.ext_datap = nullptr;
}

// The value of a board constant name; none for any other text.
std::optional<long> constantValue(const char* name) {
  ParameterValue value;
  DialogicDefines::getInstance().getParameter(name, value);
  if (value.getType() != ParameterValue::INT_TYPE) return std::nullopt;
  return static_cast<int>(value);
}

bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The whole text is a decimal integer of int's range, blanks before it allowed.
bool readDecimal(const char* text, long& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = value;
  return true;
}

// The one-byte fields a constant name sets, with the values they accept.
struct ConstantField {
  const char* name;
  unsigned char GCLIB_ADDRESS_BLK::*member;
  long min;
  long max;
};
constexpr ConstantField kConstantFields[] = {
    {"address_type", &GCLIB_ADDRESS_BLK::address_type, GCADDRTYPE_TRANSPARENT, GCADDRTYPE_EMAIL},
    {"address_plan", &GCLIB_ADDRESS_BLK::address_plan, GCADDRPLAN_UNKNOWN, GCADDRPLAN_PRIVATE},
    {"sub_address_type", &GCLIB_ADDRESS_BLK::sub_address_type, GCSUBADDR_UNKNOWN, GCSUBADDR_IA5},
};

struct TextField {
  const char* name;
  char (GCLIB_ADDRESS_BLK::*member)[GC_ADDRSIZE];
};
constexpr TextField kTextFields[] = {
    {"address", &GCLIB_ADDRESS_BLK::address},
    {"sub_address", &GCLIB_ADDRESS_BLK::sub_address},
};

bool setConstant(unsigned char& target, long value, long min, long max, const char* section, const char* field) {
  if (value < min || value > max) {
    QUORVEL_ERROR(makeCallBlkLogger(), "Dialogic makecall parameter out-of-bound (" << value << ")");
    return false;
  }
  target = static_cast<unsigned char>(value);
  QUORVEL_DEBUG(makeCallBlkLogger(), "Setting gclib_makecallp." << section << "." << field << "=" << value);
  return true;
}

// A constant name of 0 to 255, or a decimal number of 0 to 255.
bool setSubAddressPlan(GCLIB_ADDRESS_BLK& address, const char* side, const char* section, const char* field,
                       const char* value, const std::optional<long>& constant) {
  if (constant) return setConstant(address.sub_address_plan, *constant, 0, UCHAR_MAX, section, field);
  const std::size_t length = std::strlen(value);
  if (length == 0 || length > 3 || std::strspn(value, "0123456789") != length || std::atoi(value) > UCHAR_MAX) {
    QUORVEL_ERROR(makeCallBlkLogger(),
                  "Dialogic makecall parameter " << side << ".sub_address_plan invalid (" << value << ")");
    return false;
  }
  address.sub_address_plan = static_cast<unsigned char>(std::atoi(value));
  QUORVEL_DEBUG(makeCallBlkLogger(), "Setting gclib_makecallp."
                                         << side << ".sub_address_plan=" << static_cast<int>(address.sub_address_plan));
  return true;
}

bool setAddressField(GCLIB_ADDRESS_BLK& address, const char* side, const char* section, const char* field,
                     const char* value) {
  const std::optional<long> constant = constantValue(value);
  for (const ConstantField& candidate : kConstantFields)
    if (same(field, candidate.name))
      return constant &&
             setConstant(address.*candidate.member, *constant, candidate.min, candidate.max, section, field);
  if (same(field, "sub_address_plan")) return setSubAddressPlan(address, side, section, field, value, constant);
  for (const TextField& candidate : kTextFields) {
    if (!same(field, candidate.name)) continue;
    if (constant) return false;
    // A number cut short would reach someone else.
    const std::size_t length = std::strlen(value);
    if (length > kMaxAddressText) {
      QUORVEL_ERROR(makeCallBlkLogger(), "Dialogic makecall parameter "
                                             << side << "." << candidate.name << " too long (" << length
                                             << " characters, at most " << kMaxAddressText << ")");
      return false;
    }
    std::memcpy(address.*candidate.member, value, length + 1);
    QUORVEL_DEBUG(makeCallBlkLogger(), "Setting gclib_makecallp." << section << "." << field << "=" << value);
    return true;
  }
  return false;
}

}  // namespace

DialogicGCMakeCallBlk::DialogicGCMakeCallBlk() : m_makeCallBlk{nullptr, nullptr}, m_pParmblk(nullptr) {
  TraceScope scope(makeCallBlkLogger(), "DialogicGCMakeCallBlk ctor");
  m_makeCallBlk.gclib = static_cast<GCLIB_MAKECALL_BLK*>(std::malloc(sizeof(GCLIB_MAKECALL_BLK)));
  Assertion(m_makeCallBlk.gclib != nullptr, "m_makeCallBlk.gclib != 0", makeCallBlkLogger(), QUORVEL_FILE, __LINE__);
  if (m_makeCallBlk.gclib != nullptr) fillDefaults(*m_makeCallBlk.gclib);
}

DialogicGCMakeCallBlk::~DialogicGCMakeCallBlk() {
  TraceScope scope(makeCallBlkLogger(), "DialogicGCMakeCallBlk dtor");
  if (m_pParmblk != nullptr) gc_util_delete_parm_blk(m_pParmblk);
  std::free(m_makeCallBlk.gclib);
  std::free(m_makeCallBlk.cclib);
}

void DialogicGCMakeCallBlk::reset() {
  TraceScope scope(makeCallBlkLogger(), "DialogicGCMakeCallBlk::reset");
  if (m_pParmblk != nullptr) {
    gc_util_delete_parm_blk(m_pParmblk);
    m_pParmblk = nullptr;
  }
  Assertion(m_makeCallBlk.gclib != nullptr, "m_makeCallBlk.gclib != 0", makeCallBlkLogger(), QUORVEL_FILE, __LINE__);
  // A field one call's parameters set must not reach the next call.
  if (m_makeCallBlk.gclib != nullptr) fillDefaults(*m_makeCallBlk.gclib);
  std::free(m_makeCallBlk.cclib);
  m_makeCallBlk.cclib = nullptr;
}

int DialogicGCMakeCallBlk::setIntParm(unsigned short setId, unsigned short parmId, int value) {
  TraceScope scope(makeCallBlkLogger(), "DialogicGCMakeCallBlk::setIntParm");
  const int result =
      gc_util_insert_parm_val(&m_pParmblk, setId, parmId, sizeof(int), static_cast<unsigned long>(value));
  Assertion(m_pParmblk != nullptr, "m_pParmblk != 0", makeCallBlkLogger(), QUORVEL_FILE, __LINE__);
  Assertion(m_makeCallBlk.gclib != nullptr, "m_makeCallBlk.gclib != 0", makeCallBlkLogger(), QUORVEL_FILE, __LINE__);
  if (m_makeCallBlk.gclib != nullptr) m_makeCallBlk.gclib->ext_datap = m_pParmblk;
  return result;
}

void DialogicGCMakeCallBlk::configureISDNALaGCBasicCallModel(Media::Format::Type encoding) {
  TraceScope scope(makeCallBlkLogger(), "DialogicGCMakeCallBlk::configureISDNALaGCBasicCallModel");
  setIntParm(kIsdnBearerChannelSet, kIsdnTransferModeParm, ISDN_ITM_CIRCUIT);
  setIntParm(kIsdnBearerChannelSet, kIsdnTransferRateParm, BEAR_RATE_64KBPS);
  setIntParm(GCSET_CHAN_CAPABILITY, GCPARM_TYPE, GCCAPTYPE_3KHZ_AUDIO);
  if (encoding == Media::Format::pcmu) {
    setIntParm(GCSET_CHAN_CAPABILITY, GCPARM_CAPABILITY, GCCAP_AUDIO_g711Ulaw64k);
  } else if (encoding == Media::Format::pcma) {
    setIntParm(GCSET_CHAN_CAPABILITY, GCPARM_CAPABILITY, GCCAP_AUDIO_g711Alaw64k);
  } else {
    QUORVEL_WARN(makeCallBlkLogger(), "Configuring ISDN MakeCallBlk. unexpected input media encoding : "
                                          << static_cast<int>(encoding) << ". Ignoring. Outbound PSTN call may fail");
  }
  setIntParm(GCSET_CHAN_CAPABILITY, GCPARM_RATE, GCCAPRATE_DEFAULT);
  setIntParm(kIsdnFacilitySet, kIsdnFacilityCodingParm, ISDN_CPN);
  setIntParm(kIsdnFacilitySet, kIsdnFacilityFeatureParm, ISDN_SERVICE);
}

void DialogicGCMakeCallBlk::fillGCLIB_MAKECALL_BLK_ISDNALaGCBasicCallModel() {
  TraceScope scope(makeCallBlkLogger(), "DialogicGCMakeCallBlk::fillGCLIB_MAKECALL_BLK_ISDNALaGCBasicCallModel");
  GCLIB_MAKECALL_BLK* block = m_makeCallBlk.gclib;
  assertBlock(block, __LINE__);
  if (block == nullptr) return;
  for (GCLIB_ADDRESS_BLK* address : {&block->destination, &block->origination}) {
    address->address_type = GCADDRTYPE_NAT;
    address->address_plan = GCADDRPLAN_ISDN;
    std::strcpy(address->sub_address, "000");
    address->sub_address_type = GCSUBADDR_OSI;
    address->sub_address_plan = 0;
  }
  std::strcpy(block->origination.address, "0000000");
  block->call_info.address_info = GCADDRINFO_ENBLOC;
}

bool DialogicGCMakeCallBlk::initFrom(const ParameterTrie& legParameters, bool& usingDefaults) {
  const Logger& logger = makeCallBlkLogger();
  TraceScope scope(logger, "DialogicGCMakeCallBlk::initFrom");
  assertBlock(m_makeCallBlk.gclib, __LINE__);
  usingDefaults = true;
  const ParameterTrie::TrieType* dialogic = legParameters.fastFind("pstn.out.dialogic");
  if (dialogic == nullptr) return true;
  QUORVEL_TRACE(logger, "PSTN subtrie found");
  for (auto first = dialogic->edge_begin(); first != dialogic->edge_end(); ++first) {
    const std::string& section = first.key();
    QUORVEL_TRACE(logger, "Depth 1, dialogic Key : " << section << " Value: " << first.child()->data());
    const ParameterTrie::TrieType& fields = *first.child();
    for (auto second = fields.edge_begin(); second != fields.edge_end(); ++second) {
      const std::string& field = second.key();
      const ParameterValue& value = second.child()->data();
      QUORVEL_TRACE(logger, "Depth 2, Dialogic Key2 : " << field << " Value2: " << value);
      if (value.getType() != ParameterValue::STRING_TYPE) continue;
      const char* text = value;
      QUORVEL_DEBUG(logger, "Trying to set dialogic makecall parameter " << section << ", " << field << ", " << text);
      if (!setMakeCallBlkBasicParameter(section.c_str(), field.c_str(), text) &&
          !setMakeCallBlkExtendedParameter(section.c_str(), field.c_str(), text)) {
        QUORVEL_ERROR(logger, "Invalid dialogic makecall parameters:" << section << ", " << field << "," << text);
        return false;
      }
      usingDefaults = false;
    }
  }
  return true;
}

bool DialogicGCMakeCallBlk::setMakeCallBlkBasicParameter(const char* section, const char* field, const char* value) {
  TraceScope scope(makeCallBlkLogger(), "DialogicGCMakeCallBlk::setMakeCallBlkBasicParameter");
  GCLIB_MAKECALL_BLK* block = m_makeCallBlk.gclib;
  assertBlock(block, __LINE__);
  if (block == nullptr) return false;
  if (same(section, "destination")) return setAddressField(block->destination, "destination", section, field, value);
  if (same(section, "origination")) return setAddressField(block->origination, "origination", section, field, value);
  if (!same(section, "call_info") || !same(field, "address_info")) return false;
  const std::optional<long> constant = constantValue(value);
  return constant &&
         setConstant(block->call_info.address_info, *constant, GCADDRINFO_ENBLOC, GCADDRINFO_OVERLAP, section, field);
}

bool DialogicGCMakeCallBlk::setMakeCallBlkExtendedParameter(const char* setName, const char* parmName,
                                                            const char* value) {
  const Logger& logger = makeCallBlkLogger();
  TraceScope scope(logger, "DialogicGCMakeCallBlk::setMakeCallBlkExtendedParameter");
  const std::optional<long> set = constantValue(setName);
  const std::optional<long> parm = constantValue(parmName);
  std::optional<long> number = constantValue(value);
  long decimal = 0;
  if (!number && readDecimal(value, decimal)) number = decimal;
  const int code = !set ? 1 : !parm ? 2 : !number ? 3 : 0;
  if (code != 0) {
    QUORVEL_ERROR(logger, "Error translating dialogic makecall extended parameter " << code);
    return false;
  }
  const auto setId = static_cast<unsigned short>(*set);
  const auto parmId = static_cast<unsigned short>(*parm);
  const auto parameter = static_cast<int>(*number);
  QUORVEL_DEBUG(logger, "Setting makecall extended parameters: " << static_cast<short>(setId) << ", "
                                                                 << static_cast<short>(parmId) << ", " << parameter);
  if (setIntParm(setId, parmId, parameter) == 0) return true;
  QUORVEL_ERROR(logger, "Error trying to set dialogic makecall extended parameters "
                            << static_cast<short>(setId) << ", " << static_cast<short>(parmId) << ", " << parameter);
  return false;
}

}  // namespace Quorvel
