/*
 * Keeps a Digest challenge as a list of named parameters, filled by the shared digest scan or one
 * property at a time, and writes it back as name=value pairs. Whether a value gets quotes is
 * decided by its name at writing time, not remembered from the parse.
 */
#include "KvSipDigestChallengeInfo.h"

#include <mutex>

#include "KvByteArrayInputStream.h"
#include "KvSipDigestScan.h"
#include "KvSipHeader.h"

const char KvSipDigestChallengeInfo::TYPE[] = "Digest";

namespace {

// Values that are tokens rather than quoted strings.
bool writtenWithoutQuotes(const char* name) {
  // Names outside this list, such as realm, nonce and qop, are written in quotes.
  return KvSipHeader::compare(name, "algorithm") == 0 || KvSipHeader::compare(name, "stale") == 0 ||
         KvSipHeader::compare(name, "uri") == 0;
}

}  // namespace

KvSipDigestChallengeInfo::KvSipDigestChallengeInfo() : m_Parameters(new KvParameters) {}

KvSipDigestChallengeInfo::KvSipDigestChallengeInfo(const char* realm) : KvSipDigestChallengeInfo() {
  setProperty("realm", realm);
}

KvHandle<KvSipDigestChallengeInfo> KvSipDigestChallengeInfo::sCreateFrom(KvHandle<KvByteArray> text) {
  KvHandle<KvSipDigestChallengeInfo> challenge(new KvSipDigestChallengeInfo());
  KvHandle<KvInputStream> stream(new KvByteArrayInputStream(text.get(), 0, 0));
  challenge->parse(*stream);
  return challenge;
}

void KvSipDigestChallengeInfo::parse(KvInputStream& stream) {
  kvSipScanDigestParameters(stream, *m_Parameters, KvSipLastDigestName::LowerCase);
}

void KvSipDigestChallengeInfo::serialize(KvOutputStream& stream) const {
  // The list serves as its own lock, held for the whole walk so that no thread that also takes it
  // can change items under the iterator.
  const std::lock_guard<const KvParameters> guard(*m_Parameters);
  // Empty before the first item and a comma from then on, so no comma leads or trails.
  const char* separator = "";
  for (ParIterator item(m_Parameters.get()); item; item.next()) {
    const char* quote = writtenWithoutQuotes(item.key()) ? "" : "\"";
    stream << separator << item.key() << "=" << quote << item.value() << quote;
    separator = ",";
  }
}
