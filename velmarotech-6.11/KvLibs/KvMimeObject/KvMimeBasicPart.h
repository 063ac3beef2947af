// A leaf entity: a header and a body of bytes, never interpreted.
#pragma once

#include <memory>

#include "KvMimePart.h"

class KvMimeBasicPart : public KvMimePart {
public:
  KvMimeBasicPart() = default;
  // Copies the body bytes; shares the header.
  KvMimeBasicPart(const KvMimeBasicPart& other);

  void setBodyData(void* bytes, int length);
  // Nothing for a null text; the length leaves out the terminating zero.
  void setBodyData(char* text);
  void deleteBodyData();
  // Null when empty.
  void* getBodyData() const { return m_Body.get(); }
  int getBodyLength() const { return m_Length; }

  // Reads the body up to the next delimiter line; true when it was the
  // close delimiter or the end of input.
  bool parse(KvInputStream& stream, KvString boundary) override { return parse(stream, boundary.c_str()); }
  bool parse(KvInputStream& stream, const char* boundary) override;
  void serialize(KvOutputStream& stream) override;

private:
  std::unique_ptr<char[]> m_Body;
  int m_Length = 0;
};
