// Takes back an object known by a handle: the other end of a Releaser.
#pragma once

namespace Quorvel {

template <class T>
class HandleManager {
public:
  HandleManager() = default;
  HandleManager(const HandleManager&) {}
  HandleManager& operator=(const HandleManager&) { return *this; }
  virtual ~HandleManager() = default;

  virtual bool releaseHandle(T& handle) = 0;
};

}  // namespace Quorvel
