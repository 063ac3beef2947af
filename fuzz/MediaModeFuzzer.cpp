// libFuzzer target: the stream-mode parser. Any text gives one of the five
// modes; a known mode is exactly its own name in some case, and prints as
// that name.
#include <quorvel/MediaDefs>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "FuzzerSupport.h"

using namespace Quorvel;
using Quorvel::Fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  const Media::StreamMode mode = Media::parseMediaMode(text.c_str());
  check(mode >= Media::SENDONLY_MODE && mode <= Media::UNKNOWN_MODE);

  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  bool named = false;
  for (const char* name : {"sendonly", "recvonly", "sendrecv", "inactive"}) named = named || lower == name;
  check(named == (mode != Media::UNKNOWN_MODE));
  if (named) check(lower == Media::getMediaModeString(mode));
  return 0;
}
