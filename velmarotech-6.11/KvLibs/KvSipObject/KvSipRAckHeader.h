// The RAck header of a PRACK: the RSeq it acknowledges, and the CSeq
// number and method of the response that carried it.
#pragma once

#include "KvSipHeader.h"

class KvSipRAckHeader : public KvSipHeader {
public:
  KvSipRAckHeader(unsigned int responseNumber, unsigned int seqNumber, const char* method);
  KvSipRAckHeader(const KvSipRAckHeader& other) = default;

  KvObject* clone() const override { return new KvSipRAckHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipRAckHeader(); }

  unsigned int getResponseNumber() const { return m_ResponseNumber; }
  unsigned int getSeqNumber() const { return m_SeqNumber; }
  const char* getMethod() const { return m_Method; }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvSipRAckHeader() : KvSipRAckHeader(0, 0, nullptr) {}

  unsigned int m_ResponseNumber;
  unsigned int m_SeqNumber;
  KvString m_Method;
};
