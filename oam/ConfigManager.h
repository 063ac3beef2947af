// A component that is handed the application's configuration before it
// starts.
#pragma once

#include <quorvel/Object>
#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

namespace Quorvel {

class ConfigManager : public virtual Object {
public:
  virtual bool initialize(const TSHandle<ROConfiguration>& config) = 0;
};

}  // namespace Quorvel
