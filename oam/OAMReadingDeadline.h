// When the SOAP service's parsers must have read a request. They look at
// it before each piece they read, so that a parse under way stops there,
// wherever its time goes; the clock is the service's, which tests replace.
#pragma once

#include <chrono>

namespace Quorvel {

class OAMReadingDeadline {
public:
  using Clock = std::chrono::steady_clock;

  OAMReadingDeadline(Clock::time_point (*now)(), Clock::duration limit) : m_now(now), m_end(now() + limit) {}

  // Once true, true for good.
  bool passed() {
    if (!m_bPassed && m_now() >= m_end) m_bPassed = true;
    return m_bPassed;
  }

private:
  Clock::time_point (*m_now)();
  Clock::time_point m_end;
  bool m_bPassed = false;
};

}  // namespace Quorvel
