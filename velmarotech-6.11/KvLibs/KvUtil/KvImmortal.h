// A process-wide object that is never deleted, also not by handles that take
// and drop it: counted once for good when it is made. For objects that may
// still be used while the process exits.
#pragma once

template <class T, class... Args>
T* kvMakeImmortal(Args... args) {
  T* made = new T(args...);
  made->AddRef();
  return made;
}
