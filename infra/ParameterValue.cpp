/*
 * Holds one tagged value (undefined, string, int, long, bool or float) and converts it from and to
 * text. m_type says which member of m_value is in use, and a string owns its own copy of the text,
 * so that text must be released before the tag or the pointer is replaced. initFromText picks a
 * type from how the text looks, within the type requested. The conversion operators need an exact
 * match of the tag and convert nothing.
 */
#include <quorvel/ParameterValue>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <quorvel/Assertion>
#include <quorvel/InvalidParamValueTypeException>
#include <quorvel/NoSizeMemAllocator>
#include <quorvel/OS>

#include "ParameterLogger.h"

namespace Quorvel {
namespace {

// A null keyword means the type can't be parsed from a keyword, a null name that it can't be
// printed. The LONG row is found by "long" but has no name, and the UNDEF row is the reverse.
struct TypeRow {
  ParameterValue::Type type;
  const char* keyword;
  const char* name;
};
const TypeRow s_typeTable[] = {
    {ParameterValue::UNDEF_TYPE, nullptr, "UNDEF"}, {ParameterValue::STRING_TYPE, "string", "STRING"},
    {ParameterValue::INT_TYPE, "int", "INT"},      {ParameterValue::LONG_TYPE, "long", nullptr},
    {ParameterValue::BOOL_TYPE, "bool", "BOOL"},   {ParameterValue::FLOAT_TYPE, "float", "FLOAT"},
};

// Logs the wrong-type read; the caller then reports its own assertion.
void logWrongType(ParameterValue::Type requested, ParameterValue::Type actual) {
  const Logger& logger = parameterLogger();
  if (logger.isEnabledFor(ERROR)) {
    QUORVEL_ERROR(logger, InvalidParamValueTypeException(requested, actual));
  }
}

// The whole text read as a 32-bit signed integer in the base (16 takes an
// optional 0x prefix).
bool readInt(const std::string& text, int base, std::int32_t& out) {
  const char* start = text.c_str();
  char* stop = nullptr;
  // strtol sets errno only on an error, so an old ERANGE left standing would reject a good number.
  errno = 0;
  const long value = std::strtol(start, &stop, base);
  // Rejects a text without digits, trailing characters and overflow. The INT bounds are needed
  // where long has 64 bits: 2147483648 then fits a long but not the result.
  if (stop == start || *stop != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

// The whole text read as a float in plain decimal and exponent notation
// (no hexadecimal floats, no inf or nan); overflow fails.
bool readFloat(const std::string& text, float& out) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && text[i] == '.') {
    ++i;
    // Digits on both sides of the point count together, so "5." and ".5" pass and a lone "."
    // fails.
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != n) return false;
  const float value = std::strtof(text.c_str(), nullptr);
  // strtof returns an infinity on overflow, so "1e+39" fails. A number too small for a float is
  // not refused.
  if (value == HUGE_VALF || value == -HUGE_VALF) return false;
  out = value;
  return true;
}

}  // namespace

ParameterValue::ParameterValue(const ParameterValue& other) : m_type(other.m_type), m_value(other.m_value) {
  // The initializer copied the other value's pointer; a copy of the text replaces it, so that the
  // two values don't release the same memory.
  if (m_type == STRING_TYPE) m_value.szValue = NoSizeMemAllocator::strdup(other.m_value.szValue, getMemAccountName());
}

ParameterValue& ParameterValue::operator=(const ParameterValue& other) {
  if (this == &other) return *this;
  if (other.m_type == STRING_TYPE) {
    *this = other.m_value.szValue;
  } else {
    // The old text goes first, while m_type still tells that there is one.
    releaseText();
    m_type = other.m_type;
    m_value = other.m_value;
  }
  return *this;
}

ParameterValue& ParameterValue::operator=(const char* text) {
  // The text may be this value's own: copy before releasing.
  char* copy = NoSizeMemAllocator::strdup(text != nullptr ? text : "", getMemAccountName());
  releaseText();
  m_type = STRING_TYPE;
  m_value.szValue = copy;
  return *this;
}

// Overwrites the pointer without releasing it, so the value must not own a text yet. Replacing a
// value is the work of operator=.
void ParameterValue::setText(const char* text) {
  m_type = STRING_TYPE;
  m_value.szValue = NoSizeMemAllocator::strdup(text != nullptr ? text : "", getMemAccountName());
}

// Leaves the STRING tag with a null pointer, so the caller must set a new type or text straight
// after.
void ParameterValue::releaseText() {
  if (m_type == STRING_TYPE) {
    NoSizeMemAllocator::deallocate(m_value.szValue, getMemAccountName());
    m_value.szValue = nullptr;
  }
}

void ParameterValue::clear() {
  releaseText();
  m_type = UNDEF_TYPE;
}

// Shared check of the conversion operators, which pass their own line for the report. The tag must
// match exactly: an INT value is not readable as LONG. If the assertion returns, the operator
// gives null, zero or false.
bool ParameterValue::readableAs(Type type, const char* assertion, int line) const {
  if (m_type == type) return true;
  logWrongType(type, m_type);
  Assertion(false, assertion, QUORVEL_FILE, line);
  return false;
}

ParameterValue::operator const char*() const {
  return readableAs(STRING_TYPE, "m_type == STRING_TYPE", __LINE__) ? m_value.szValue : nullptr;
}

ParameterValue::operator int() const {
  return readableAs(INT_TYPE, "m_type == INT_TYPE", __LINE__) ? m_value.iValue : 0;
}

ParameterValue::operator long int() const {
  return readableAs(LONG_TYPE, "m_type == LONG_TYPE", __LINE__) ? m_value.lValue : 0;
}

ParameterValue::operator bool() const {
  return readableAs(BOOL_TYPE, "m_type == BOOL_TYPE", __LINE__) && m_value.bValue;
}

ParameterValue::operator float() const {
  return readableAs(FLOAT_TYPE, "m_type == FLOAT_TYPE", __LINE__) ? m_value.fValue : 0.0f;
}

// Takes any type without an assertion, unlike operator bool. A string is true when it isn't empty,
// so the string "0" is true while the int 0 is false; an undefined value is false.
bool ParameterValue::isPerlTrue() const {
  switch (m_type) {
    case STRING_TYPE: return m_value.szValue[0] != '\0';
    case INT_TYPE: return m_value.iValue != 0;
    case LONG_TYPE: return m_value.lValue != 0;
    case BOOL_TYPE: return m_value.bValue;
    case FLOAT_TYPE: return m_value.fValue != 0.0f;
    default: return false;
  }
}

// Tries int, float, bool and string in that order and keeps the first that fits both text and
// request. If none does, the value stays undefined, which Parameter reports as a wrong type. A
// LONG request always ends undefined, since no branch makes a long.
void ParameterValue::initFromText(const char* in_szText, Type requested, bool trim) {
  QUORVEL_ASSERT(in_szText != 0);
  if (in_szText == nullptr) return;
  // This releases the value's own text, so in_szText must not point into it. It also makes the
  // value undefined for the returns below that assign nothing.
  clear();

  const char* start = in_szText;
  if (trim) {
    while (OS::isspace(*start)) ++start;
  }
  if (*start == '\0') {
    // Empty text is a defined empty string when a string is allowed, and undefined for the other
    // types.
    if (requested == UNDEF_TYPE || requested == STRING_TYPE) *this = "";
    return;
  }

  const char* firstSpace = nullptr;
  const char* lastSpace = nullptr;
  // Keeps plain words away from the number parsing: "face" has only hexadecimal letters and would
  // otherwise read as a base 16 number.
  bool hasDigit = false;
  const char* end = start;
  for (; *end != '\0'; ++end) {
    if (OS::isspace(*end)) {
      if (firstSpace == nullptr) firstSpace = end;
      lastSpace = end;
    } else if (*end >= '0' && *end <= '9') {
      hasDigit = true;
    }
  }
  if (trim && lastSpace == end - 1) {
    while (end > start && OS::isspace(end[-1])) --end;
  }
  // Compared with the trimmed end, so "ab " has no inner space and "a b " has one. Text with an
  // inner space can only become a string.
  const bool innerSpace = firstSpace != nullptr && firstSpace < end;
  const std::string text(start, end);

  // An explicit STRING request keeps the text whatever it looks like.
  if (hasDigit && !innerSpace && requested != STRING_TYPE) {
    std::int32_t number = 0;
    float real = 0.0f;
    if (readInt(text, 10, number)) {
      if (requested == UNDEF_TYPE || requested == INT_TYPE) {
        *this = static_cast<int>(number);
        return;
      }
      // A whole number also satisfies a FLOAT request: "3" gives 3.0. A BOOL request for "1"
      // matches neither branch and ends undefined.
      if (requested == FLOAT_TYPE) {
        *this = static_cast<float>(number);
        return;
      }
    } else if (readInt(text, 16, number) || readInt(text, 8, number)) {
      // The 0x prefix is optional and base 16 comes before float, so "1f" gives 31 and "1e5" gives
      // 485, while "1.5" and "1e+5" go on to readFloat. A FLOAT request for such a text returns
      // undefined.
      if (requested == UNDEF_TYPE || requested == INT_TYPE) *this = static_cast<int>(number);
      return;
    } else if (readFloat(text, real) && (requested == UNDEF_TYPE || requested == FLOAT_TYPE)) {
      *this = real;
      return;
    }
  }
  if (!innerSpace && (requested == UNDEF_TYPE || requested == BOOL_TYPE)) {
    if (text.size() == 4 && strcasecmp(text.c_str(), "true") == 0) {
      *this = true;
      return;
    }
    if (text.size() == 5 && strcasecmp(text.c_str(), "false") == 0) {
      *this = false;
      return;
    }
  }
  if (requested == UNDEF_TYPE || requested == STRING_TYPE) *this = text;
}

const char* ParameterValue::getTypeAsString(Type type) {
  for (const auto& row : s_typeTable) {
    if (row.type == type && row.name != nullptr) return row.name;
  }
  QUORVEL_ASSERT(!"ParameterValue type without a name");
  return "";
}

// Case is ignored. Null and unknown keywords both give UNDEF_TYPE.
ParameterValue::Type ParameterValue::parseTypeString(const char* keyword) {
  if (keyword == nullptr) return UNDEF_TYPE;
  for (const auto& row : s_typeTable) {
    if (row.keyword != nullptr && strcasecmp(row.keyword, keyword) == 0) return row.type;
  }
  return UNDEF_TYPE;
}

std::ostream& ParameterValue::dump(std::ostream& os) const {
  switch (m_type) {
    case UNDEF_TYPE: return os << "type=UNDEF";
    case STRING_TYPE:
    case INT_TYPE:
    case BOOL_TYPE:
    case FLOAT_TYPE: return os << "type=" << getTypeAsString(m_type) << " value=" << *this;
    default: QUORVEL_ASSERT(!"ParameterValue::dump of a LONG or unknown type"); return os;
  }
}

// Strings print without quotes, so the type may not survive a round trip: the string "12" prints
// as 12 and reads back as an int.
std::ostream& operator<<(std::ostream& os, const ParameterValue& value) {
  switch (value.m_type) {
    case ParameterValue::STRING_TYPE: return os << value.m_value.szValue;
    case ParameterValue::INT_TYPE: return os << value.m_value.iValue;
    case ParameterValue::LONG_TYPE: return os << value.m_value.lValue;
    case ParameterValue::BOOL_TYPE: return os << (value.m_value.bValue ? "true" : "false");
    case ParameterValue::FLOAT_TYPE: return os << value.m_value.fValue;
    default: return os << "UNDEF";
  }
}

// Values of different types are unequal even when the numbers agree, as with int 1 and float 1.
// Two undefined values hit the assertion, so check defined() first.
bool operator==(const ParameterValue& a, const ParameterValue& b) {
  if (a.m_type != b.m_type) return false;
  switch (a.m_type) {
    case ParameterValue::STRING_TYPE: return std::strcmp(a.m_value.szValue, b.m_value.szValue) == 0;
    case ParameterValue::INT_TYPE: return a.m_value.iValue == b.m_value.iValue;
    case ParameterValue::BOOL_TYPE: return a.m_value.bValue == b.m_value.bValue;
    case ParameterValue::FLOAT_TYPE: return a.m_value.fValue == b.m_value.fValue;
    default: QUORVEL_ASSERT(!"ParameterValue equality of UNDEF or LONG values"); return false;
  }
}

// Takes one whitespace-delimited word. When none is left, the value is cleared and the stream
// stays failed, which ends a reading loop.
std::istream& operator>>(std::istream& is, ParameterValue& value) {
  std::string word;
  if (is >> word) {
    value.initFromText(word.c_str(), ParameterValue::UNDEF_TYPE, true);
  } else {
    value.clear();
  }
  return is;
}

std::ostream& InvalidParamValueTypeException::write(std::ostream& os) const {
  return os << "InvalidParamValueTypeException : requested " << ParameterValue::getTypeAsString(m_requested)
            << " actual " << ParameterValue::getTypeAsString(m_actual);
}

}  // namespace Quorvel
