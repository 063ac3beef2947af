// The process's soft limit on open descriptors, set for a scope and put
// back at its end.
#pragma once

#include <sys/resource.h>

namespace Quorvel::Testing {

class DescriptorLimit {
public:
  explicit DescriptorLimit(rlim_t soft);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  // False when the hard limit is below `soft` or the system refused it.
  bool set() const { return m_bSet; }

private:
  rlimit m_saved{};
  bool m_bSet = false;
};

}  // namespace Quorvel::Testing
