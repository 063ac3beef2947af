/*
 * Writes and reads back the small pieces that make up stored calls and dialogs; each read must
 * match its write byte for byte.
 */
#include "KvSipMlStreamFormat.h"

#include <string>

#include "KvInputStream.h"
#include "KvOutputStream.h"

void KvSipMlStreamFormat::writeInt(KvOutputStream& stream, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) stream.write(static_cast<int>((value >> shift) & 0xFF));
}

uint32_t KvSipMlStreamFormat::readInt(KvInputStream& stream) {
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int byte = stream.read();
    // A stream that ends early leaves the missing high bytes zero: 300 is stored as 2C 01 00 00,
    // and the first two bytes alone still give 300.
    if (byte < 0) break;
    value |= static_cast<uint32_t>(byte) << shift;
  }
  return value;
}

void KvSipMlStreamFormat::writeText(KvOutputStream& stream, const KvString& text) {
  // The text itself must not contain 0x0B, since readText stops at the first one.
  stream << text << kTextEnd;
}

KvString KvSipMlStreamFormat::readText(KvInputStream& stream) {
  std::string text;
  for (int byte = stream.read(); byte >= 0 && byte != kTextEnd; byte = stream.read())
    text.push_back(static_cast<char>(byte));
  return KvString(text.data(), static_cast<unsigned>(text.size()));
}

void KvSipMlStreamFormat::writeNameAddress(KvOutputStream& stream, const KvHandle<KvSipNameAddress>& nameAddress) {
  if (!nameAddress.isNil()) nameAddress->setBrackets(true);
  stream << nameAddress;
}

KvHandle<KvSipNameAddress> KvSipMlStreamFormat::readNameAddress(KvInputStream& stream) {
  KvHandle<KvSipNameAddress> nameAddress;
  stream >> nameAddress;
  return nameAddress;
}
