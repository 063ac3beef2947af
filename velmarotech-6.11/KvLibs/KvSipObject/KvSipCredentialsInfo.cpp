/*
 * Turns a scheme and its text into credentials: Digest gets its own class, and another named
 * scheme is kept as text if its spaced flag is set.
 */
#include "KvSipCredentialsInfo.h"

#include "KvException.h"
#include "KvSipDigestCredentialsInfo.h"
#include "KvSipHeader.h"
#include "KvSipOtherCredentialsInfo.h"

KvHandle<KvSipCredentialsInfo> KvSipCredentialsInfo::constructFrom(const KvSipSchemeAndText& value) {
  const char* scheme = value.scheme.c_str();
  // The null test comes first because compare would otherwise be given a null scheme.
  if (scheme != nullptr && KvSipHeader::compare(scheme, KvSipDigestCredentialsInfo::sm_Type) == 0) {
    return KvSipDigestCredentialsInfo::sCreateFrom(value.text);
  }
  // Another scheme is a token and its parameters.
  if (scheme == nullptr || *scheme == '\0' || !value.spaced) KvException::sThrow("Credentials type not supported !");
  return KvHandle<KvSipCredentialsInfo>(new KvSipOtherCredentialsInfo(scheme, value.text));
}
