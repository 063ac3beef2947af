// libFuzzer target: the transport parser, against the table of accepted
// names, and the printing of every value.
#include <quorvel/MediaDefs>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzerSupport.h"

using namespace Quorvel;
using Quorvel::Fuzzing::check;

namespace {

// Expects text already in lower case and matches whole names only, so "dummy-" is UNDEF_TRANSPORT.
// Several names share a transport, which is why the test never expects a printed transport to give
// back its input.
Media::Transport referenceTransport(const std::string& lower) {
  const struct {
    const char* name;
    Media::Transport transport;
  } names[] = {{"ctbus", Media::CTBUS_TRANSPORT},         {"in-memory", Media::IN_MEMORY_TRANSPORT},
               {"inmemory", Media::IN_MEMORY_TRANSPORT},  {"host-based", Media::IN_MEMORY_TRANSPORT},
               {"hostbased", Media::IN_MEMORY_TRANSPORT}, {"dummy", Media::DUMMY_TRANSPORT},
               {"dummy-rtp", Media::DUMMY_TRANSPORT}};
  for (const auto& entry : names) {
    if (lower == entry.name) return entry.transport;
  }
  return Media::UNDEF_TRANSPORT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A C string ends at the first NUL, so the parser and the reference would judge different texts.
  if (text.find('\0') != std::string::npos) return 0;
  std::string lower = text;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const Media::Transport transport = Media::parseMediaTransport(text.c_str());
  check(transport == referenceTransport(lower));

  std::ostringstream os;
  os << transport;
  check(!os.str().empty() && os.str() != "???");
  return 0;
}
