// The Server header: the product name and version of the answering server,
// or a comment written alone.
#pragma once

#include "KvSipHeader.h"

class KvSipServerHeader : public KvSipHeader {
public:
  KvSipServerHeader(const char* productName, const char* productVersion, const char* comment);

  KvObject* clone() const override { return new KvSipServerHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipServerHeader(nullptr, nullptr, nullptr); }

  const char* getProductName() const { return m_ProductName.c_str(); }
  // After a "/": the rest of the line, a comment after the version included.
  const char* getProductVersion() const { return m_ProductVersion.c_str(); }
  // With its brackets; only a comment right after the product name is kept.
  const char* getComment() const { return m_Comment.c_str(); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_ProductName;
  KvString m_ProductVersion;
  KvString m_Comment;
};
