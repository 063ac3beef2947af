// Base of the headers whose value is one unsigned decimal number:
// Max-Forwards, RSeq, Content-Length, Min-Expires and Min-SE.
#pragma once

#include "KvSipHeader.h"

class KvSipUnsignedHeader : public KvSipHeader {
protected:
  // notDigitText: the parse error raised when the value does not begin with
  // a digit; null leaves that to the tokenizer ("unsigned number expected").
  KvSipUnsignedHeader(const KvString& token, HeaderID id, unsigned long value, const char* notDigitText = nullptr);
  KvSipUnsignedHeader(const KvSipUnsignedHeader& other) = default;

  unsigned long getValue() const { return m_Value; }
  void setValue(unsigned long value) { m_Value = value; }

  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  unsigned long m_Value;
  const char* m_pNotDigitText;
};
