/*
 * Reads a "z=" value pair by pair into one text, then cuts that text into elements that are joined
 * again for writing. Each offset read decides whether another pair must follow, so the loop ends
 * only at a line end or by throwing. Parsing and the setter share the same splitting, but only
 * parsing checks digits and units.
 */
#include "KvSdpTimeZoneField.h"

#include <cstring>
#include <string>

#include "KvException.h"
#include "KvSdpText.h"

namespace {
constexpr size_t kMaxZoneText = 510;
constexpr unsigned kMinAdjustmentDigits = 10;
const char* const kInvalidZone = "KvSdpTimeField::Invalid Time Zone Field";

// Reads the adjustment time and its blank into collected.
void readAdjustmentTime(KvSdpText::Cursor& text, std::string& collected) {
  int c = text.read();
  // Refuses a leading zero as well as a missing number.
  if (c < '1' || c > '9') KvException::sThrow(kInvalidZone);
  unsigned digits = 0;
  for (; KvSdpText::isDigit(c); c = text.read(), ++digits) collected += static_cast<char>(c);
  if (digits < kMinAdjustmentDigits || c != ' ') KvException::sThrow(kInvalidZone);
  collected += ' ';
}

// Reads the offset into collected and tells whether another pair follows.
bool readOffset(KvSdpText::Cursor& text, std::string& collected) {
  if (text.peek() == '-') {
    text.read();
    collected += '-';
  }
  collected += std::to_string(text.number());
  const int c = text.read();
  // A blank commits the value to another pair, so one left before the line end fails in
  // readAdjustmentTime.
  if (c == ' ') {
    collected += ' ';
    return true;
  }
  if (c != -1 && strchr("dhms", c) != nullptr) {
    collected += static_cast<char>(c);
    if (text.read() != ' ') KvException::sThrow(kInvalidZone);
    collected += ' ';
    return true;
  }
  if (c == '\r') {
    text.read();
    return false;
  }
  if (c == '\n') return false;
  KvException::sThrow("KvSdpTimeField::Invalid Time Zone Field 1");
}
}  // namespace

KvSdpTimeZoneField::KvSdpTimeZoneField(const char* value) : KvSdpField("z") { sParseText(*this, value); }

void KvSdpTimeZoneField::setTimeZoneElements(const char* text) {
  // A null text keeps the old elements, yet the field is still marked changed.
  if (text != nullptr) {
    m_Elements.clear();
    addTimeZoneElements(text);
  }
  setChangedFlag();
}

void KvSdpTimeZoneField::addTimeZoneElements(const char* text) {
  if (text == nullptr) return;
  const char* end = strstr(text, "\r\n");
  if (end == nullptr) end = text + strlen(text);
  // Every second blank closes an element.
  const char* start = text;
  unsigned blanks = 0;
  for (const char* p = text; p < end; ++p) {
    // For "1 2 3 4" the blank at index 3 is the second one: it closes "1 2", and the next element
    // starts at index 4.
    if (*p != ' ' || ++blanks % 2 != 0) continue;
    if (p > start) m_Elements.emplace_back(start, static_cast<unsigned>(p - start));
    start = p + 1;
  }
  if (end > start) m_Elements.emplace_back(start, static_cast<unsigned>(end - start));
  setChangedFlag();
}

void KvSdpTimeZoneField::parse(KvSdpText::Cursor& text) {
  if (sIsEmptyValue(text)) KvException::sThrow("KvSdpTimeZoneField::parse() Incomplete Time Zone Field");
  std::string collected;
  bool more = true;
  while (more) {
    readAdjustmentTime(text, collected);
    more = readOffset(text, collected);
    if (collected.size() > kMaxZoneText) KvException::sThrow(kInvalidZone);
  }
  // The old elements are dropped only once every pair has been read, so a value that throws leaves
  // them as they were.
  m_Elements.clear();
  addTimeZoneElements(collected.c_str());
}

void KvSdpTimeZoneField::write(KvSdpText::Writer& out) const {
  if (m_Elements.empty()) KvException::sThrow("No time zone elements in KvSdpTimeZoneField::serialize()");
  writeHead(out);
  out << sJoin(m_Elements) << KvSdpText::kCrLf;
}
