// A value that one thread gives once and another waits for: copies share
// it, the first value given stays. The answer of a synchronous question
// travels in one.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <ace/OS_NS_errno.h>
#include <ace/Time_Value.h>

#include <quorvel/OS>

namespace Quorvel {

template <class T>
class OneShotFuture {
public:
  OneShotFuture() : m_pState(std::make_shared<State>()) {}

  // False when a value was given before: that one stays.
  bool set(const T& value) const {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    if (m_pState->value.has_value()) return false;
    m_pState->value = value;
    m_pState->ready.notify_all();
    return true;
  }

  // Waits at most `timeout` (ACE_Time_Value::max_time: without limit);
  // false, with errno ETIME, when the time ran out first.
  bool get(T& value, const ACE_Time_Value& timeout) const {
    std::unique_lock<std::mutex> lock(m_pState->mutex);
    const auto given = [this] { return m_pState->value.has_value(); };
    if (timeout == ACE_Time_Value::max_time) {
      m_pState->ready.wait(lock, given);
    } else if (!m_pState->ready.wait_for(lock, std::chrono::microseconds(timeout.sec() * 1000000 + timeout.usec()),
                                         given)) {
      errno = ETIME;
      return false;
    }
    value = *m_pState->value;
    return true;
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
  };
  std::shared_ptr<State> m_pState;
};

// The text of the last error number, or of the system's last error when
// that number is 0.
inline std::string lastErrorText() { return OS::strerror(errno != 0 ? errno : ACE_OS::last_error()); }

}  // namespace Quorvel
