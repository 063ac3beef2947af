// Helpers of the header tests: one header line parsed into its chain, each
// header described by a test's own function, and the chain written back.
#pragma once

#include <functional>
#include <string>

#include "KvSipHeader.h"
#include "KvTestSupport.h"

struct KvSipParsedLine {
  std::string fields;   // each header's description, joined by " | "; or "error: <text>"
  std::string written;  // the whole chain as serialize writes it
};

inline std::string kvSipWritten(const KvSipHeader& header) {
  return kvWritten([&](KvOutputStream& out) { header.serialize(out); });
}

inline KvSipParsedLine kvSipParseLine(const std::string& line,
                                      const std::function<std::string(const KvSipHeader&)>& describe) {
  KvSipParsedLine parsed;
  KvHandle<KvByteArrayInputStream> stream = kvStreamOf(line);
  const std::string error = kvThrown([&] {
    KvHandle<KvSipHeader> first = KvSipHeader::sConstructFrom(*stream);
    for (const KvSipHeader* header = first.get(); header != nullptr; header = header->getNext()) {
      if (!parsed.fields.empty()) parsed.fields += " | ";
      parsed.fields += std::to_string(header->getHeaderID()) + " " + describe(*header);
    }
    parsed.written = kvSipWritten(*first);
  });
  if (error != "<nothing thrown>") parsed.fields = "error: " + error;
  return parsed;
}

// A text that may be null, for descriptions.
inline std::string kvSipOrNull(const char* text) { return text != nullptr ? text : "<null>"; }
