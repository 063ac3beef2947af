// Digest credentials: what a client answers to a Digest challenge, and what
// a server checks. Every value, the password included, is text in one
// parameter list; the password is never written out. The request digest is
// computed when the credentials are written, from the values as they stand.
#pragma once

#include "KvInputStream.h"
#include "KvParameters.h"
#include "KvSipCredentialsInfo.h"
#include "KvSipDigestChallengeInfo.h"
#include "KvURI.h"

class KvSipDigestCredentialsInfo : public KvSipCredentialsInfo {
public:
  KvSipDigestCredentialsInfo();
  // Takes realm, nonce, algorithm, opaque and the qop options from the
  // challenge; "Unsupported Algorithm !!!" for an algorithm other than MD5.
  KvSipDigestCredentialsInfo(KvHandle<KvSipDigestChallengeInfo> challenge, const char* username, const char* password);

  // Credentials with the parameters of the text; a null text gives none.
  static KvHandle<KvSipDigestCredentialsInfo> sCreateFrom(KvHandle<KvByteArray> text);
  void parse(KvInputStream& stream);

  bool validate(const char* username, const char* password, const char* realm) override;
  // In a fixed order, with the request digest as response unless a
  // response was parsed.
  void serialize(KvOutputStream& stream) const override;
  KvString getUsername() const override { return getProperty("username"); }
  KvString getPassword() const override { return getProperty("password"); }
  KvString getRealm() const override { return getProperty("realm"); }
  const char* getType() const override { return sm_Type; }
  void setUsername(const char* username) override { setProperty("username", username); }
  void setPassword(const char* password) override { setProperty("password", password); }

  KvString getNonce() const { return getProperty("nonce"); }
  void setNonce(const char* nonce) { setProperty("nonce", nonce); }
  void setMethod(const char* method) { setProperty("method", method); }
  void setDigestURI(KvHandle<KvURI> uri);
  // Only for a qop found in the challenge's options (as a substring, with
  // case); the nonce count is written as eight hexadecimal digits.
  void setQop(const char* qop, const char* cnonce, int nonceCount);
  // Keeps the body's digest for "auth-int"; an empty body keeps nothing.
  void setEntityBody(const char* body);
  KvString getProperty(const char* name) const { return m_Parameters->getValue(name); }
  void setProperty(const char* name, const char* value) { m_Parameters->setValue(name, value); }

  // 16-byte MD5 digests; "Unsupported Algorithm !!!" for an algorithm other
  // than MD5.
  KvHandle<KvByteArray> generateA1() const;
  KvHandle<KvByteArray> generateA2() const;
  KvHandle<KvByteArray> getRequestDigest() const;

  static const char sm_Type[];

private:
  void checkAlgorithm() const;
  // The request digest in hexadecimal, or empty when it cannot be made.
  KvString responseToWrite() const;

  KvHandle<KvParameters> m_Parameters;
};
