// An allocation that a cross-task operation answers with false rather than
// with an exception: the caller then posts nothing and frees what it was
// given.
#pragma once

#include <new>
#include <utility>

namespace Quorvel {

template <class T, class... Args>
T* tryNew(Args&&... args) {
  try {
    return new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace Quorvel
