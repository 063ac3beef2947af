// The stack hands an empty text over as a null pointer; kvText takes it as "".
#pragma once

namespace Quorvel {

inline const char* kvText(const char* text) { return text != nullptr ? text : ""; }

}  // namespace Quorvel
