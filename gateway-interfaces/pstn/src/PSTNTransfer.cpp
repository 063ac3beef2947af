/*
 * Converts transfer types and supervisions to and from their texts through two tables, sorts the
 * types into one-channel and two-channel kinds, and checks dial strings against a pattern.
 */
#include "PSTNTransfer.h"

#include <quorvel/BoostRegex>

#include "PSTNEnumText.h"

namespace Quorvel::PSTN {

namespace {

// The order must follow the enumerator values: TBCT_TRANSFER is 3, so "tbct" stands at index 3.
constexpr std::array<const char*, 8> kTransferTypeTexts = {
    "analog-hook-flash", "digital-hook-flash", "one-channel-programmable", "tbct",
    "rlt",               "ssct",               "2channel-bridged",         "undef",
};

constexpr std::array<const char*, 4> kTransferSupervisionTexts = {"blind", "alert", "connect", "undef"};

}  // namespace

const char* getTransferTypeString(TransferType type) { return enumText(kTransferTypeTexts, type); }

TransferType parseTransferType(const char* text) { return parseEnumText<TransferType>(kTransferTypeTexts, text); }

bool is2ChannelTransfer(TransferType type) {
  // UNDEF_TRANSFER is in neither this list nor the one-channel list, so both tests answer false
  // for it.
  return type == TBCT_TRANSFER || type == RLT_TRANSFER || type == TWO_CHANNEL_BRIDGED_TRANSFER;
}

bool isOneChannelTransfer(TransferType type) {
  return type == ANALOG_HOOK_FLASH_TRANSFER || type == DIGITAL_HOOK_FLASH_TRANSFER ||
         type == ONE_CHANNEL_PROGRAMMABLE_TRANSFER || type == SSCT_TRANSFER;
}

bool isDialableNumber(const std::string& number) {
  // Built on first use on a network-interface thread; read-only after.
  static const BoostRegex expression("\\+?[0-9*#A-D,]*");
  // The whole string must match: "+1555,12#" passes and "555-1234" fails on the hyphen. An empty
  // string passes too.
  return BoostRegex::regex_match(number, expression);
}

const char* getTransferSupervision(TransferSupervision supervision) {
  return enumText(kTransferSupervisionTexts, supervision);
}

TransferSupervision parseTransferSupervision(const char* text) {
  return parseEnumText<TransferSupervision>(kTransferSupervisionTexts, text);
}

}  // namespace Quorvel::PSTN
