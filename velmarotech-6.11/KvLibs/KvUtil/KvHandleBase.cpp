#include "KvHandleBase.h"

#include "KvAssertionFailure.h"
#include "KvObject.h"

namespace {
KvObject* counted(const KvObject* object) {
  auto* held = const_cast<KvObject*>(object);
  if (held != nullptr) held->AddRef();
  return held;
}
}  // namespace

KvHandleBase::KvHandleBase(const KvObject* object) : m_pObject(counted(object)) {}

KvHandleBase::KvHandleBase(const KvObject* source, const KvObject* converted) {
  if (converted == nullptr && source != nullptr) {
    KV_ASSERTION_FAILURE("dynamic_cast failed on KvHandle construction");
  }
  m_pObject = counted(converted);
}

KvHandleBase::KvHandleBase(const KvHandleBase& other) : m_pObject(counted(other.m_pObject)) {}

KvHandleBase::~KvHandleBase() {
  if (m_pObject != nullptr) m_pObject->Release(true);
}

void KvHandleBase::assign(const KvObject* object) {
  if (object == m_pObject) return;
  KvObject* old = m_pObject;
  m_pObject = counted(object);
  if (old != nullptr) old->Release(true);
}

void KvHandleBase::assign(const KvObject* source, const KvObject* converted) {
  if (converted == nullptr && source != nullptr) {
    KV_ASSERTION_FAILURE("dynamic_cast failed on KvHandle assignment");
  }
  assign(converted);
}
