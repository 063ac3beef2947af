// A CSeq number; the default one is a random first number below 16777215,
// so that counting up from it stays far from the 2^31 limit of RFC 3261.
#pragma once

class KvSipCSeq {
public:
  KvSipCSeq();
  explicit KvSipCSeq(unsigned int value) : m_Value(value) {}

  operator unsigned int() const { return m_Value; }  // NOLINT: used as its number
  KvSipCSeq& operator=(unsigned int value) {
    setValue(value);
    return *this;
  }

private:
  void setValue(unsigned int value) { m_Value = value; }

  unsigned int m_Value;
};
