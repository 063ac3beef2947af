// What a WWW-Authenticate or Proxy-Authenticate header asks for: the
// parameters of one authentication scheme. Only Digest is modelled.
#pragma once

#include "KvByteArray.h"
#include "KvHandle.h"
#include "KvObject.h"
#include "KvOutputStream.h"
#include "KvString.h"

class KvSipChallengeInfo : public KvObject {
public:
  // The challenge of the scheme (any letter case) with its parameter text;
  // "Challenge type not supported !" for a scheme other than Digest.
  static KvHandle<KvSipChallengeInfo> constructFrom(const char* scheme, KvHandle<KvByteArray> text);

  // Writes the parameters, without the scheme.
  virtual void serialize(KvOutputStream& stream) const = 0;
  virtual KvString getType() const = 0;
  virtual KvString getRealm() const = 0;
};
