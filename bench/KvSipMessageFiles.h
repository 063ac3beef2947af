// The messages of one dialog, one file each, read in name order, and the two
// operations that the SIP benchmarks time on them: parse, and parse then
// serialise.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KvByteArray.h"
#include "KvByteArrayInputStream.h"
#include "KvByteArrayOutputStream.h"
#include "KvSipMessage.h"

namespace KvSipBench {

inline std::vector<KvHandle<KvByteArray>> readMessages(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".sip") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<KvHandle<KvByteArray>> messages;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    messages.push_back(KvByteArray::sCreate(static_cast<unsigned>(text.size()), text.data()));
  }
  return messages;
}

// As the transport does it: a stream over the received bytes.
inline KvHandle<KvSipMessage> parse(const KvByteArray* bytes) {
  KvHandle<KvByteArrayInputStream> stream(new KvByteArrayInputStream(bytes, 0, 0));
  return KvSipMessage::sConstructFrom(*stream);
}

inline unsigned parseAndSerialize(const KvByteArray* bytes, KvByteArrayOutputStream& out) {
  out.reset();
  parse(bytes)->serialize(out);
  return out.size();
}

}  // namespace KvSipBench
