// Bytes as hexadecimal text: lower-case digits out; only upper-case A to F
// read back.
#pragma once

#include "KvByteArray.h"
#include "KvHandle.h"
#include "KvObject.h"
#include "KvString.h"

class KvHexEncoding : public KvObject {
public:
  static KvString toHex(KvHandle<KvByteArray> bytes);
  // One byte per pair of characters; an odd last character is ignored.
  static KvHandle<KvByteArray> fromHex(KvString text);
  static unsigned char fromHex(char* pair);

private:
  static unsigned char pairValue(const char* pair);
};
