// How a PSTN call is transferred, and how far the gateway follows the
// transfer before it lets go of the call. The texts are the values routing
// rules write into "pstn.out.transfer.type" and
// "pstn.out.transfer.supervision".
#pragma once

#include <cstdint>
#include <string>

namespace Quorvel::PSTN {

enum TransferType : std::int32_t {
  ANALOG_HOOK_FLASH_TRANSFER = 0,
  DIGITAL_HOOK_FLASH_TRANSFER = 1,
  ONE_CHANNEL_PROGRAMMABLE_TRANSFER = 2,
  TBCT_TRANSFER = 3,
  RLT_TRANSFER = 4,
  SSCT_TRANSFER = 5,
  TWO_CHANNEL_BRIDGED_TRANSFER = 6,
  UNDEF_TRANSFER = 7,
};

enum TransferSupervision : std::int32_t {
  BLIND_SUPERVISION = 0,
  ALERT_SUPERVISION = 1,
  CONNECT_SUPERVISION = 2,
  UNDEF_SUPERVISION = 3,
};

// "???" outside the enumeration.
const char* getTransferTypeString(TransferType type);
// Ignores case; a text that names no transfer type gives UNDEF_TRANSFER.
TransferType parseTransferType(const char* text);
// The transfer that the board does with the call's channel and a second one.
bool is2ChannelTransfer(TransferType type);
// The transfer that the board does on the call's channel alone.
bool isOneChannelTransfer(TransferType type);

// What a board dial string may hold: digits, "*", "#", "A" to "D", ","
// and one leading "+"; anything else is a command to the board.
bool isDialableNumber(const std::string& number);

// "???" outside the enumeration.
const char* getTransferSupervision(TransferSupervision supervision);
// Ignores case; a text that names no supervision gives UNDEF_SUPERVISION.
TransferSupervision parseTransferSupervision(const char* text);

}  // namespace Quorvel::PSTN
