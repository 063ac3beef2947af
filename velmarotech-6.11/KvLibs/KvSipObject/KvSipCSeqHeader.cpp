#include "KvSipCSeqHeader.h"

#include <quorvel/AceCleanupLogger>

#include "KvSipToken.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(cseqHeaderLogger, "quorvel.kv.KvSipCSeqHeader")

const char KvSipCSeqHeader::sToken[] = "CSeq";

KvSipCSeqHeader::KvSipCSeqHeader(unsigned int seqNumber, const char* method)
    : KvSipHeader(sTokenString<sToken>()), m_SeqNumber(seqNumber), m_Method(method) {
  setHeaderID(CSEQ_HEADER);
}

void KvSipCSeqHeader::doParse(KvInputStream& stream) {
  m_SeqNumber = KvStreamTokenizer::sGetUnsigned(stream);
  kvSipTokenInto(m_Method, stream, sDelimeters, "Invalid CSeq header");
}

void KvSipCSeqHeader::doSerialize(KvOutputStream& stream) const {
  stream << m_SeqNumber << " " << m_Method.c_str();
}
