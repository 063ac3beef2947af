// Peer data that names an in-memory media device: its holder asks it for a
// device of its own through which it drives that endpoint's device.
#pragma once

#include <quorvel/InMemoryMediaDevice>

namespace Quorvel {

class InMemoryMediaDriver {
public:
  virtual ~InMemoryMediaDriver() = default;
  // A new device that the caller owns; null when none could be made.
  virtual InMemoryMediaDevice* getInMemoryMediaDevice() const = 0;
};

}  // namespace Quorvel
