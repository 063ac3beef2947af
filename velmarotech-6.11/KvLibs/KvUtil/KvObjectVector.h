// A growable array of handles. Growth doubles the room: the new room is the
// size plus the larger of the size and the count added.
#pragma once

#include <vector>

#include "KvHandle.h"
#include "KvObject.h"

class KvObjectVector : public KvObject {
public:
  using Handle = KvHandle<KvObject>;

  KvObjectVector() = default;
  // n nil handles.
  explicit KvObjectVector(int n);

  Handle at(int index) const { return m_Handles[static_cast<unsigned>(index)]; }
  void at(int index, Handle value) { m_Handles[static_cast<unsigned>(index)] = value; }

  Handle* begin() { return m_Handles.data(); }
  Handle* end() { return m_Handles.data() + m_Handles.size(); }
  unsigned size() const { return static_cast<unsigned>(m_Handles.size()); }
  unsigned capacity() const { return static_cast<unsigned>(m_Handles.capacity()); }

  void push_back(const Handle& value);
  Handle* insert(Handle* position, const Handle& value);
  // The position now holding the next handle.
  Handle* erase(Handle* position);
  Handle* erase(Handle* first, Handle* last);
  void clear() { m_Handles.clear(); }
  // n copies of value before the existing handles.
  void assign(int n, Handle value);

private:
  void reserveFor(unsigned added);
  unsigned indexOf(const Handle* position) const { return static_cast<unsigned>(position - m_Handles.data()); }

  std::vector<Handle> m_Handles;
};
