/*
 * Parses and writes a challenge as a scheme and its parameters. Parsing splits off the scheme and
 * has KvSipChallengeInfo build an object from both parts; writing puts the challenge's type before
 * what it serializes.
 */
#include "KvSipAuthenticateHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipDigestScan.h"

QUORVEL_FILE_LOGGER(authenticateHeaderLogger, "quorvel.kv.KvSipAuthenticateHeader")

void KvSipAuthenticateHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(authenticateHeaderLogger(), "KvSipAuthenticateHeader::doParse");
  const KvSipSchemeAndText value = kvSipReadSchemeAndText(stream);
  m_Challenge = KvSipChallengeInfo::constructFrom(value.scheme.c_str(), value.text);
}

void KvSipAuthenticateHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(authenticateHeaderLogger(), "KvSipAuthenticateHeader::doSerialize");
  // Without a challenge the value is left empty.
  if (m_Challenge.isNil()) return;
  stream << m_Challenge->getType().c_str() << " ";
  m_Challenge->serialize(stream);
}
