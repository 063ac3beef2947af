// One codec of a media stream: its RTP payload type and, when known, its name.
#pragma once

#include "KvString.h"

class KvCodecDescription {
public:
  KvCodecDescription(unsigned codecNo, const char* codecName) : m_CodecNo(codecNo), m_CodecName(codecName) {}

  unsigned getCodecNo() const { return m_CodecNo; }
  // Null when only the number is known.
  const char* getCodecName() const { return m_CodecName.c_str(); }

private:
  unsigned m_CodecNo;
  KvString m_CodecName;
};
