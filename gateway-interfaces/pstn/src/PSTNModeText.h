// Text tables of the channel modes: entry n is the word of mode n. Words
// are parsed without regard to case; a mode off the table writes as the
// fallback, a word off the table parses to the invalid mode.
#pragma once

#include <strings.h>

#include <array>
#include <cstddef>

namespace Quorvel::PSTN {

template <typename Mode, std::size_t N>
const char* modeText(const std::array<const char*, N>& words, Mode mode, const char* fallback) {
  const auto index = static_cast<long long>(mode);
  return index >= 0 && index < static_cast<long long>(N) ? words[static_cast<std::size_t>(index)] : fallback;
}

template <typename Mode, std::size_t N>
Mode parseModeText(const std::array<const char*, N>& words, const char* text, Mode invalid) {
  for (std::size_t index = 0; text != nullptr && index < N; ++index) {
    if (::strcasecmp(text, words[index]) == 0) return static_cast<Mode>(index);
  }
  return invalid;
}

}  // namespace Quorvel::PSTN
