// Root of every SIP stack class: an intrusive count of the handles that hold
// the object. A new object counts 0; the Release that brings it back to 0
// deletes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "KvBlockCache.h"

class KvOutputStream;

class KvObject {
public:
  KvObject() = default;
  KvObject(const KvObject&) : m_RefCount(0) {}
  KvObject& operator=(const KvObject&) { return *this; }
  // Inline: every object of a parse goes this way.
  virtual ~KvObject() {
    if (m_RefCount.load(std::memory_order_relaxed) != 0) reportLiveReferences();
  }

  virtual KvObject* clone() const;
  // Negative when this orders first, 0 for equal.
  virtual int compareWith(const KvObject* other) const;
  virtual unsigned hashCode() const;
  virtual void display(KvOutputStream& stream, bool verbose) const;
  // Inline: every handle copy and end takes one.
  unsigned long AddRef() {
    // An object nothing counts yet is known to its maker alone (no handle
    // holds it, so no other thread may count it): its first count needs no
    // atomic step. Each object a parse makes goes this way once.
    const int32_t count = m_RefCount.load(std::memory_order_relaxed);
    if (count == 0) {
      m_RefCount.store(1, std::memory_order_relaxed);
      return 1;
    }
    if (isSpecial(count)) return count > 0 ? static_cast<unsigned long>(count) : specialAddRef(count);
    return stepUp();
  }
  // Deletes the object at 0 only when deleteAtZero is set.
  unsigned long Release(bool deleteAtZero) {
    // The last holder needs no atomic step: no other thread may count the
    // object up then. Most objects of a parsed message go this way.
    const int32_t seen = m_RefCount.load(std::memory_order_acquire);
    if (deleteAtZero && seen == 1) {
      m_RefCount.store(0, std::memory_order_relaxed);
      delete this;
      return 0;
    }
    if (isSpecial(seen)) return seen > 0 ? static_cast<unsigned long>(seen) : specialRelease(seen, deleteAtZero);
    return stepDown(deleteAtZero);
  }

  int compare(const KvObject* other) const;
  bool equals(const KvObject* other) const;
  std::string getClassName() const;
  bool isSameClass(const KvObject* other) const;
  // 0 for an object that counts on another.
  int32_t getRefCount() const {
    const int32_t count = m_RefCount.load();
    return count == kOnOther ? 0 : count;
  }
  // Never deleted from now on: its count stays where handles no longer
  // move it, so that a text every thread shares costs no atomic step per
  // copy. Call before the object is shared.
  void keepForever() { m_RefCount.store(kForever, std::memory_order_relaxed); }

  // Through the thread's block lists: a parse makes and frees many small
  // objects at once.
  static void* operator new(std::size_t size) { return KvBlockCache::sAllocate(size); }
  static void operator delete(void* memory, std::size_t size) noexcept { KvBlockCache::sRelease(memory, size); }
  // Placement stays as for any class.
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}

protected:
  // For a class whose objects count on another (an observer living inside
  // its owner): its constructor calls countOnOther, its destructor ends with
  // countOnItself, and it gives the other. Marked in the count itself, so
  // no object grows.
  void countOnOther() { m_RefCount.store(kOnOther, std::memory_order_relaxed); }
  void countOnItself() { m_RefCount.store(0, std::memory_order_relaxed); }
  virtual KvObject& countingObject();

private:
  // Far above any count handles reach.
  static constexpr int32_t kForever = int32_t{1} << 30;
  // Below any count.
  static constexpr int32_t kOnOther = std::numeric_limits<int32_t>::min();

  // Kept forever (left where it is, inline: shared texts are copied often)
  // or counting on another (or a count below 0, which steps as any other):
  // one test on the fast paths.
  static bool isSpecial(int32_t count) { return static_cast<uint32_t>(count) >= uint32_t{kForever}; }
  unsigned long stepUp() { return static_cast<unsigned long>(m_RefCount.fetch_add(1) + 1); }
  unsigned long stepDown(bool deleteAtZero) {
    const int32_t count = m_RefCount.fetch_sub(1) - 1;
    if (count == 0 && deleteAtZero) delete this;
    return static_cast<unsigned long>(count);
  }
  // Reported, never thrown: a throw from a destructor would end the process.
  void reportLiveReferences() const;
  // count < 0.
  unsigned long specialAddRef(int32_t count);
  unsigned long specialRelease(int32_t count, bool deleteAtZero);

  std::atomic<int32_t> m_RefCount{0};
};
