/*
 * Converts run modes to names and back. Parsing ignores case, and null or unknown text gives
 * UNDEF, which is also how "undef" itself reads back.
 */
#include <quorvel/RunMode>

#include <strings.h>

namespace Quorvel {

const char* getRunModeString(RunMode mode) {
  switch (mode) {
    case PRODUCTION: return "production";
    case DEVELOPMENT: return "development";
    case UNDEF: return "undef";
  }
  return "RunMode???";
}

RunMode parseRunModeString(const char* text) {
  if (text == nullptr) return UNDEF;
  if (strcasecmp(text, "production") == 0) return PRODUCTION;
  if (strcasecmp(text, "development") == 0) return DEVELOPMENT;
  return UNDEF;
}

}  // namespace Quorvel
