// What a timer scheduled without data delivers: its key.
#pragma once

#include <cstdint>

#include "KvObject.h"

class KvTimer : public KvObject {
public:
  explicit KvTimer(long long key) : m_Key(key) {}
  operator long long() const { return m_Key; }  // NOLINT: a timer is its key

private:
  long long m_Key;
};
