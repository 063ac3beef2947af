// The stack hands an empty text over as a null pointer; these readers take
// it as "".
#pragma once

#include <string>

namespace Quorvel {

inline const char* kvText(const char* text) { return text != nullptr ? text : ""; }

}  // namespace Quorvel
