// What an Authorization or Proxy-Authorization header carries: the
// credentials of one authentication scheme. Only Digest is understood.
#pragma once

#include "KvByteArray.h"
#include "KvHandle.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvSipDigestScan.h"
#include "KvString.h"

class KvSipCredentialsInfo : public KvObject {
public:
  // The credentials of the scheme (any letter case) with its parameter text:
  // Digest's understood, another scheme's kept as text. "Credentials type
  // not supported !" for another scheme without parameters.
  static KvHandle<KvSipCredentialsInfo> constructFrom(const KvSipSchemeAndText& value);

  // Whether the response the peer sent is the one these secrets give.
  virtual bool validate(const char* username, const char* password, const char* realm) = 0;
  // Writes the parameters, without the scheme; never the password.
  virtual void serialize(KvOutputStream& stream) const = 0;
  virtual KvString getUsername() const = 0;
  virtual KvString getPassword() const = 0;
  virtual KvString getRealm() const = 0;
  virtual const char* getType() const = 0;
  virtual void setUsername(const char* username) = 0;
  virtual void setPassword(const char* password) = 0;
};
