/*
 * Writes strings as C texts and reads one word into the target's buffer.
 */
#include "KvString.h"

#include "KvInputStream.h"
#include "KvOutputStream.h"

KvOutputStream& operator<<(KvOutputStream& stream, const KvString& text) { return stream << text.c_str(); }

std::ostream& operator<<(std::ostream& os, const KvString& text) {
  // An empty string may give a null text, which std::ostream must not be handed.
  if (!text.empty()) os << text.c_str();
  return os;
}

KvInputStream& operator>>(KvInputStream& stream, KvString& text) {
  text.parse(stream, " \t\r\n");
  return stream;
}
