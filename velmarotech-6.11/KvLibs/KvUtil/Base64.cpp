/*
 * Turns each three bytes into four characters and back, six bits per character. Both directions
 * share one alphabet: encode indexes it, and decode searches it through sextet.
 */
#include "Base64.h"

#include <cstring>
#include <string>

// A character's position is its value, so the order must not change.
const char* const Base64::cvt = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr char kPad = '=';

// The character's value; all bits set for one outside the alphabet.
unsigned sextet(char c) {
  // strchr also finds the terminator, which would give NUL the value 64.
  const char* found = c != '\0' ? std::strchr(Base64::cvt, c) : nullptr;
  return found != nullptr ? static_cast<unsigned>(found - Base64::cvt) : ~0u;
}

}  // namespace

KvString Base64::encode(const char* text) {
  // Unsigned, so that bytes from 0x80 up do not spread their sign into the group.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  const size_t length = std::strlen(reinterpret_cast<const char*>(bytes));
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t rest = length - i;
    // Missing bytes count as zero: "Ma" gives 0x4D6100 and so "TWE=".
    const unsigned group = (bytes[i] << 16) | (rest > 1 ? bytes[i + 1] << 8 : 0) | (rest > 2 ? bytes[i + 2] : 0);
    out += cvt[(group >> 18) & 63];
    out += cvt[(group >> 12) & 63];
    out += rest > 1 ? cvt[(group >> 6) & 63] : kPad;
    out += rest > 2 ? cvt[group & 63] : kPad;
  }
  return KvString(out.c_str(), static_cast<unsigned>(out.size()));
}

KvString Base64::decode(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  std::string out;
  for (size_t i = 0; i < length; i += 4) {
    const size_t rest = length - i;
    const unsigned a = sextet(text[i]);
    const unsigned b = rest > 1 ? sextet(text[i + 1]) : 0;
    // For "TWE=", 19 and 22 give 0x4D, "M"; the next step gives 0x61, "a", and the "=" ends the
    // loop.
    out += static_cast<char>((a << 2) | ((b >> 4) & 0x3));
    if (rest <= 2 || text[i + 2] == kPad) break;
    const unsigned c = sextet(text[i + 2]);
    out += static_cast<char>(((b & 0xF) << 4) | ((c >> 2) & 0xF));
    if (rest <= 3 || text[i + 3] == kPad) break;
    out += static_cast<char>(((c & 0x3) << 6) | sextet(text[i + 3]));
  }
  return KvString(out.c_str(), static_cast<unsigned>(out.size()));
}
