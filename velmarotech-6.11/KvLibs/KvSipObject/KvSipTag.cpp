#include "KvSipTag.h"

#include <cstdio>

#include "KvSipRandom.h"
#include "KvTime.h"

KvSipTag::KvSipTag(const char* prefix) {
  char fields[2 * 8 + 3];
  const auto clock = static_cast<uint32_t>(KvTime::sGetCurrentTime().getAsLong());
  std::snprintf(fields, sizeof fields, "-%x-%x", kvSipRandom32(), clock);
  m_Value = prefix != nullptr ? prefix : "";
  m_Value.append(fields);
}
