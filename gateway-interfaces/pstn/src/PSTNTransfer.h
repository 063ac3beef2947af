// How a PSTN call is transferred, and how far the gateway follows the
// transfer before it lets go of the call.
#pragma once

#include <cstdint>

namespace Quorvel::PSTN {

enum TransferType : std::int32_t {
  ANALOG_HOOK_FLASH = 0,
  DIGITAL_HOOK_FLASH = 1,
  ONE_CHANNEL_PROGRAMMABLE = 2,
  TBCT = 3,
  RLT = 4,
  SSCT = 5,
  TWO_CHANNEL_BRIDGED = 6,
  UNDEF_TRANSFER = 7,
};

enum TransferSupervision : std::int32_t {
  BLIND = 0,
  ALERT = 1,
  CONNECT = 2,
  UNDEF_SUPERVISION = 3,
};

}  // namespace Quorvel::PSTN
