// A top-level MIME entity: a multipart when it has a boundary, otherwise
// one body without header.
#pragma once

#include "KvMimeMultiPart.h"

class KvMimeMessage : public KvMimeMultiPart {
public:
  explicit KvMimeMessage(char* boundary = nullptr) : KvMimeMultiPart(boundary) {}
  KvMimeMessage(KvInputStream& stream, char* boundary);
  // Reads the text without its terminating zero.
  KvMimeMessage(char* text, char* boundary);
  KvMimeMessage(const KvMimeMessage& other) : KvMimeMultiPart(other) {}

  // Moves getPartNext back to the first part.
  void reset() { resetIteration(); }

protected:
  void parseMsg(KvInputStream& stream);
};
