// The Response-Key header: a key scheme and its parameters.
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"

// The name and value calls all pass through to one parameter object, which each header owns for
// itself.
class KvSipResponseKeyHeader : public KvSipHeader {
public:
  explicit KvSipResponseKeyHeader(const char* scheme);
  // Shares the scheme text; the parameters are cloned.
  KvSipResponseKeyHeader(const KvSipResponseKeyHeader& other);

  KvObject* clone() const override { return new KvSipResponseKeyHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  // The null scheme only holds the place until doParse() sets the received one.
  static KvSipHeader* sCreate() { return new KvSipResponseKeyHeader(nullptr); }

  KvString getScheme() const { return m_Scheme; }
  KvString getParameter(const char* name) const { return m_Parameters->getValue(name); }
  // Hands out the header's own object, not a copy: changes made through the handle show up in what
  // is serialized.
  KvHandle<KvParameters> getParameter() const { return m_Parameters; }
  void setParameter(const char* name, const char* value) { m_Parameters->setValue(name, value); }
  void removeParameter(const char* name) { m_Parameters->removeValue(name); }

  static const char sToken[];

protected:
  void doParse(KvInputStream& stream) override;
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvString m_Scheme;
  // Never nil, as both constructors create it; the accessors above use it without a check.
  KvHandle<KvParameters> m_Parameters;
};
