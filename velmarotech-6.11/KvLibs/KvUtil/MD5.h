// The MD5 digest of RFC 1321. One object serves any number of digests, one
// at a time.
#pragma once

#include <cstdint>

#include "KvByteArray.h"
#include "KvHandle.h"

class MD5 {
public:
  static constexpr unsigned MD5_LENGTH = 16;

  KvHandle<KvByteArray> digest(KvHandle<KvByteArray> data);
  // The same for raw bytes, into out[MD5_LENGTH].
  void digest(const void* data, unsigned length, unsigned char* out);

private:
  void reset();
  void update(const unsigned char* data, unsigned length);
  void finish(unsigned char* out);
  void transform(const unsigned char* block);

  uint32_t m_State[4] = {};
  uint32_t m_Count[2] = {};  // bits, low word first
  unsigned char m_Block[64] = {};
};
