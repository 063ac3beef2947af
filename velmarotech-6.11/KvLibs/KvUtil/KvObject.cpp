/*
 * Supplies the defaults and rare paths behind the inline reference counting: identity by address,
 * a printable class name, and counts kept on another object. AddRef and Release come here only for
 * negative counts. Derived classes change equality by overriding compareWith, which compare and
 * equals both go through.
 */
#include "KvObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>

#include <quorvel/Assertion>

#include "KvAssertionFailure.h"
#include "KvOutputStream.h"

void KvObject::reportLiveReferences() const {
  Quorvel::Assertion(false, "Destructing KvObject with live references", QUORVEL_FILE, __LINE__);
}

KvObject* KvObject::clone() const { KV_ASSERTION_FAILURE("cloning is not supported"); }

int KvObject::compareWith(const KvObject* other) const {
  // All bits of the addresses take part: a narrowed difference could make
  // two distinct objects equal.
  if (std::less<const KvObject*>()(this, other)) return -1;
  return this == other ? 0 : 1;
}

// Agrees with compareWith, where only the same address is equal; a class that overrides one must
// keep the other in step. The high half is folded in, so address 0x100000010 hashes to 0x11.
unsigned KvObject::hashCode() const {
  const auto address = reinterpret_cast<uintptr_t>(this);
  return static_cast<unsigned>(address ^ (address >> 32));
}

void KvObject::display(KvOutputStream& stream, bool verbose) const {
  stream << static_cast<int>(getRefCount());
  if (verbose) stream << " \t(" << static_cast<const void*>(this) << ")";
  stream << "\t" << getClassName().c_str();
}

// Reached when a class calls countOnOther without overriding this.
KvObject& KvObject::countingObject() {
  KV_ASSERTION_FAILURE("counting on another object is not supported");
}

unsigned long KvObject::specialAddRef(int32_t count) {
  if (count == kOnOther) return countingObject().AddRef();
  // Any other negative count is stepped like an ordinary one.
  return stepUp();
}

unsigned long KvObject::specialRelease(int32_t count, bool deleteAtZero) {
  if (count == kOnOther) return countingObject().Release(deleteAtZero);
  return stepDown(deleteAtZero);
}

int KvObject::compare(const KvObject* other) const { return compareWith(other); }

bool KvObject::equals(const KvObject* other) const { return compare(other) == 0; }

std::string KvObject::getClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle returns malloc memory, hence std::free as the deleter. On failure status is not
  // 0 and the mangled name is returned instead.
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 ? std::string(plain.get()) : std::string(mangled);
}

// Compares exact dynamic types: an object of a derived class does not match its base.
bool KvObject::isSameClass(const KvObject* other) const { return other != nullptr && typeid(*this) == typeid(*other); }
