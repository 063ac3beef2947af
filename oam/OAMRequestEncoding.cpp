#include "OAMRequestEncoding.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace Quorvel {
namespace {

// A declared name is shown at most this long.
const std::size_t s_uiMaxShownName = 40;

bool isDeclarationSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool holdsAt(const std::string& text, std::size_t at, const char* prefix, std::size_t length) {
  return text.size() - at >= length && std::memcmp(text.data() + at, prefix, length) == 0;
}

// Whether `name` is `prefix` and a number from `least` to `most`, written
// without a leading zero.
bool isNumbered(const std::string& name, const char* prefix, int least, int most) {
  const std::size_t length = std::strlen(prefix);
  if (name.size() <= length || name.size() > length + 2 || ::strncasecmp(name.c_str(), prefix, length) != 0) {
    return false;
  }
  if (name.size() == length + 2 && name[length] == '0') return false;
  int number = 0;
  for (std::size_t at = length; at < name.size(); ++at) {
    if (std::isdigit(static_cast<unsigned char>(name[at])) == 0) return false;
    number = number * 10 + (name[at] - '0');
  }
  return number >= least && number <= most;
}

// The encodings whose first 128 characters are ASCII's, one byte each
// (ISO-8859-12 was never made).
bool readsByteByByte(const std::string& name) {
  return ::strcasecmp(name.c_str(), "UTF-8") == 0 || ::strcasecmp(name.c_str(), "US-ASCII") == 0 ||
         (isNumbered(name, "ISO-8859-", 1, 16) && ::strcasecmp(name.c_str(), "ISO-8859-12") != 0) ||
         isNumbered(name, "windows-125", 0, 8);
}

// Whether `name` may name an encoding at all: a letter, then letters,
// digits, '.', '_' and '-'.
bool isEncodingName(const std::string& name) {
  if (name.empty() || std::isalpha(static_cast<unsigned char>(name.front())) == 0) return false;
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && std::strchr("._-", c) == nullptr) return false;
  }
  return true;
}

// The name of the declaration's encoding in the text at `at`, or empty
// when there is no declaration or it names none. A declaration that does
// not read as one, or a name that is none, is the parser's to refuse.
std::string declaredEncoding(const std::string& text, std::size_t at) {
  if (!holdsAt(text, at, "<?xml", 5) || text.size() <= at + 5 || !isDeclarationSpace(text[at + 5])) return "";
  const std::size_t end = text.find("?>", at);
  if (end == std::string::npos) return "";
  for (std::size_t found = text.find("encoding", at); found < end; found = text.find("encoding", found + 1)) {
    if (!isDeclarationSpace(text[found - 1])) continue;
    std::size_t next = found + 8;
    while (next < end && isDeclarationSpace(text[next])) ++next;
    if (next >= end || text[next] != '=') continue;
    ++next;
    while (next < end && isDeclarationSpace(text[next])) ++next;
    if (next >= end || (text[next] != '"' && text[next] != '\'')) continue;
    const std::size_t close = text.find(text[next], next + 1);
    if (close == std::string::npos || close > end) return "";
    const std::string name = text.substr(next + 1, close - next - 1);
    return isEncodingName(name) ? name : "";
  }
  return "";
}

}  // namespace

OAMRequestEncoding::OAMRequestEncoding(const std::string& body) {
  // Marks first, the longest before those they begin with.
  static const struct {
    const char* bytes;
    std::size_t length;
    const char* name;
  } s_marks[] = {
      {"\x00\x00\xFE\xFF", 4, "UTF-32BE"}, {"\xFF\xFE\x00\x00", 4, "UTF-32LE"}, {"\xEF\xBB\xBF", 3, "UTF-8"},
      {"\xFE\xFF", 2, "UTF-16BE"},         {"\xFF\xFE", 2, "UTF-16LE"},
      // "<?xm" in EBCDIC, the only way a parser finds it.
      {"\x4C\x6F\xA7\x94", 4, "EBCDIC"},
  };
  for (const auto& mark : s_marks) {
    if (!holdsAt(body, 0, mark.bytes, mark.length)) continue;
    m_strName = mark.name;
    m_bReadable = m_strName == "UTF-8";
    m_uiTextStart = m_bReadable ? mark.length : 0;
    break;
  }
  // Without a mark, the NUL bytes among the first four tell the width and
  // the order of characters below 256, such as "<".
  if (m_uiTextStart == 0 && m_bReadable && body.size() >= 4) {
    static const struct {
      const char* nuls;  // 'x' where the byte is not NUL
      const char* name;
    } s_widths[] = {
        {"000x", "UTF-32BE"}, {"x000", "UTF-32LE"}, {"0x0x", "UTF-16BE"}, {"x0x0", "UTF-16LE"},
        {"00x0", "UCS-4"},    {"0x00", "UCS-4"},
    };
    std::string nuls;
    for (std::size_t at = 0; at < 4; ++at) nuls += body[at] == '\0' ? '0' : 'x';
    for (const auto& width : s_widths) {
      if (nuls != width.nuls) continue;
      m_strName = width.name;
      m_bReadable = false;
      break;
    }
  }
  if (!m_bReadable) return;
  const std::string declared = declaredEncoding(body, m_uiTextStart);
  if (declared.empty()) return;
  m_bReadable = readsByteByByte(declared);
  m_strName = declared.size() > s_uiMaxShownName ? declared.substr(0, s_uiMaxShownName) + "..." : declared;
}

}  // namespace Quorvel
