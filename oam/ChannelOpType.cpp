/*
 * Converts channel operations to text and back. Only parsing knows the short forms: "oos" gives
 * PUT_OUT_OF_SERVICE, which prints as "put-out-of-service".
 */
#include "ChannelOpType.h"

#include <strings.h>

namespace Quorvel {

const char* getChannelOpTypeString(ChannelOpType type) {
  switch (type) {
    case QUIESCE:
      return "quiesce";
    case PUT_OUT_OF_SERVICE:
      return "put-out-of-service";
    case PUT_IN_SERVICE:
      return "put-in-service";
  }
  return "ChannelOpType???";
}

Fallible<ChannelOpType> parseChannelOpTypeString(const char* text) {
  static const struct {
    const char* word;
    ChannelOpType type;
  } words[] = {
      {"is", PUT_IN_SERVICE},
      {"in-service", PUT_IN_SERVICE},
      {"oos", PUT_OUT_OF_SERVICE},
      {"out-of-service", PUT_OUT_OF_SERVICE},
      {"put-in-service", PUT_IN_SERVICE},
      {"put-out-of-service", PUT_OUT_OF_SERVICE},
      {"quiesce", QUIESCE},
  };
  Fallible<ChannelOpType> parsed;
  if (text == nullptr) return parsed;
  for (const auto& entry : words) {
    // The first test is case-sensitive, so "qUIESCE" matches but "Quiesce" does not. Empty text
    // matches no entry and leaves the result unset.
    if (text[0] == entry.word[0] && strcasecmp(text, entry.word) == 0) {
      parsed = entry.type;
      break;
    }
  }
  return parsed;
}

}  // namespace Quorvel
