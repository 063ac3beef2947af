// Descriptors held open (on /dev/null) while the object lives, so that what
// the process opens next is numbered past them: each open takes the lowest
// free number, and every number below `past` is taken. FD_SETSIZE (1,024)
// is where select-based watchers stop.
#pragma once

#include <vector>

namespace Quorvel::Testing {

class HeldDescriptors {
public:
  explicit HeldDescriptors(int past = 1100);
  ~HeldDescriptors();
  HeldDescriptors(const HeldDescriptors&) = delete;
  HeldDescriptors& operator=(const HeldDescriptors&) = delete;

  // False when the open-file limit leaves no room for them and as many
  // more (none is held then).
  bool holding() const { return !m_descriptors.empty(); }

private:
  std::vector<int> m_descriptors;
};

}  // namespace Quorvel::Testing
