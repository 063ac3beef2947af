/*
 * Reads the tree of physical boards, virtual boards and sub-devices from the SRL and answers
 * questions about it. Each device found goes into a flat list and a name index, and carries the
 * position of its physical board in m_boards. A query by name follows that position to the board's
 * AUID, and the AUID to the family and device strings of the configuration interface. The board
 * list, device list and index therefore belong to one enumeration and are replaced together;
 * lookups find nothing before initialize() has run.
 */
#include "SRLDeviceMapper.h"

#include <cstring>

#include <quorvel/Assertion>
#include <quorvel/TraceScope>

#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

namespace {

constexpr std::size_t kNameIndexBuckets = 100;
constexpr int kVoiceBoardType = 501;  // TYPE_R4_VOX_BOARD
constexpr const char* kDualSpanModel = "DNI601TEP";

const Logger& leakLogger() {
  static const Logger logger("quorvel.pstn.dialogic.DialogicSRLDeviceMapper.getPhysicalBoard");
  return logger;
}

const Logger& adminLogger() {
  static const Logger logger("quorvel.admin");
  return logger;
}

void releaseStrings(NCMString* family, NCMString* device) {
  NCM_Dealloc(family);
  NCM_Dealloc(device);
}

}  // namespace

SRLDeviceMapper::SRLDeviceMapper()
    : ObjectWithLogger<CachedLLLogger>(CachedLLLogger("quorvel.pstn.dialogic.SRLDeviceMapper")),
      m_deviceInfoHash(kNameIndexBuckets) {}

// A sub-device is shared by the board tree, the device list and the index, so it goes only after
// all three have let go of it.
void SRLDeviceMapper::clear() {
  m_boards.clear();
  m_devices.clear();
  // A name left in the index would point past the board list.
  m_deviceInfoHash.clear();
}

bool SRLDeviceMapper::initialize() {
  TraceScope scope(getLogger(), "SRLDeviceMapper::initialize");
  clear();
  int iNumBoard = 0;
  // Without an array this call serves only to size the one for the second call, whose result
  // decides success.
  SRLGetAllPhysicalBoards(&iNumBoard, nullptr);
  if (iNumBoard < 0) {
    Assertion::report("iNumBoard >= 0", getLogger(), QUORVEL_FILE, __LINE__);
    return false;
  }
  std::vector<AUID> auids(static_cast<std::size_t>(iNumBoard));
  if (SRLGetAllPhysicalBoards(&iNumBoard, auids.empty() ? nullptr : auids.data()) != 0) {
    QUORVEL_ERROR(getLogger(), "SRLGetAllPhysicalBoards failed in " << "SRLDeviceMapper::initialize");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "SRLDeviceMapper::initialize" << " : number of physical board(s) = " << iNumBoard);
  // Sized in full before the loop, because readVirtualBoards() holds a reference into the list,
  // and position i is the board index stored with each device.
  m_boards.resize(auids.size());
  for (unsigned i = 0; i < auids.size(); ++i) {
    m_boards[i].m_auid = auids[i];
    if (!readVirtualBoards(i)) return false;
  }
  return true;
}

// Works depth first: a virtual board is registered, then its sub-devices, before the next virtual
// board. Both levels ask for a count and then fill an array of that size; a negative count is
// taken as zero.
bool SRLDeviceMapper::readVirtualBoards(unsigned index) {
  PhysicalBoardInfo& board = m_boards[index];
  int count = 0;
  SRLGetVirtualBoardsOnPhysicalBoard(board.m_auid, &count, nullptr);
  std::vector<SRLDEVICEINFO> records(static_cast<std::size_t>(count > 0 ? count : 0));
  board.m_virtualBoards.resize(records.size());
  if (SRLGetVirtualBoardsOnPhysicalBoard(board.m_auid, &count, records.empty() ? nullptr : records.data()) != 0) {
    return false;
  }
  for (std::size_t v = 0; v < records.size(); ++v) {
    newDevice(records[v], index);
    auto* virtualBoard = new VirtualBoardInfo(records[v], index);
    board.m_virtualBoards[v] = virtualBoard;
    int subCount = 0;
    SRLGetSubDevicesOnVirtualBoard(records[v].szDevName, &subCount, nullptr);
    std::vector<SRLDEVICEINFO> subRecords(static_cast<std::size_t>(subCount > 0 ? subCount : 0));
    virtualBoard->m_subDevices.resize(subRecords.size());
    if (SRLGetSubDevicesOnVirtualBoard(records[v].szDevName, &subCount,
                                       subRecords.empty() ? nullptr : subRecords.data()) != 0) {
      return false;
    }
    for (std::size_t s = 0; s < subRecords.size(); ++s) {
      newDevice(subRecords[s], index);
      // Must directly follow newDevice(), which has just appended this sub-device: back() is that
      // same object, so tree and list share it.
      virtualBoard->m_subDevices[s] = m_devices.back();
    }
  }
  return true;
}

void SRLDeviceMapper::newDevice(const SRLDEVICEINFO& record, unsigned physBoardIndex) {
  QUORVEL_DEBUG(getLogger(), "New SRL device : " << record);
  SRLDeviceInfoPtr info(new SRLDeviceInfo(record, physBoardIndex));
  m_devices.push_back(info);
  // A repeated name adds a second entry to the list, but the index then points to the latest
  // device only.
  m_deviceInfoHash[info->getName()] = info;
}

