// The Date header: a SIP date, read past the comma after its day name.
#pragma once

#include "KvDate.h"
#include "KvSipHeader.h"

class KvSipDateHeader : public KvSipHeader {
public:
  // KvDate's exception passes through.
  explicit KvSipDateHeader(const char* text);
  KvSipDateHeader(const KvSipDateHeader& other) = default;

  KvObject* clone() const override { return new KvSipDateHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipDateHeader(); }

  const KvDate& getDate() const { return m_Date; }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  // Now, as KvDate's own default gives it.
  KvSipDateHeader();

  void setDate(const char* text) { m_Date.constructKvDate(text); }

  KvDate m_Date;
};
