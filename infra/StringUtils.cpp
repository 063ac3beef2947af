/*
 * String helpers for trimming, replacing, bounded printf-style formatting, case conversion and hex
 * output. The trims return new strings, while replacement and case conversion change the caller's
 * string in place. Both format overloads leave the work to vformat.
 */
#include <quorvel/StringUtils>

#include <algorithm>
#include <cctype>

#include <quorvel/Assertion>
#include <quorvel/OS>

namespace Quorvel {

std::string ltrim(const std::string& text, const std::string& set) {
  const auto first = text.find_first_not_of(set);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string rtrim(const std::string& text, const std::string& set) {
  const auto last = text.find_last_not_of(set);
  return last == std::string::npos ? text : text.substr(0, last + 1);
}

// The search resumes behind the inserted text, so a replacement that contains find does not loop:
// "a" to "aa" turns "aba" into "aaba", continues at 2, and ends with "aabaa". An empty find would
// match everywhere and leaves target unchanged.
std::string& strFindAndReplace(const std::string& find, const std::string& replace, std::string& target) {
  QUORVEL_ASSERT(!find.empty());
  if (find.empty()) return target;
  for (auto pos = target.find(find); pos != std::string::npos; pos = target.find(find, pos + replace.size())) {
    target.replace(pos, find.size(), replace);
  }
  return target;
}

bool vformat(std::string& out, std::size_t maximum, const char* format, va_list args) {
  std::size_t size = std::max<std::size_t>(128, out.capacity());
  while (true) {
    out.resize(size);
    // Each attempt consumes its own copy of the arguments.
    va_list attempt;
    va_copy(attempt, args);
    const int length = OS::vsnprintf(out.data(), size, format, attempt);
    va_end(attempt);
    if (length >= 0 && static_cast<std::size_t>(length) < size) {
      out.resize(static_cast<std::size_t>(length));
      return true;
    }
    size *= 2;
    if (size > maximum) {
      out = "???";
      return false;
    }
  }
}

bool format(std::string& out, std::size_t maximum, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool done = vformat(out, maximum, format, args);
  va_end(args);
  return done;
}

bool format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool done = vformat(out, 4096, format, args);
  va_end(args);
  return done;
}

std::string& strToUpper(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string& strToLower(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

char bin2Hex(unsigned int value) {
  if (value < 10) return static_cast<char>('0' + value);
  if (value < 16) return static_cast<char>('A' + value - 10);
  return '?';
}

// Appends to out without clearing it, high digit first: 0x3F adds "3F".
void bin2Hex(const unsigned char* bytes, std::size_t length, std::string& out) {
  if (bytes == nullptr) return;
  for (std::size_t i = 0; i < length; ++i) {
    out += bin2Hex(bytes[i] >> 4u);
    out += bin2Hex(bytes[i] & 0x0Fu);
  }
}

}  // namespace Quorvel
