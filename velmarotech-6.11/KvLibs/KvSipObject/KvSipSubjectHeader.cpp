#include "KvSipSubjectHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"

QUORVEL_FILE_LOGGER(subjectHeaderLogger, "quorvel.kv.KvSipSubjectHeader")

const char KvSipSubjectHeader::sToken[] = "Subject";
const char KvSipSubjectHeader::sCompactToken[] = "s";

KvSipSubjectHeader::KvSipSubjectHeader(const char* text) : KvSipHeader(sTokenString<sToken>()), m_Text(text) {
  setHeaderID(SUBJECT_HEADER);
}

void KvSipSubjectHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(subjectHeaderLogger(), "KvSipSubjectHeader::doParse");
  m_Text = kvSipTrimmed(kvSipLine(stream)).c_str();
}

void KvSipSubjectHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(subjectHeaderLogger(), "KvSipSubjectHeader::doSerialize");
  stream << m_Text.c_str();
}
