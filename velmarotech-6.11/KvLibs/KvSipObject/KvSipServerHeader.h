// The Server header: the product name and version of the answering server,
// or a comment written alone.
#pragma once

#include "KvSipProductHeader.h"

class KvSipServerHeader : public KvSipProductHeader {
public:
  KvSipServerHeader(const char* productName, const char* productVersion, const char* comment);

  KvObject* clone() const override { return new KvSipServerHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipServerHeader(nullptr, nullptr, nullptr); }

  // The version read after a "/" is the rest of the line, a comment after
  // it included. Only a comment right after the product name lands here,
  // with its brackets.
  const char* getComment() const { return m_Comment.c_str(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Comment;
};
