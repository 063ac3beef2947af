// Root of every SIP stack class: an intrusive count of the handles that hold
// the object. A new object counts 0; the Release that brings it back to 0
// deletes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KvBlockCache.h"

class KvOutputStream;

class KvObject {
public:
  KvObject() = default;
  KvObject(const KvObject& other) : m_RefCount(0), m_bCountsOnOther(other.m_bCountsOnOther) {}
  KvObject& operator=(const KvObject&) { return *this; }
  virtual ~KvObject();

  virtual KvObject* clone() const;
  // Negative when this orders first, 0 for equal.
  virtual int compareWith(const KvObject* other) const;
  virtual unsigned hashCode() const;
  virtual void display(KvOutputStream& stream, bool verbose) const;
  // Inline: every handle copy and end takes one. An object that counts on
  // another goes through the hooks below instead.
  unsigned long AddRef() { return m_bCountsOnOther ? otherAddRef() : ownAddRef(); }
  // Deletes the object at 0 only when deleteAtZero is set.
  unsigned long Release(bool deleteAtZero) {
    return m_bCountsOnOther ? otherRelease(deleteAtZero) : ownRelease(deleteAtZero);
  }

  int compare(const KvObject* other) const;
  bool equals(const KvObject* other) const;
  std::string getClassName() const;
  bool isSameClass(const KvObject* other) const;
  int32_t getRefCount() const { return m_RefCount.load(); }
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
  // its owner): called by its constructors, with both hooks overridden.
  // Until then, and once its destructor has run, the object counts itself.
  void countOnOther() { m_bCountsOnOther = true; }
  virtual unsigned long otherAddRef() { return ownAddRef(); }
  virtual unsigned long otherRelease(bool deleteAtZero) { return ownRelease(deleteAtZero); }

private:
  // Far above any count handles reach.
  static constexpr int32_t kForever = int32_t{1} << 30;

  unsigned long ownAddRef() {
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
  unsigned long ownRelease(bool deleteAtZero) {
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

  std::atomic<int32_t> m_RefCount{0};
  // In the padding after the count: no larger object.
  bool m_bCountsOnOther = false;
};
