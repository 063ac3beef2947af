#include <algorithm>
#include <iterator>

#include <dlgsim/gc.h>

#include <quorvel/DynCastAssert>

#include "DialogicHelperMethods.h"
#include "DialogicISDNChannel.h"
#include "DialogicObjects.h"

namespace Quorvel::Dialogic {

bool ISDNChannel::tbctTransfer(const PSTNBoardChannel& primaryChannel) {
  QUORVEL_DEBUG(getLogger(), "Doing a TBCT transfer");
  const auto* primary = QUORVEL_DYNCAST_ASSERT(const ISDNChannel, &primaryChannel);
  if (primary == nullptr) return false;
  const Fallible<long> primaryCall = primary->getCRN();
  if (!primaryCall.valid()) {
    QUORVEL_DEBUG(getLogger(), "TBCT transfer failed because A leg crn is no longer valid (hungup?)");
    return false;
  }
  int crv = 0;
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_GetNetCRV(" << primaryCall.getValue() << ", &crv)");
  if (gc_GetNetCRV(primaryCall.getValue(), &crv) != 0) {
    QUORVEL_ERROR(getLogger(), "TBCT: Error invoking gc_GetNetCRV "
                                   << getLastGlobalCallError(primaryCall)
                                   << " Make sure that the ISDN protocol you are using supports TBCT transfers");
    if (getBoardFamily() == DM3)
      QUORVEL_ERROR(getLogger(), "With Dialogic DM3 boards, NetCRV is disabled by default: make sure the "
                                 "\"HKEY_LOCAL_MACHINE/SOFTWARE/Dialogic/Cheetah/CC/NetCRV Support\" registry key is "
                                 "set to 1");
    return false;
  }
  QUORVEL_DEBUG(getLogger(), "Primary channel CRV = " << crv);
  // Invoke 46 of operation 1.2.840.10005.0.8 with the CRV as a two-octet
  // INTEGER.
  const unsigned char facility[] = {0x1C, 0x15, 0x91, 0xA1, 0x12, 0x02, 0x01, 0x2E, 0x06, 0x07, 0x2A, 0x86,
                                    0x48, 0xCE, 0x15, 0x00, 0x08, 0x30, 0x04, 0x02, 0x02,
                                    static_cast<unsigned char>((crv >> 8) & 0xFF),
                                    static_cast<unsigned char>(crv & 0xFF)};
  IE_BLK block{};
  block.length = sizeof facility;
  std::copy(std::begin(facility), std::end(facility), block.data);
  GC_IE_BLK ieBlock{nullptr, &block};
  const long crn = getCRN().valid() ? getCRN().getValue() : 0;
  QUORVEL_DEBUG(getGlobalCallLogger(), "gc_SndMsg(" << getLineDev() << ", " << crn << ", SndMsg_Facility, TBCT)");
  if (gc_SndMsg(getLineDev(), crn, SndMsg_Facility, &ieBlock) == 0) return true;
  QUORVEL_ERROR(getLogger(), "Error invoking gc_SndMsg to do a TBCT transfer " << getLastGlobalCallError(getCRN()));
  QUORVEL_WARN(getLogger(), "Make sure that the ISDN protocol you are using supports TBCT transfers");
  return false;
}

}  // namespace Quorvel::Dialogic
