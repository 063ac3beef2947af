/*
 * Serialises the object into a temporary byte stream, then prints the collected bytes in one go.
 */
#include "KvSerializable.h"

#include "KvByteArray.h"
#include "KvByteArrayOutputStream.h"

std::ostream& operator<<(std::ostream& os, const KvSerializable& object) {
  KvHandle<KvByteArrayOutputStream> bytes(new KvByteArrayOutputStream(0));
  object.serialize(*bytes);
  return os << *bytes->toByteArray();
}
