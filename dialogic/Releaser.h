// Gives a handle back to its manager when the last holder lets it go.
#pragma once

#include "HandleManager.h"

namespace Quorvel {

class ReleaserBase {
public:
  virtual ~ReleaserBase() = default;
};

template <class T>
class Releaser : public ReleaserBase {
public:
  Releaser(HandleManager<T>* manager, const T& handle) : m_pManager(manager), m_handle(handle) {}
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() override { m_pManager->releaseHandle(m_handle); }

private:
  HandleManager<T>* m_pManager;
  T m_handle;
};

}  // namespace Quorvel
