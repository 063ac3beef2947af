// Text tables of the small PSTN enumerations: the last entry of each table
// is the "undef" value, which a text that matches nothing parses to.
#pragma once

#include <strings.h>

#include <array>
#include <cstddef>

namespace Quorvel::PSTN {

template <typename Enum, std::size_t N>
const char* enumText(const std::array<const char*, N>& texts, Enum value) {
  const auto index = static_cast<long long>(value);
  return index >= 0 && index < static_cast<long long>(N) ? texts[static_cast<std::size_t>(index)] : "???";
}

// "undef" itself is not compared: it means "not given" and parses like any
// other unknown text.
template <typename Enum, std::size_t N>
Enum parseEnumText(const std::array<const char*, N>& texts, const char* text) {
  for (std::size_t index = 0; text != nullptr && index + 1 < N; ++index) {
    if (::strcasecmp(text, texts[index]) == 0) return static_cast<Enum>(index);
  }
  return static_cast<Enum>(N - 1);
}

}  // namespace Quorvel::PSTN
