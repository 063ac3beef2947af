/*
 * Keeps an ordered list of errors to inject, each with a function and a device pattern, and hands
 * out at most one per check. Matching and counting down happen under one lock, so two threads
 * cannot both use a fault's last turn.
 */
#include "simmedia/FaultTable.h"

#include <stdexcept>

namespace qsim {
namespace {

// The star is special only as the whole pattern; inside a longer one it is compared literally.
bool matches(const std::string& pattern, const std::string& value) { return pattern == "*" || pattern == value; }

}  // namespace

void FaultTable::add(const std::string& function, const std::string& device, int times, int error) {
  if (function.empty() || device.empty() || times < 0) throw std::invalid_argument("not a fault");
  std::lock_guard<std::mutex> guard(m_mutex);
  m_faults.push_back(Fault{function, device, times, error});
}

std::optional<int> FaultTable::check(const std::string& function, const std::string& device) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The earliest fault added wins.
  for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
    if (!matches(it->function, function) || !matches(it->device, device)) continue;
    const int error = it->error;
    // A fault with 2 turns left answers two matching checks and is erased on the second. The error
    // is copied beforehand because erase destroys the entry.
    if (it->remaining != kAlways && --it->remaining == 0) m_faults.erase(it);
    return error;
  }
  return std::nullopt;
}

void FaultTable::clear() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_faults.clear();
}

size_t FaultTable::size() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_faults.size();
}

}  // namespace qsim
