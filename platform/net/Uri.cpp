/*
 * Checks a text in one pass, scheme first and then byte by byte, and stores it only once the end
 * is reached, so a refused text leaves the earlier URI in place.
 */
#include "net/Uri.h"

#include <cctype>
#include <cstring>

namespace Net {

namespace {

bool isSchemeCharacter(unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; }

// unreserved, sub-delims, ":", "@", "/", "?" and the brackets of an IP
// literal; "%" is checked with its two hexadecimal digits.
bool isUriCharacter(unsigned char c) {
  // strchr also finds the terminating zero, so callers must keep a zero byte out themselves.
  return std::isalnum(c) != 0 || std::strchr("-._~!$&'()*+,;=:@/?[]", c) != nullptr;
}

}  // namespace

bool Uri::initFrom(const char* text) {
  if (text == nullptr || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  const char* colon = text + 1;
  while (isSchemeCharacter(static_cast<unsigned char>(*colon))) ++colon;
  if (*colon != ':') return false;
  for (const char* p = colon + 1; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '%') {
      // After a "%" at the very end, p[1] is the terminating zero and the || stops before p[2]
      // would be read beyond it.
      if (std::isxdigit(static_cast<unsigned char>(p[1])) == 0 || std::isxdigit(static_cast<unsigned char>(p[2])) == 0)
        return false;
      p += 2;
    } else if (c == 0 || c > 0x7f || !isUriCharacter(c)) {
      return false;
    }
  }
  m_text = text;
  m_scheme.assign(text, colon);
  return true;
}

}  // namespace Net
