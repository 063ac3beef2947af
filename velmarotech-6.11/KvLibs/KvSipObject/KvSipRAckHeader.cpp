/*
 * Reads and writes the three values of a RAck header in one fixed order: response number, sequence
 * number, method. Single spaces separate them on output, so 1, 7 and INVITE are written as "1 7
 * INVITE".
 */
#include "KvSipRAckHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(rackHeaderLogger, "quorvel.kv.KvSipRAckHeader")

const char KvSipRAckHeader::sToken[] = "RAck";

KvSipRAckHeader::KvSipRAckHeader(unsigned int responseNumber, unsigned int seqNumber, const char* method)
    : KvSipHeader(sTokenString<sToken>()), m_ResponseNumber(responseNumber), m_SeqNumber(seqNumber), m_Method(method) {
  setHeaderID(RACK_HEADER);
}

void KvSipRAckHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(rackHeaderLogger(), "KvSipRAckHeader::doParse");
  m_ResponseNumber = KvStreamTokenizer::sGetUnsigned(stream);
  m_SeqNumber = KvStreamTokenizer::sGetUnsigned(stream);
  // If this throws, both numbers have already been replaced by the new ones.
  m_Method = kvSipToken(stream, sDelimeters, "Invalid RAck header");
}

void KvSipRAckHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(rackHeaderLogger(), "KvSipRAckHeader::doSerialize");
  stream << m_ResponseNumber << " " << m_SeqNumber << " " << m_Method;
}
