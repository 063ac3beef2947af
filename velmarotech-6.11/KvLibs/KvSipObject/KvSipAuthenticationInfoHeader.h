// The Authentication-Info header: the server's next nonce and its answer to
// the client's credentials, as digest parameters. A copy gets its own
// parameter list.
#pragma once

#include "KvParameters.h"
#include "KvSipHeader.h"

class KvSipAuthenticationInfoHeader : public KvSipHeader {
public:
  KvSipAuthenticationInfoHeader();
  explicit KvSipAuthenticationInfoHeader(const char* text);
  KvSipAuthenticationInfoHeader(const KvSipAuthenticationInfoHeader& other);

  KvObject* clone() const override { return new KvSipAuthenticationInfoHeader(*this); }
  const KvString& getExpandedToken() const override { return sTokenString<sToken>(); }
  static KvSipHeader* sCreate() { return new KvSipAuthenticationInfoHeader(); }

  // Shared: parameters are added and changed through it.
  KvHandle<KvParameters> getParameters() const { return m_Parameters; }
  KvString getNextnonce() const { return m_Parameters->getValue("nextnonce"); }
  KvString getRspauth() const { return m_Parameters->getValue("rspauth"); }
  KvString getQop() const { return m_Parameters->getValue("qop"); }
  KvString getNc() const { return m_Parameters->getValue("nc"); }
  KvString getCnonce() const { return m_Parameters->getValue("cnonce"); }

  static const char sToken[];

protected:
  // The pairs up to the line's end; all names are kept.
  void doParse(KvInputStream& stream) override;
  // Only nextnonce, rspauth, qop, nc and cnonce.
  void doSerialize(KvOutputStream& stream) const override;

private:
  KvHandle<KvParameters> m_Parameters;
};
