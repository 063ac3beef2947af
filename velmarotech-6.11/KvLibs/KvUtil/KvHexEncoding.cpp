/*
 * Turns each byte into two digits and each pair of digits back into a byte, the first digit being
 * the high half.
 */
#include "KvHexEncoding.h"

#include <cstdio>
#include <string>

namespace {
// 'A' is 65, so taking away 55 gives 10, and 'F' gives 15.
int digitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c - 55; }
}  // namespace

KvString KvHexEncoding::toHex(KvHandle<KvByteArray> bytes) {
  std::string out;
  char pair[3];
  for (unsigned i = 0; i < bytes->length(); ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes->getBytes()[i]);
    out += pair;
  }
  return KvString(out.c_str(), static_cast<unsigned>(out.size()));
}

KvHandle<KvByteArray> KvHexEncoding::fromHex(KvString text) {
  const unsigned count = text.length() / 2;
  KvHandle<KvByteArray> bytes = KvByteArray::sCreate(count, nullptr);
  for (unsigned i = 0; i < count; ++i) bytes->getBytes()[i] = pairValue(text.c_str() + 2 * i);
  return bytes;
}

unsigned char KvHexEncoding::fromHex(char* pair) { return pairValue(pair); }

unsigned char KvHexEncoding::pairValue(const char* pair) {
  // For "3F" this is 3 * 16 + 15 = 63.
  return static_cast<unsigned char>(digitValue(pair[0]) * 16 + digitValue(pair[1]));
}
