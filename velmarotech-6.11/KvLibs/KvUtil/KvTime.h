// The stack's time: a signed count of microseconds since 1 January 1601 UTC.
#pragma once

#include <cstdint>

// Wraps a single int64_t without range checks, so sums and differences must stay within its range.
class KvTime {
public:
  KvTime() = default;
  KvTime(int64_t microseconds) : m_Time(microseconds) {}  // NOLINT: a time is its count

  int64_t getAsLong() const { return m_Time; }

  bool operator<(const KvTime& other) const { return m_Time < other.m_Time; }
  bool operator<=(const KvTime& other) const { return m_Time <= other.m_Time; }
  bool operator==(const KvTime& other) const { return m_Time == other.m_Time; }
  bool operator!=(const KvTime& other) const { return m_Time != other.m_Time; }

  // Widened without a sign: 4000000000 adds over an hour instead of turning negative. A plain int
  // fits neither overload better and does not compile; 5u does.
  KvTime& operator+=(uint32_t microseconds) { return *this += static_cast<int64_t>(microseconds); }
  KvTime& operator+=(int64_t microseconds) {
    m_Time += microseconds;
    return *this;
  }
  KvTime& operator-=(uint32_t microseconds) { return *this -= static_cast<int64_t>(microseconds); }
  KvTime& operator-=(int64_t microseconds) {
    m_Time -= microseconds;
    return *this;
  }
  // Gives a plain count, negative when the other time is later: 5 - 8 is -3.
  int64_t operator-(const KvTime& other) const { return m_Time - other.m_Time; }

  static KvTime sGetCurrentTime();

private:
  int64_t m_Time = 0;
};
