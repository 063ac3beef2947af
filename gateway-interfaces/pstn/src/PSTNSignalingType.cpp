/*
 * Converts signalling types to and from text through one table, so both directions use the same
 * words.
 */
#include "PSTNSignalingType.h"

#include "PSTNEnumText.h"

namespace Quorvel::PSTN {

namespace {

// Entries follow the enumeration's values: T1_CAS_SIGNALING is 2, "T1 CAS".
constexpr std::array<const char*, 5> kSignalingTypeTexts = {"ANALOG", "ISDN", "T1 CAS", "E1 CAS", "undef"};

}  // namespace

const char* getSignalingTypeString(SignalingType type) { return enumText(kSignalingTypeTexts, type); }

SignalingType parseSignalingType(const char* text) { return parseEnumText<SignalingType>(kSignalingTypeTexts, text); }

}  // namespace Quorvel::PSTN
