/*
 * Turns board families and media types into names, and a media type's name back into its value.
 */
#include "DialogicDefs.h"

#include <strings.h>

#include <quorvel/Assertion>

namespace Quorvel::Dialogic {

namespace {

const Logger& defsLogger() {
  static const Logger logger("quorvel.pstn.dialogic.DialogicDefs");
  return logger;
}

// Indexed by the MediaType value, so the order must follow the enumeration.
constexpr const char* kMediaTypeNames[] = {"CSP", "half-duplex", "full-duplex", "tone-detect", "undef"};

}  // namespace

const char* getBoardFamilyString(BoardFamily family) {
  switch (family) {
    case SpringWare: return "SpringWare";
    case DM3: return "DM3";
    case BoardFamily_undef: return "undef";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer.
  Assertion::report("false", defsLogger(), "DialogicDefs", __LINE__);
  return "unexpected";
}

const char* getMediaTypeString(MediaType type) {
  if (type >= CSP && type <= MediaType_undef) return kMediaTypeNames[type];
  Assertion::report("false", defsLogger(), "DialogicDefs", __LINE__);
  return "unexpected";
}

MediaType parseMediaType(const char* text) {
  if (text == nullptr) return MediaType_undef;
  // Stops before "undef", though that word still yields MediaType_undef through the final return.
  for (int type = CSP; type < MediaType_undef; ++type)
    if (strcasecmp(text, kMediaTypeNames[type]) == 0) return static_cast<MediaType>(type);
  return MediaType_undef;
}

}  // namespace Quorvel::Dialogic
