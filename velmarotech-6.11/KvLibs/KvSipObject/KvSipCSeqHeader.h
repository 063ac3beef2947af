// The CSeq header: the sequence number and the method of a request. The
// method keeps its letter case.
#pragma once

#include "KvConstString.h"
#include "KvSipHeader.h"

class KvSipCSeqHeader : public KvSipHeader {
public:
  KvSipCSeqHeader(unsigned int seqNumber, const char* method);
  KvSipCSeqHeader(const KvSipCSeqHeader& other) = default;

  KvObject* clone() const override { return new KvSipCSeqHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipCSeqHeader(); }

  unsigned int getSeqNumber() const { return m_SeqNumber; }
  void setSeqNumber(unsigned int seqNumber) { m_SeqNumber = seqNumber; }
  const char* getMethod() const { return m_Method; }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  // The usual "number METHOD" where the stream shows its bytes: a number
  // of at most nine digits, a method of printable bytes ended by a
  // delimiter. False, with nothing read, for any other form.
  bool parseInPlace(KvInputStream& stream);

  // A parse's header: the method starts empty, without a traced copy.
  KvSipCSeqHeader() : KvSipHeader(sTokenString<sToken>()), m_SeqNumber(0) { setHeaderID(CSEQ_HEADER); }

  unsigned int m_SeqNumber;
  KvConstString m_Method;
};
