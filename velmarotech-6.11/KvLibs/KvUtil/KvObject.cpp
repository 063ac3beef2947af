#include "KvObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>

#include <quorvel/Assertion>

#include "KvAssertionFailure.h"
#include "KvOutputStream.h"

KvObject::~KvObject() {
  // Reported, never thrown: a throw from a destructor would end the process.
  if (m_RefCount.load() != 0)
    Quorvel::Assertion(false, "Destructing KvObject with live references", QUORVEL_FILE, __LINE__);
}

KvObject* KvObject::clone() const { KV_ASSERTION_FAILURE("cloning is not supported"); }

int KvObject::compareWith(const KvObject* other) const {
  // All bits of the addresses take part: a narrowed difference could make
  // two distinct objects equal.
  if (std::less<const KvObject*>()(this, other)) return -1;
  return this == other ? 0 : 1;
}

unsigned KvObject::hashCode() const {
  const auto address = reinterpret_cast<uintptr_t>(this);
  return static_cast<unsigned>(address ^ (address >> 32));
}

void KvObject::display(KvOutputStream& stream, bool verbose) const {
  stream << static_cast<int>(m_RefCount.load());
  if (verbose) stream << " \t(" << static_cast<const void*>(this) << ")";
  stream << "\t" << getClassName().c_str();
}

unsigned long KvObject::AddRef() {
  // An object nothing counts yet is known to its maker alone (no handle
  // holds it, so no other thread may count it): its first count needs no
  // atomic step. Each object a parse makes goes this way once.
  const int32_t count = m_RefCount.load(std::memory_order_relaxed);
  if (count == 0) {
    m_RefCount.store(1, std::memory_order_relaxed);
    return 1;
  }
  if (count >= kForever) return static_cast<unsigned long>(count);
  return static_cast<unsigned long>(m_RefCount.fetch_add(1) + 1);
}

unsigned long KvObject::Release(bool deleteAtZero) {
  // The last holder needs no atomic step: no other thread may count the
  // object up then. Most objects of a parsed message go this way.
  const int32_t seen = m_RefCount.load(std::memory_order_acquire);
  if (deleteAtZero && seen == 1) {
    m_RefCount.store(0, std::memory_order_relaxed);
    delete this;
    return 0;
  }
  if (seen >= kForever) return static_cast<unsigned long>(seen);
  const int32_t count = m_RefCount.fetch_sub(1) - 1;
  if (count == 0 && deleteAtZero) delete this;
  return static_cast<unsigned long>(count);
}

int KvObject::compare(const KvObject* other) const { return compareWith(other); }

bool KvObject::equals(const KvObject* other) const { return compare(other) == 0; }

std::string KvObject::getClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 ? std::string(plain.get()) : std::string(mangled);
}

bool KvObject::isSameClass(const KvObject* other) const { return other != nullptr && typeid(*this) == typeid(*other); }
