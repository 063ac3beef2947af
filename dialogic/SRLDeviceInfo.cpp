/*
 * Turns one SRL enumeration record into an object that owns its name, and writes records and
 * objects as log text. Both stream forms get the type's name from one table, indexed by the
 * numeric type less 501.
 */
#include "SRLDeviceInfo.h"

#include <cstring>
#include <iterator>

namespace Quorvel::Dialogic {

namespace {

constexpr int kFirstDeviceType = 501;

// Position is the key: the first entry is type 501 and the last is 532, so a name inserted or
// dropped in the middle shifts all those after it.
constexpr const char* kDeviceTypeNames[] = {
    "TYPE_R4_VOX_BOARD",        "TYPE_R4_VOX_CHANNEL",  "TYPE_R4_DTI_BOARD",   "TYPE_R4_DTI_TIMESLOT",
    "TYPE_R4_MSI_BOARD",        "TYPE_R4_MSI_STATION",  "TYPE_R4_FAX_BOARD",   "TYPE_R4_FAX_CHANNEL",
    "TYPE_R4_VR_BOARD",         "TYPE_R4_VR_CHANNEL",   "TYPE_R4_BRI_BOARD",   "TYPE_R4_BRI_TIMESLOT",
    "TYPE_R4_SCX_BOARD",        "TYPE_R4_DCB_BOARD",    "TYPE_SW_DCP",         "TYPE_R4_DPD_BOARD",
    "TYPE_R4_DPD_CHANNEL",      "TYPE_R4_TTS_BOARD",    "TYPE_R4_TTS_CHANNEL", "TYPE_R4_DMX_BOARD",
    "TYPE_R4_CSP_BOARD",        "TYPE_R4_CSP_CHANNEL",  "TYPE_R4_BRI_DATA_BOARD", "TYPE_R4_BRI_DATA_CHANNEL",
    "TYPE_R4_IPT_BOARD",        "TYPE_R4_IPT_TIMESLOT", "TYPE_R4_IPM_BOARD",   "TYPE_R4_IPM_CHANNEL",
    "TYPE_R4_DCB_DSP",          "TYPE_R4_MOH_BOARD",    "TYPE_R4_TPI_BOARD",   "TYPE_R4_PHYSICAL_BOARD",
};

// The record's name is not always terminated within its field.
std::string recordName(const SRLDEVICEINFO& record) {
  return std::string(record.szDevName, strnlen(record.szDevName, sizeof(record.szDevName)));
}

}  // namespace

SRLDeviceInfo::SRLDeviceInfo(const SRLDEVICEINFO& record, unsigned physBoardIndex)
    : m_name(recordName(record)),
      m_type(record.iDevType),
      m_physBoardIndex(physBoardIndex) {}

std::ostream& SRLDeviceInfo::write(std::ostream& os) const {
  return os << m_name << ' ' << getDeviceTypeString(m_type) << " physBoardIndex=" << m_physBoardIndex;
}

const char* SRLDeviceInfo::getDeviceTypeString(int type) {
  const int index = type - kFirstDeviceType;
  // Type 502 gives index 1, "TYPE_R4_VOX_CHANNEL"; 500 gives -1 and 533 gives 32, and both get the
  // fallback text.
  if (index < 0 || index >= static_cast<int>(std::size(kDeviceTypeNames))) return "???SRLDeviceType";
  return kDeviceTypeNames[index];
}

}  // namespace Quorvel::Dialogic

// Defined outside the namespace, beside the record's own type, so that argument-dependent lookup
// finds it from code where another operator<< hides it.
std::ostream& operator<<(std::ostream& os, const SRLDEVICEINFO& record) {
  return os << Quorvel::Dialogic::recordName(record) << ' '
            << Quorvel::Dialogic::SRLDeviceInfo::getDeviceTypeString(record.iDevType);
}
