// The operations an operator applies to PSTN channels, by name.
#pragma once

#include <quorvel/Fallible>

namespace Quorvel {

enum ChannelOpType : int { QUIESCE = 0, PUT_OUT_OF_SERVICE = 1, PUT_IN_SERVICE = 2 };

// "quiesce", "put-out-of-service", "put-in-service"; "ChannelOpType???"
// for any other value.
const char* getChannelOpTypeString(ChannelOpType type);

// "is"/"in-service", "oos"/"out-of-service", "put-in-service",
// "put-out-of-service", "quiesce": the first letter exactly in lower case,
// the whole word without regard to case. Invalid for anything else.
Fallible<ChannelOpType> parseChannelOpTypeString(const char* text);

}  // namespace Quorvel
