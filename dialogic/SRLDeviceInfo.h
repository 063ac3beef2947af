// One device found by the board enumeration, with the index of its physical
// board in the mapper's list.
#pragma once

#include <ostream>
#include <string>

#include <dlgsim/srl.h>

#include <quorvel/StaticMemAllocator>

namespace Quorvel::Dialogic {

class SRLDeviceInfo {
public:
  SRLDeviceInfo() = default;
  SRLDeviceInfo(const SRLDEVICEINFO& record, unsigned physBoardIndex);

  const std::string& getName() const { return m_name; }
  int getType() const { return m_type; }
  unsigned getPhysBoardIndex() const { return m_physBoardIndex; }

  std::ostream& write(std::ostream& os) const;

  // "???SRLDeviceType" outside 501 to 532.
  static const char* getDeviceTypeString(int type);

  QUORVEL_STATIC_MEM_ACCOUNT("SRLDeviceInfo")

private:
  std::string m_name;
  int m_type = 0;
  unsigned m_physBoardIndex = 0;
};

inline std::ostream& operator<<(std::ostream& os, const SRLDeviceInfo& info) { return info.write(os); }

}  // namespace Quorvel::Dialogic

std::ostream& operator<<(std::ostream& os, const SRLDEVICEINFO& record);
