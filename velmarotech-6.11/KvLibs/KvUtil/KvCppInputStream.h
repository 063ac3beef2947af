// Reads a standard-library character stream (held by reference, not owned).
#pragma once

#include <istream>

#include "KvInputStream.h"

class KvCppInputStream : public KvInputStream {
public:
  explicit KvCppInputStream(std::istream& stream) : m_Stream(stream) {}

  using KvInputStream::read;
  int read() override;
  // Blocks for the first character only when none is buffered, then takes
  // what is buffered.
  unsigned read(void* buffer, unsigned count, unsigned offset) override;
  unsigned available() override;
  // Waits for a character; false at the end of the stream.
  bool block() override;

private:
  std::istream& m_Stream;
};
