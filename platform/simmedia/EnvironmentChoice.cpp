/*
 * Turns an environment variable into 0 or 1 by exact, case-sensitive comparison with two words,
 * treating an empty value like an unset one.
 */
#include "EnvironmentChoice.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "simmedia/Log.h"

namespace qsim::detail {

int environmentChoice(const char* variable, const char* first, const char* second) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0' || std::strcmp(text, first) == 0) return 0;
  if (std::strcmp(text, second) == 0) return 1;
  log(LogLevel::Warn, std::string(variable) + "=" + text + " is neither " + first + " nor " + second + ": " + first);
  return 0;
}

}  // namespace qsim::detail
