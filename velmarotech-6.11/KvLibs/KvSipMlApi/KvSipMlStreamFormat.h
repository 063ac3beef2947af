// The pieces of the stored form of calls and dialogs: 4-byte integers in
// memory order (least significant byte first), texts ended by the byte 0x0B,
// and name-addresses in their bracketed text form.
#pragma once

#include <cstdint>

#include "KvHandle.h"
#include "KvSipNameAddress.h"
#include "KvString.h"

class KvInputStream;
class KvOutputStream;

class KvSipMlStreamFormat {
public:
  KvSipMlStreamFormat() = delete;

  static void writeInt(KvOutputStream& stream, uint32_t value);
  static uint32_t readInt(KvInputStream& stream);
  static void writeText(KvOutputStream& stream, const KvString& text);
  // Up to the end byte, which is consumed.
  static KvString readText(KvInputStream& stream);
  // Marks the name-address for angle brackets: they end it when read back.
  static void writeNameAddress(KvOutputStream& stream, const KvHandle<KvSipNameAddress>& nameAddress);
  static KvHandle<KvSipNameAddress> readNameAddress(KvInputStream& stream);

  static constexpr char kTextEnd = 0x0B;
};
