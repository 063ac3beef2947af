// When the SOAP service's parsers must have read a request. They ask it
// before each piece they read, so that a parse under way stops there,
// wherever its time goes, and it remembers whether it stopped one: what
// comes after the reading (the command's execution) is not bounded by it.
// The clock is the service's, which tests replace.
#pragma once

#include <chrono>

namespace Quorvel {

class OAMReadingDeadline {
public:
  using Clock = std::chrono::steady_clock;

  OAMReadingDeadline(Clock::time_point (*now)(), Clock::duration limit) : m_now(now), m_end(now() + limit) {}

  // Whether a parser may read another piece: not once the deadline has
  // passed, and never again after a refusal.
  bool allowsReading() {
    if (!m_bRefused && m_now() >= m_end) m_bRefused = true;
    return !m_bRefused;
  }
  // Whether a parser was stopped: it did not read the whole request.
  bool stoppedReading() const { return m_bRefused; }

private:
  Clock::time_point (*m_now)();
  Clock::time_point m_end;
  bool m_bRefused = false;
};

}  // namespace Quorvel
