// The boards the board software reports, each with its virtual boards and
// their sub-devices, and the questions the configuration interface settles
// about the physical board that holds a device.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <dlgsim/ncm.h>

#include <quorvel/CachedLLLogger>
#include <quorvel/CountedBuiltInPtr>
#include <quorvel/ObjectWithLogger>
#include <quorvel/ReferenceCount>
#include <quorvel/StaticMemAllocator>

#include "SRLDeviceInfo.h"

namespace Quorvel::Dialogic {

using SRLDeviceInfoPtr = CountedBuiltInPtr<SRLDeviceInfo, ReferenceCount>;

struct VirtualBoardInfo {
  VirtualBoardInfo(const SRLDEVICEINFO& record, unsigned physBoardIndex)
      : m_record(record),
        m_physBoardIndex(physBoardIndex) {}

  SRLDEVICEINFO m_record;
  unsigned m_physBoardIndex;
  std::vector<SRLDeviceInfoPtr> m_subDevices;

  QUORVEL_STATIC_MEM_ACCOUNT("VirtualBoardInfo")
};

struct PhysicalBoardInfo {
  AUID m_auid = 0;
  std::vector<CountedBuiltInPtr<VirtualBoardInfo, ReferenceCount>> m_virtualBoards;
};

class SRLDeviceMapper : public ObjectWithLogger<CachedLLLogger> {
public:
  SRLDeviceMapper();
  SRLDeviceMapper(const SRLDeviceMapper& other) = default;
  SRLDeviceMapper& operator=(const SRLDeviceMapper& other) = default;

  // Replaces the table; false when the enumeration failed (what was read stays).
  bool initialize();
  void clear();

  // The caller releases both strings with NCM_Dealloc.
  bool getPhysicalBoard(const char* in_szDevName, long& out_auid, NCMString*& out_pFamily,
                        NCMString*& out_pDevice) const;
  bool SRLDeviceIsOnDualSpanThinBlade(const char* in_szDevName) const;
  // The names of the physical boards with voice resources; false when none.
  bool SRLGetPhysicalVOXBoardName(std::vector<std::string>& out_names) const;

  const std::vector<SRLDeviceInfoPtr>& getDevices() const { return m_devices; }
  // The device of that SRL name; null when the board software lists none.
  const SRLDeviceInfo* findDevice(const std::string& name) const;
  const std::vector<PhysicalBoardInfo>& getBoards() const { return m_boards; }

  QUORVEL_STATIC_MEM_ACCOUNT("SRLDeviceMapper")

private:
  void newDevice(const SRLDEVICEINFO& record, unsigned physBoardIndex);
  bool readVirtualBoards(unsigned index);

  std::vector<PhysicalBoardInfo> m_boards;
  std::vector<SRLDeviceInfoPtr> m_devices;
  std::unordered_map<std::string, SRLDeviceInfoPtr> m_deviceInfoHash;
};

}  // namespace Quorvel::Dialogic
