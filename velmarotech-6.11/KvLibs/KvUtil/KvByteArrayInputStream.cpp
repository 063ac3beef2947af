#include "KvByteArrayInputStream.h"

#include <algorithm>
#include <cstring>

KvByteArrayInputStream::KvByteArrayInputStream(const KvByteArray* array, unsigned offset, unsigned length)
    : m_Array(array), m_pBytes(array), m_Position(offset), m_End(0) {
  if (array == nullptr) return;
  const unsigned whole = array->length();
  m_End = (length == 0 || offset + length > whole) ? whole : offset + length;
}

int KvByteArrayInputStream::read() {
  if (m_Position >= m_End) return -1;
  return m_pBytes->getBytes()[m_Position++];
}

unsigned KvByteArrayInputStream::read(void* buffer, unsigned count, unsigned offset) {
  if (m_Position >= m_End) return END;
  const unsigned n = std::min(count, m_End - m_Position);
  std::memcpy(static_cast<unsigned char*>(buffer) + offset, m_pBytes->getBytes() + m_Position, n);
  m_Position += n;
  return n;
}

KvHandle<KvInputStream> KvByteArrayInputStream::split(unsigned length) {
  KvHandle<KvByteArrayInputStream> part(new KvByteArrayInputStream(nullptr, 0, 0));
  if (!splitInto(*part, length)) return {};
  return part;
}

bool KvByteArrayInputStream::splitInto(KvByteArrayInputStream& part, unsigned length) {
  if (!mPart(part, length)) return false;
  // A lent array is counted here: the new part may outlive the lender.
  part.m_Array = m_pBytes;
  return true;
}

bool KvByteArrayInputStream::lendInto(KvByteArrayInputStream& part, unsigned length) {
  if (!mPart(part, length)) return false;
  part.m_Array = KvHandle<KvByteArray>();
  return true;
}

bool KvByteArrayInputStream::mPart(KvByteArrayInputStream& part, unsigned length) {
  if (length == 0 || length > available()) return false;
  part.m_pBytes = m_pBytes;
  part.m_Position = m_Position;
  part.m_Mark = m_Position;
  part.m_End = m_Position + length;
  m_Position += length;
  return true;
}

void KvByteArrayInputStream::dropArray() {
  m_Array = KvHandle<KvByteArray>();
  m_pBytes = nullptr;
  m_Position = m_End = m_Mark = 0;
}
