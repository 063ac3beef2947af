/*
 * Saves both open-file limits, replaces just the soft one, and on destruction restores them if
 * that change had taken effect.
 */
#include "quorvel-testing/DescriptorLimit.h"

namespace Quorvel::Testing {

DescriptorLimit::DescriptorLimit(rlim_t soft) {
  if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
  rlimit wanted = m_saved;
  wanted.rlim_cur = soft;
  m_bSet = soft <= m_saved.rlim_max && ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
}

DescriptorLimit::~DescriptorLimit() {
  if (m_bSet) ::setrlimit(RLIMIT_NOFILE, &m_saved);
}

}  // namespace Quorvel::Testing
