// Base of the headers whose value is one unsigned decimal number:
// Max-Forwards, RSeq, Content-Length, Min-Expires and Min-SE.
#pragma once

#include "KvSipHeader.h"
#include "KvSipHeaderTrace.h"

class KvSipUnsignedHeader : public KvSipHeader {
protected:
  // notDigitText: the parse error raised when the value does not begin with
  // a digit; null leaves that to the tokenizer ("unsigned number expected").
  KvSipUnsignedHeader(const KvString& token, HeaderID id, const KvSipHeaderTrace& trace, unsigned long value,
                      const char* notDigitText = nullptr);
  KvSipUnsignedHeader(const KvSipUnsignedHeader& other) = default;

  unsigned long getValue() const { return m_Value; }
  void setValue(unsigned long value) { m_Value = value; }

  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  const KvSipHeaderTrace& m_Trace;
  unsigned long m_Value;
  const char* m_pNotDigitText;
};
