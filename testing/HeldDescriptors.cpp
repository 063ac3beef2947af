#include "quorvel-testing/HeldDescriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Quorvel::Testing {
namespace {

// Room for the descriptors held and for what the process opens past them,
// within the open-file limit as it is: a reactor made earlier takes no
// descriptor past the limit in force then.
bool roomFor(int past) {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= static_cast<rlim_t>(past) * 2;
}

}  // namespace

HeldDescriptors::HeldDescriptors(int past) {
  if (!roomFor(past)) return;
  for (;;) {
    const int descriptor = ::open("/dev/null", O_RDONLY);
    if (descriptor < 0) break;
    m_descriptors.push_back(descriptor);
    if (descriptor >= past - 1) return;
  }
  for (const int descriptor : m_descriptors) ::close(descriptor);
  m_descriptors.clear();
}

HeldDescriptors::~HeldDescriptors() {
  for (const int descriptor : m_descriptors) ::close(descriptor);
}

}  // namespace Quorvel::Testing
