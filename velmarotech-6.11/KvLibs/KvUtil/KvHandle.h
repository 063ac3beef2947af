// A counted handle on a T (a KvObject class); one pointer wide, passed by
// value; a move hands the count over and leaves the source nil.
// Conversions from handles of other classes check the type at run time and
// throw KvAssertionFailure when it does not fit; one to a base class needs
// no check.
#pragma once

#include <type_traits>

#include "KvHandleBase.h"
#include "KvObject.h"

template <class T>
class KvHandle : public KvHandleBase {
public:
  KvHandle() = default;
  KvHandle(const T* object) : KvHandleBase(object) {}  // NOLINT: handles are made from pointers everywhere
  KvHandle(const KvHandle& other) : KvHandleBase(other) {}
  KvHandle(KvHandle&& other) noexcept : KvHandleBase(static_cast<KvHandleBase&&>(other)) {}
  template <class U>
  KvHandle(const KvHandle<U>& other)  // NOLINT: converting, checked
      : KvHandleBase(other.getObject(), converted(other)) {}
  explicit KvHandle(const KvObject* object) requires(!std::is_same_v<T, KvObject>)
      : KvHandleBase(object, dynamic_cast<const T*>(object)) {}

  KvHandle& operator=(const KvHandle& other) {
    assign(other.getObject());
    return *this;
  }
  KvHandle& operator=(KvHandle&& other) noexcept {
    take(other);
    return *this;
  }
  KvHandle& operator=(const T* object) {
    assign(object);
    return *this;
  }
  template <class U>
  KvHandle& operator=(const KvHandle<U>& other) {
    assign(other.getObject(), converted(other));
    return *this;
  }

  T* get() const { return static_cast<T*>(getObject()); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

private:
  // Null when the other's object is no T.
  template <class U>
  static const T* converted(const KvHandle<U>& other) {
    if constexpr (std::is_convertible_v<U*, T*>) {
      return other.get();
    } else {
      return dynamic_cast<const T*>(other.getObject());
    }
  }
};
