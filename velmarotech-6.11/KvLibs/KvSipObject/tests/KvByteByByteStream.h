// The bytes of a text without the in-memory view, so that a parser reads
// them one at a time: the parsers that read bytes where they lie must give
// what they give through such a stream.
#pragma once

#include <string>
#include <vector>

#include "KvByteArrayInputStream.h"

class KvByteByByteStream : public KvByteArrayInputStream {
public:
  using KvByteArrayInputStream::KvByteArrayInputStream;
  bool peekBuffer(const unsigned char*& data, unsigned& length) override {
    return KvInputStream::peekBuffer(data, length);
  }

  // The text, then each text made by changing one of its first `positions`
  // bytes into one of `changes`, then each of its shorter starts.
  static std::vector<std::string> sChangedTexts(const std::string& text, const std::string& changes,
                                                std::size_t positions) {
    std::vector<std::string> texts = {text};
    for (std::size_t at = 0; at < text.size() && at < positions; ++at) {
      for (const char change : changes) texts.push_back(std::string(text).replace(at, 1, 1, change));
      texts.push_back(text.substr(0, at));
    }
    return texts;
  }
};
