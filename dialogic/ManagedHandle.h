// An object lent by a manager: copies share it, and the last copy to go
// gives it back through its releaser.
#pragma once

#include <quorvel/CountedBuiltInPtr>
#include <quorvel/CountedObjPtr>

#include "Releaser.h"

namespace Quorvel {

template <class T, class RC>
class ManagedHandle {
public:
  ManagedHandle() = default;
  explicit ManagedHandle(const CountedObjPtr<T, RC>& object) : m_pObject(object) {}

  T* get() const { return m_pObject.get(); }
  T* operator->() const { return m_pObject.get(); }
  bool isNull() const { return m_pObject.isNull(); }
  const CountedObjPtr<T, RC>& getObject() const { return m_pObject; }

  // Takes ownership of the releaser.
  void setReleaser(ReleaserBase* releaser) { m_pReleaser = CountedBuiltInPtr<ReleaserBase, RC>(releaser); }
  bool hasReleaser() const { return !m_pReleaser.isNull(); }

  // Gives the object back when this was the last copy.
  void reset() { *this = ManagedHandle(); }

private:
  // Declared last, the releaser goes first, while the object is still held here.
  CountedObjPtr<T, RC> m_pObject;
  CountedBuiltInPtr<ReleaserBase, RC> m_pReleaser;
};

}  // namespace Quorvel
