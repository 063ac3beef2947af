/*
 * Keeps counted handles in a std::vector but sets the growth steps itself through reserveFor.
 * Callers work with raw Handle pointers, which any growth makes stale, so insert and erase return
 * a fresh one.
 */
#include "KvObjectVector.h"

#include <algorithm>

KvObjectVector::KvObjectVector(int n) : m_Handles(static_cast<unsigned>(n)) {}

void KvObjectVector::reserveFor(unsigned added) {
  const auto size = static_cast<unsigned>(m_Handles.size());
  // Full at 4 handles, adding 1 reserves 8 and adding 10 reserves 14.
  if (size + added > m_Handles.capacity()) m_Handles.reserve(size + std::max(size, added));
}

void KvObjectVector::push_back(const Handle& value) {
  reserveFor(1);
  m_Handles.push_back(value);
}

KvObjectVector::Handle* KvObjectVector::insert(Handle* position, const Handle& value) {
  // Taken as an index first, since reserveFor may move the storage that position points into.
  const unsigned index = indexOf(position);
  const Handle copy = value;  // value may live in this vector
  reserveFor(1);
  m_Handles.insert(m_Handles.begin() + index, copy);
  return m_Handles.data() + index;
}

KvObjectVector::Handle* KvObjectVector::erase(Handle* position) { return erase(position, position + 1); }

KvObjectVector::Handle* KvObjectVector::erase(Handle* first, Handle* last) {
  const unsigned index = indexOf(first);
  m_Handles.erase(m_Handles.begin() + index, m_Handles.begin() + indexOf(last));
  // Equals end() when the tail was erased.
  return m_Handles.data() + index;
}

void KvObjectVector::assign(int n, Handle value) {
  const auto count = static_cast<unsigned>(n);
  reserveFor(count);
  m_Handles.insert(m_Handles.begin(), count, value);
}
