// A Digest challenge: realm, nonce, qop options and the other parameters
// of the WWW-Authenticate or Proxy-Authenticate value, kept as text.
#pragma once

#include "KvInputStream.h"
#include "KvParameters.h"
#include "KvSipChallengeInfo.h"

class KvSipDigestChallengeInfo : public KvSipChallengeInfo {
public:
  KvSipDigestChallengeInfo();
  explicit KvSipDigestChallengeInfo(const char* realm);

  // A challenge with the parameters of the text; a null text gives none.
  static KvHandle<KvSipDigestChallengeInfo> sCreateFrom(KvHandle<KvByteArray> text);
  void parse(KvInputStream& stream);

  // Newest parameter first, so a parsed challenge comes out in the reverse
  // of the order it arrived in.
  void serialize(KvOutputStream& stream) const override;
  KvString getType() const override { return KvString(TYPE); }
  KvString getRealm() const override { return getProperty("realm"); }

  KvString getDomain() const { return getProperty("domain"); }
  KvString getNonce() const { return getProperty("nonce"); }
  KvString getOpaque() const { return getProperty("opaque"); }
  KvString getURI() const { return getProperty("uri"); }
  KvString getQopOptions() const { return getProperty("qop"); }
  KvString getStale() const { return getProperty("stale"); }
  KvString getAlgorithm() const { return getProperty("algorithm"); }
  KvString getProperty(const char* name) const { return m_Parameters->getValue(name); }
  void setQopOptions(const char* options) { setProperty("qop", options); }
  void setProperty(const char* name, const char* value) { m_Parameters->setValue(name, value); }

  static const char TYPE[];

private:
  KvHandle<KvParameters> m_Parameters;
};
