#include "KvSipTag.h"

#include <charconv>
#include <cstdint>

#include "KvSipRandom.h"
#include "KvTime.h"

KvSipTag::KvSipTag(const char* prefix) {
  // Made for every dialog: "-<random>-<clock>" in hexadecimal, written with
  // std::to_chars rather than a formatted print.
  char fields[2 * 8 + 2];
  char* const end = fields + sizeof fields;
  const auto clock = static_cast<uint32_t>(KvTime::sGetCurrentTime().getAsLong());
  char* at = fields;
  *at++ = '-';
  at = std::to_chars(at, end, kvSipRandom32(), 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, clock, 16).ptr;
  m_Value = prefix != nullptr ? prefix : "";
  m_Value.append(fields, static_cast<unsigned>(at - fields));
}
