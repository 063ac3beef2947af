/*
 * Picks the challenge class by the scheme's name. The scheme is checked before the text is parsed,
 * and a null scheme is refused like an unknown one.
 */
#include "KvSipChallengeInfo.h"

#include "KvException.h"
#include "KvSipDigestChallengeInfo.h"
#include "KvSipHeader.h"

KvHandle<KvSipChallengeInfo> KvSipChallengeInfo::constructFrom(const char* scheme, KvHandle<KvByteArray> text) {
  if (scheme == nullptr || KvSipHeader::compare(scheme, KvSipDigestChallengeInfo::TYPE) != 0) KvException::sThrow("Challenge type not supported !");
  return KvSipDigestChallengeInfo::sCreateFrom(text);
}
