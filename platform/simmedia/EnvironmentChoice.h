// Settings of the simulation that the environment chooses among two words.
#pragma once

namespace qsim::detail {

// 0 when the variable is unset or names `first`, 1 when it names `second`;
// anything else is logged and gives 0.
int environmentChoice(const char* variable, const char* first, const char* second);

}  // namespace qsim::detail
