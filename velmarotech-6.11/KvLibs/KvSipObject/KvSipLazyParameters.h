// A parameter list made on first need. Most URLs and many address headers
// have no parameters, and a list is an allocation to make and to free for
// each of them. Once made the list is kept: a handle handed out goes on
// reaching its owner.
#pragma once

#include <atomic>

#include "KvParameters.h"

class KvSipLazyParameters {
public:
  KvSipLazyParameters() = default;
  // A clone of the other's list, when it has one.
  KvSipLazyParameters(const KvSipLazyParameters& other) {
    if (const KvParameters* list = other.held()) replace(static_cast<KvParameters*>(list->clone()));
  }
  KvSipLazyParameters& operator=(const KvSipLazyParameters&) = delete;
  ~KvSipLazyParameters() {
    if (KvParameters* list = held()) list->Release(true);
  }

  // The list once made, else null.
  KvParameters* held() const { return m_pList.load(std::memory_order_acquire); }
  // Made by whichever thread comes first.
  KvParameters* list() const {
    if (KvParameters* list = held()) return list;
    auto* made = new KvParameters;
    made->AddRef();
    KvParameters* first = nullptr;
    if (m_pList.compare_exchange_strong(first, made, std::memory_order_acq_rel)) return made;
    made->Release(true);  // another thread's list came first
    return first;
  }
  bool empty() const {
    const KvParameters* list = held();
    return list == nullptr || list->empty();
  }
  unsigned size() const {
    const KvParameters* list = held();
    return list != nullptr ? list->size() : 0;
  }
  // The list given (null for none) in place of the held one; only before
  // the owner is shared.
  void replace(KvParameters* list) {
    if (list != nullptr) list->AddRef();
    if (KvParameters* old = m_pList.exchange(list, std::memory_order_acq_rel)) old->Release(true);
  }

private:
  mutable std::atomic<KvParameters*> m_pList{nullptr};
};
