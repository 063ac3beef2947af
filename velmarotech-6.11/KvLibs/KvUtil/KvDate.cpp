/*
 * Converts between seconds since the epoch, calendar fields in UTC and the SIP date text. The
 * fields are the shared state: breakDown fills them from seconds, constructKvDate from a text, and
 * toSeconds turns them back for comparing and shifting. Neither the setters nor the parser check
 * the week day against the date; addSeconds computes it anew.
 */
#include "KvDate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "KvException.h"

const char* const KvDate::WKDAY[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const KvDate::MONTH[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Pieces of a text, each up to one of the separators given for it; leading
// separators are skipped, as strtok does.
class DatePieces {
public:
  // Works on its own copy, because strtok_r writes terminators into the text.
  explicit DatePieces(const char* text) : m_Text(text) { m_pNext = m_Text.data(); }
  DatePieces(const DatePieces&) = delete;
  DatePieces& operator=(const DatePieces&) = delete;

  // The next piece, or null when none is left.
  const char* next(const char* separators) {
    const char* piece = strtok_r(m_pNext, separators, &m_pSave);
    // strtok_r wants the text only on the first call; with null it goes on from m_pSave.
    m_pNext = nullptr;
    return piece;
  }

private:
  std::string m_Text;
  char* m_pNext;
  char* m_pSave = nullptr;
};

// Base 10 keeps "08" and "09" from being read as octal.
int leadingNumber(const char* piece) { return static_cast<int>(std::strtol(piece, nullptr, 10)); }

}  // namespace

KvDate::KvDate() : KvDate(0) {}

KvDate::KvDate(int seconds) { breakDown(static_cast<long>(std::time(nullptr)) + seconds); }

KvDate::KvDate(const char* text) : KvDate(0) { constructKvDate(text); }

void KvDate::breakDown(long secondsSinceEpoch) {
  const time_t time = secondsSinceEpoch;
  tm fields{};
  gmtime_r(&time, &fields);
  m_Second = fields.tm_sec;
  m_Minute = fields.tm_min;
  m_Hour = fields.tm_hour;
  m_Day = fields.tm_mday;
  m_Month = fields.tm_mon;
  m_Year = fields.tm_year;
  m_WeekDay = fields.tm_wday;
  m_YearDay = fields.tm_yday;
  m_IsDst = fields.tm_isdst;
}

long KvDate::toSeconds() const {
  tm fields{};
  fields.tm_sec = m_Second;
  fields.tm_min = m_Minute;
  fields.tm_hour = m_Hour;
  fields.tm_mday = m_Day;
  fields.tm_mon = m_Month;
  fields.tm_year = m_Year;
  // timegm ignores the week day and carries fields that are out of range, so January 32 counts as
  // February 1.
  return static_cast<long>(timegm(&fields));
}

long KvDate::getDelta() const { return toSeconds() - static_cast<long>(std::time(nullptr)); }

// Going through seconds carries into the larger fields: 23:59:50 plus 15 becomes 00:00:05 on the
// next day.
void KvDate::addSeconds(int seconds) { breakDown(toSeconds() + seconds); }

void KvDate::setZone(const char* zone) {
  std::strncpy(m_Zone, zone != nullptr ? zone : "", sizeof m_Zone - 1);
  // strncpy writes no terminator when the zone fills all 11 bytes.
  m_Zone[sizeof m_Zone - 1] = '\0';
}

const char* KvDate::getDay(int index) { return index >= 0 && index < 7 ? WKDAY[index] : nullptr; }

int KvDate::getDay(const char* name) {
  // A null name gives -1, so the parser can pass a missing piece straight in.
  for (int i = 0; name != nullptr && i < 7; ++i) {
    if (std::strcmp(WKDAY[i], name) == 0) return i;
  }
  return -1;
}

const char* KvDate::getMonth(int index) { return index >= 0 && index < 12 ? MONTH[index] : nullptr; }

int KvDate::getMonth(const char* name) {
  for (int i = 0; name != nullptr && i < 12; ++i) {
    if (std::strcmp(MONTH[i], name) == 0) return i;
  }
  return -1;
}

char* KvDate::getKvDate(char* buffer) const {
  int length = 0;
  // A date parsed without a day name has week day -1 and is written without one.
  if (m_WeekDay >= 0 && m_WeekDay <= 6) length = std::sprintf(buffer, "%s, ", WKDAY[m_WeekDay]);
  const char* month = getMonth(m_Month);
  std::sprintf(buffer + length, "%02d %s %4d %02d:%02d:%02d %s", m_Day, month != nullptr ? month : "", m_Year + 1900,
               m_Hour, m_Minute, m_Second, m_Zone);
  return buffer;
}

void KvDate::constructKvDate(const char* text) {
  if (text == nullptr || *text == '\0') KvException::sThrow("KvDate cannot be constructed from NULL string");
  DatePieces withDay(text);
  DatePieces withoutDay(text);
  // For "Sun, 06 Nov 1994" the piece is "Sun"; without a comma it is the whole text, which matches
  // no day name and gives -1.
  m_WeekDay = getDay(withDay.next(","));
  // A date without a day name is read again from its start.
  DatePieces& pieces = m_WeekDay >= 0 ? withDay : withoutDay;

  const char* piece = pieces.next(" ");
  const int day = piece != nullptr ? leadingNumber(piece) : -1;
  if (day == -1) KvException::sThrow("Invalid Integer Day of Month in KvDate");
  m_Day = day;

  const int month = getMonth(pieces.next(" "));
  if (month < 0) KvException::sThrow("Invalid Month in KvDate");
  m_Month = month;

  piece = pieces.next(" ");
  if (piece == nullptr) KvException::sThrow("Invalid Year in KvDate");
  const int year = leadingNumber(piece);
  // Kept as years since 1900: 1994 gives 94. Two-digit years split at 50, so 24 gives 124 (2024)
  // and 94 stays 94 (1994).
  m_Year = year > 1900 ? year - 1900 : (year < 50 ? year + 100 : year);

  static const struct {
    const char* separators;
    const char* error;
    int KvDate::*field;
  } kClock[] = {
      {":", "Invalid Hour Integer in KvDate", &KvDate::m_Hour},
      {":", "Invalid Minute Integer in KvDate", &KvDate::m_Minute},
      {" ", "Invalid Second Integer in Date", &KvDate::m_Second},
  };
  // The separator is the one that ends the piece: in "08:49:37 GMT" colons end 08 and 49, and the
  // blank ends 37.
  for (const auto& part : kClock) {
    piece = pieces.next(part.separators);
    if (piece == nullptr) KvException::sThrow(part.error);
    this->*part.field = leadingNumber(piece);
  }

  piece = pieces.next(" ");
  if (piece == nullptr || std::strcmp(piece, "GMT") != 0) KvException::sThrow("Invalid Time Zone in Date");
}
