// The untyped half of KvHandle: one counted pointer to a KvObject.
#pragma once

#include "KvObject.h"

class KvHandleBase {
public:
  KvHandleBase() = default;
  explicit KvHandleBase(const KvObject* object) : m_pObject(sCounted(object)) {}
  // `converted` is `source` down-cast with a run-time type test.
  KvHandleBase(const KvObject* source, const KvObject* converted) {
    if (converted == nullptr && source != nullptr) sFailConstruction();
    m_pObject = sCounted(converted);
  }
  ~KvHandleBase() {
    if (m_pObject != nullptr) m_pObject->Release(true);
  }

  bool isNil() const { return m_pObject == nullptr; }
  KvObject* getObject() const { return m_pObject; }

protected:
  KvHandleBase(const KvHandleBase& other) : m_pObject(sCounted(other.m_pObject)) {}
  // Takes the other's count: the other is left nil.
  KvHandleBase(KvHandleBase&& other) noexcept : m_pObject(other.m_pObject) { other.m_pObject = nullptr; }
  KvHandleBase& operator=(const KvHandleBase&) = delete;

  // The new object is counted before the old one is released, so an object
  // reachable only through the old one survives.
  void assign(const KvObject* object) {
    if (object == m_pObject) return;
    KvObject* old = m_pObject;
    m_pObject = sCounted(object);
    if (old != nullptr) old->Release(true);
  }
  void assign(const KvObject* source, const KvObject* converted) {
    if (converted == nullptr && source != nullptr) sFailAssignment();
    assign(converted);
  }
  // Takes the other's count; the other is nil before the old object goes,
  // so that the old one may hold the other.
  void take(KvHandleBase& other) noexcept {
    if (&other == this) return;
    KvObject* taken = other.m_pObject;
    other.m_pObject = nullptr;
    KvObject* old = m_pObject;
    m_pObject = taken;
    if (old != nullptr) old->Release(true);
  }

private:
  static KvObject* sCounted(const KvObject* object) {
    auto* held = const_cast<KvObject*>(object);
    if (held != nullptr) held->AddRef();
    return held;
  }
  [[noreturn]] static void sFailConstruction();
  [[noreturn]] static void sFailAssignment();

  KvObject* m_pObject = nullptr;
};
