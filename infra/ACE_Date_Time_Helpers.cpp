/*
 * Turns a date written as the number YYYYMMDD into an ACE_Date_Time and orders such values by
 * calendar day.
 */
#include <quorvel/ACE_Date_Time_Helpers>

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include <ace/Date_Time.h>
#include <regexx/Regexx.h>

#include <quorvel/AceCleanupLogger>

QUORVEL_FILE_LOGGER(dateTimeLogger, "quorvel.infra.ACE_Date_Time_Helpers")

namespace Quorvel {

bool ACE_Date_Time_Helpers::intToDate_Time(int date, ACE_Date_Time& out) {
  std::ostringstream os;
  // Padding to eight characters keeps the groups in place: 315 becomes five blanks and 315, read
  // as year 0, month 3, day 15.
  os << std::setw(8) << date;
  const std::string text = os.str();
  regexx::Regexx rx;
  if (rx.exec(text, "(....)(..)(..)") == 1 && rx.matches().front().atoms.size() == 3) {
    const auto& groups = rx.matches().front().atoms;
    // strtol skips the leading blanks of a short number.
    out.year(std::strtol(groups[0].c_str(), nullptr, 10));
    out.month(std::strtol(groups[1].c_str(), nullptr, 10));
    out.day(std::strtol(groups[2].c_str(), nullptr, 10));
    return true;
  }
  QUORVEL_DEBUG(dateTimeLogger(), "Malformed date: " << text);
  return false;
}

// Only the date counts: of two times on the same day, neither is greater.
bool operator>(const ACE_Date_Time& a, const ACE_Date_Time& b) {
  if (a.year() != b.year()) return a.year() > b.year();
  if (a.month() != b.month()) return a.month() > b.month();
  return a.day() > b.day();
}

}  // namespace Quorvel
