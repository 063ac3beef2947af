// A message's writing goes through it: the hundred or so short pieces of a
// message (names, separators, URL parts, parameters) are collected here and
// handed to the stream a few at a time, as a write to the stream itself is a
// virtual call and a check of the stream's buffer for each piece.
#pragma once

#include "KvOutputStream.h"
#include "KvTextPieces.h"

class KvSipBufferedOutput final : public KvOutputStream {
public:
  explicit KvSipBufferedOutput(KvOutputStream& stream) : m_Pieces(stream) {}
  KvSipBufferedOutput(const KvSipBufferedOutput&) = delete;
  KvSipBufferedOutput& operator=(const KvSipBufferedOutput&) = delete;

  using KvOutputStream::write;
  void write(const void* buffer, unsigned count, unsigned offset) override;
  void write(int byte) override;
  // Hands what it holds to the stream, without flushing the stream; the
  // owner calls it, also before a fault leaves the writing.
  void flush() override;

private:
  KvBasicTextPieces<1024> m_Pieces;
};
