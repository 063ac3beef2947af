// A calendar time in UTC with the SIP date text (RFC 1123, as RFC 3261 uses
// it): "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

class KvDate {
public:
  static const char* const WKDAY[7];
  static const char* const MONTH[12];

  // Now.
  KvDate();
  // Now plus that many seconds (negative allowed).
  explicit KvDate(int seconds);
  // Parses a SIP date; throws KvException on errors.
  explicit KvDate(const char* text);

  void constructKvDate(const char* text);
  // Writes the date text into buffer (at least 30 bytes) and returns it.
  char* getKvDate(char* buffer) const;

  static const char* getDay(int index);
  // The index of a day name (exact match), -1 when it is none.
  static int getDay(const char* name);
  static const char* getMonth(int index);
  static int getMonth(const char* name);
  const char* getDayOfWeek() const { return getDay(m_WeekDay); }
  const char* getMonthOfYear() const { return getMonth(m_Month); }
  void setMonthOfYear(const char* name) { m_Month = getMonth(name); }

  int getYear() const { return m_Year; }  // years since 1900
  int getMonth() const { return m_Month; }
  int getDate() const { return m_Day; }
  int getHour() const { return m_Hour; }
  int getMinute() const { return m_Minute; }
  int getSecond() const { return m_Second; }
  int getWeekDay() const { return m_WeekDay; }
  void setMonth(int month) { m_Month = month; }
  void setDate(int day) { m_Day = day; }
  void setHour(int hour) { m_Hour = hour; }
  void setMinute(int minute) { m_Minute = minute; }
  void setSecond(int second) { m_Second = second; }
  void setWeekDay(int weekDay) { m_WeekDay = weekDay; }
  // At most 11 characters are kept.
  void setZone(const char* zone);
  const char* getZone() const { return m_Zone; }

  // Against the current time, in whole seconds.
  bool equals() const { return getDelta() == 0; }
  bool before() const { return getDelta() > 0; }  // the date lies ahead
  bool after() const { return getDelta() < 0; }   // the date has passed
  // The date minus now, in seconds.
  long getDelta() const;

  void addSeconds(int seconds);
  void subtractSeconds(int seconds) { addSeconds(-seconds); }

private:
  void breakDown(long secondsSinceEpoch);
  long toSeconds() const;

  // The fields of the standard calendar time structure, in its order.
  int m_Second = 0;
  int m_Minute = 0;
  int m_Hour = 0;
  int m_Day = 1;
  int m_Month = 0;
  int m_Year = 70;
  int m_WeekDay = 4;
  int m_YearDay = 0;
  int m_IsDst = 0;
  char m_Zone[12] = "GMT";
};
