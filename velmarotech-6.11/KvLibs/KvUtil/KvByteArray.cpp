#include "KvByteArray.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KvException.h"
#include "KvOutputStream.h"

void* KvByteArray::operator new(std::size_t size, unsigned length) { return ::operator new(size + length); }
void KvByteArray::operator delete(void* memory) { ::operator delete(memory); }
void KvByteArray::operator delete(void* memory, unsigned) { ::operator delete(memory); }

KvByteArray::KvByteArray(unsigned length)
    : m_Length(length), m_pBytes(reinterpret_cast<unsigned char*>(this + 1)) {
  std::memset(m_pBytes, 0, length);
}

KvByteArray* KvByteArray::make(unsigned length, const void* bytes) {
  auto* array = new (length) KvByteArray(length);
  if (bytes != nullptr && length != 0) std::memcpy(array->m_pBytes, bytes, length);
  return array;
}

KvHandle<KvByteArray> KvByteArray::sCreate(unsigned length, const void* bytes) { return make(length, bytes); }

KvHandle<KvByteArray> KvByteArray::sCreate(const KvByteArray* source, unsigned length, unsigned offset) {
  const unsigned rest = offset < source->m_Length ? source->m_Length - offset : 0;
  if (length == 0) length = rest;
  KvHandle<KvByteArray> array = sCreate(length, nullptr);
  if (rest != 0) array->copy(0, source, length, offset);
  return array;
}

KvHandle<KvByteArray> KvByteArray::sCreate(const char* text) {
  if (text == nullptr) return {};
  return sCreate(static_cast<unsigned>(std::strlen(text)), text);
}

KvObject* KvByteArray::clone() const { return make(m_Length, m_pBytes); }

int KvByteArray::compareWith(const KvObject* other) const {
  if (other == this) return 0;
  KvException::sThrow("KvByteArray::compareWith");
}

unsigned KvByteArray::hashCode() const {
  unsigned h = 0;
  for (unsigned i = 0; i < m_Length; ++i) h = (h * 2) ^ m_pBytes[i];
  return h;
}

void KvByteArray::display(KvOutputStream& stream) const { stream.write(m_pBytes, m_Length, 0); }

void KvByteArray::copy(unsigned position, const void* source, unsigned length, unsigned sourceOffset) {
  if (position >= m_Length) return;
  std::memmove(m_pBytes + position, static_cast<const unsigned char*>(source) + sourceOffset,
               std::min(length, m_Length - position));
}

void KvByteArray::copy(unsigned position, const KvByteArray* source, unsigned length, unsigned sourceOffset) {
  if (sourceOffset >= source->m_Length) return;
  copy(position, source->m_pBytes, std::min(length, source->m_Length - sourceOffset), sourceOffset);
}

unsigned char& KvByteArray::operator[](unsigned index) {
  if (index >= m_Length) KvException::sThrow("index out of bounds");
  return m_pBytes[index];
}

unsigned char KvByteArray::operator[](unsigned index) const {
  if (index >= m_Length) KvException::sThrow("index out of bounds");
  return m_pBytes[index];
}

std::ostream& operator<<(std::ostream& os, const KvByteArray& bytes) {
  return os.write(reinterpret_cast<const char*>(bytes.getBytes()), bytes.length());
}