// The pointer is borrowed: the mapper keeps the device, and a later clear() or initialize() can
// end its life.
const SRLDeviceInfo* SRLDeviceMapper::findDevice(const std::string& name) const {
  const auto found = m_deviceInfoHash.find(name);
  return found == m_deviceInfoHash.end() ? nullptr : found->second.get();
}

// The name must not be null, since the lookup builds a std::string from it. An unknown name
// returns before any output is written, while a failure of the configuration interface leaves
// out_auid set.
bool SRLDeviceMapper::getPhysicalBoard(const char* in_szDevName, long& out_auid, NCMString*& out_pFamily,
                                       NCMString*& out_pDevice) const {
  TraceScope scope(getLogger(), "SRLDeviceMapper::getPhysicalBoard");
  const auto found = m_deviceInfoHash.find(in_szDevName);
  if (found == m_deviceInfoHash.end()) {
    QUORVEL_DEBUG(getLogger(), "Could not find device " << in_szDevName << " in m_deviceInfoHash");
    return false;
  }
  out_auid = m_boards[found->second->getPhysBoardIndex()].m_auid;
  QUORVEL_DEBUG(getNCMApiLogger(), "NCM_GetFamilyDeviceByAUID(" << out_auid << ", &out_pFamily, &out_pDevice)");
  out_pFamily = nullptr;
  out_pDevice = nullptr;
  QUORVEL_WARN(leakLogger(), "Call to NCM_GetFamilyDeviceByAUID() can cause memory leak");
  const NCMRetCode result = NCM_GetFamilyDeviceByAUID(out_auid, &out_pFamily, &out_pDevice);
  if (result == 0) {
    QUORVEL_DEBUG(getLogger(), "SRL device " << in_szDevName << " is on physical board " << out_pDevice->name);
    return true;
  }
  QUORVEL_ERROR(getNCMApiLogger(),
                "NCM_GetFamilyDeviceByAUID(" << out_auid << ", &out_pFamily, &out_pDevice) returned " << result);
  return false;
}

// False means either another model or a failed lookup; only the failed lookup is also reported as
// an assertion.
bool SRLDeviceMapper::SRLDeviceIsOnDualSpanThinBlade(const char* in_szDevName) const {
  long physBoardAUID = 0;
  NCMString* pFamily = nullptr;
  NCMString* pDevice = nullptr;
  if (!getPhysicalBoard(in_szDevName, physBoardAUID, pFamily, pDevice)) {
    Assertion::report("getPhysicalBoard(in_szDevName, physBoardAUID, pFamily, pDevice)", getLogger(), QUORVEL_FILE,
                      __LINE__);
    return false;
  }
  // A prefix match, so a name with more text after "DNI601TEP" also counts. It has to come before
  // releaseStrings(), as it reads the device string.
  const bool dualSpan = std::strncmp(pDevice->name, kDualSpanModel, std::strlen(kDualSpanModel)) == 0;
  releaseStrings(pFamily, pDevice);
  return dualSpan;
}

bool SRLDeviceMapper::SRLGetPhysicalVOXBoardName(std::vector<std::string>& out_names) const {
  TraceScope scope(getLogger(), "SRLDeviceMapper::::SRLGetPhysicalVOXBoardName");
  QUORVEL_DEBUG(getLogger(), "Getting Dialogic Physical VOX board name");
  out_names.clear();
  for (const PhysicalBoardInfo& board : m_boards) {
    bool hasVoice = false;
    // One virtual board of type 501 is enough to make the physical board a candidate.
    for (const auto& virtualBoard : board.m_virtualBoards) hasVoice = hasVoice || virtualBoard->m_record.iDevType == kVoiceBoardType;
    if (!hasVoice) continue;
    NCMString* pFamily = nullptr;
    NCMString* pDevice = nullptr;
    if (NCM_GetFamilyDeviceByAUID(board.m_auid, &pFamily, &pDevice) != 0) {
      QUORVEL_ERROR(getLogger(), "NCM_GetFamilyDeviceByAUID failed for Physical BoardID " << board.m_auid);
      return false;
    }
    // Copied because the model is still needed after the strings are released.
    const std::string model = pDevice->name;
    releaseStrings(pFamily, pDevice);
    // Matches anywhere in the model name, so "DNI601TEP" is passed over too; the board is left out
    // without failing the whole call.
    if (model.find("DNI60") != std::string::npos) {
      QUORVEL_INFO(adminLogger(),
                   "DNI60x board does not support HMP call progress tone software update.  The HMP tones are usually "
                   "updated into the Quorvel GlobalToneDefinition.conf file. Please refer to Dialogic HMP config and "
                   "PCD files for an alternative");
      continue;
    }
    // Set afresh for each board, since the call takes the size by pointer. The zeroed buffer is
    // two characters longer than the size passed, so a name of ten characters still ends in a
    // null.
    std::size_t size = 10;
    char buffer[12] = {};
    if (SRLGetPhysicalBoardName(board.m_auid, &size, buffer) != 0) {
      QUORVEL_ERROR(getLogger(), "SRLGetPhysicalBoardName failed for Physical BoardID " << board.m_auid);
      return false;
    }
    out_names.emplace_back(buffer);
  }
  // With no failure the result can still be false, for example when the only voice board is a
  // DNI60x. After a failure above, out_names may hold the names of earlier boards.
  return !out_names.empty();
}

}  // namespace Quorvel::Dialogic
