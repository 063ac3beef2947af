// Faults a test asks a simulation to inject: a function (or any, "*") on a
// device (or any, "*") fails once, n times or always, with an error code of
// the simulated API. The simulation asks check() on every call.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qsim {

class FaultTable {
public:
  static constexpr int kAlways = 0;

  // times: 1 for once, n, or kAlways.
  void add(const std::string& function, const std::string& device, int times, int error);
  // The error to fail this call with, using one of the fault's times.
  std::optional<int> check(const std::string& function, const std::string& device);
  void clear();
  size_t size() const;

private:
  struct Fault {
    std::string function;
    std::string device;
    int remaining;   // kAlways: no end
    int error;
  };
  mutable std::mutex m_mutex;
  std::vector<Fault> m_faults;
};

}  // namespace qsim
