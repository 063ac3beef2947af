// The Session header: Media, QoS or Security.
#pragma once

#include "KvSipWordHeader.h"

class KvSipSessionHeader : public KvSipWordHeader {
public:
  enum Type { MEDIA = 0, QOS = 1, SECURITY = 2 };

  explicit KvSipSessionHeader(Type type = MEDIA);
  // Matched without case; another text raises "Invalid value in Session header".
  explicit KvSipSessionHeader(const char* text);
  KvSipSessionHeader(const KvSipSessionHeader& other) = default;

  KvObject* clone() const override { return new KvSipSessionHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipSessionHeader(); }

  const char* getSession() const { return getWord(); }
  bool isMedia() const { return getIndex() == MEDIA; }
  bool isQoS() const { return getIndex() == QOS; }
  bool isSecurity() const { return getIndex() == SECURITY; }

  static const char sToken[];
  static const char sMedia[];
  static const char sQoS[];
  static const char sSecurity[];

private:
  void setSession(const char* text) { setWord(text); }

  static const KvSipWordSet sTypes;
};
