#include "KvSipCredentialsInfo.h"

#include "KvException.h"
#include "KvSipDigestCredentialsInfo.h"
#include "KvSipHeader.h"

KvHandle<KvSipCredentialsInfo> KvSipCredentialsInfo::constructFrom(const char* scheme, KvHandle<KvByteArray> text) {
  if (scheme == nullptr || KvSipHeader::compare(scheme, KvSipDigestCredentialsInfo::sm_Type) != 0) {
    KvException::sThrow("Credentials type not supported !");
  }
  return KvSipDigestCredentialsInfo::sCreateFrom(text);
}
