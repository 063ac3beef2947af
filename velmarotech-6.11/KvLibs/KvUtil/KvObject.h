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
  KvObject(const KvObject&) : m_RefCount(0) {}
  KvObject& operator=(const KvObject&) { return *this; }
  virtual ~KvObject();

  virtual KvObject* clone() const;
  // Negative when this orders first, 0 for equal.
  virtual int compareWith(const KvObject* other) const;
  virtual unsigned hashCode() const;
  virtual void display(KvOutputStream& stream, bool verbose) const;
  virtual unsigned long AddRef();
  // Deletes the object at 0 only when deleteAtZero is set.
  virtual unsigned long Release(bool deleteAtZero);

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

private:
  // Far above any count handles reach.
  static constexpr int32_t kForever = int32_t{1} << 30;

  std::atomic<int32_t> m_RefCount{0};
};
