// The credentials of a scheme other than Digest: its name and its parameter
// text, both kept as received so that a proxy or a log writes them back
// unchanged. Nothing of them is understood, so they never validate.
#pragma once

#include "KvSipCredentialsInfo.h"

class KvSipOtherCredentialsInfo : public KvSipCredentialsInfo {
public:
  KvSipOtherCredentialsInfo(const char* scheme, KvHandle<KvByteArray> text);

  bool validate(const char*, const char*, const char*) override { return false; }
  void serialize(KvOutputStream& stream) const override;
  KvString getUsername() const override { return KvString(); }
  KvString getPassword() const override { return KvString(); }
  KvString getRealm() const override { return KvString(); }
  const char* getType() const override { return m_Scheme.c_str(); }
  // The scheme's parameters are not understood: no user or password to set.
  void setUsername(const char*) override {}
  void setPassword(const char*) override {}

private:
  KvString m_Scheme;
  KvHandle<KvByteArray> m_Text;
};
