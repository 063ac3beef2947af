/*
 * Reads the rest of a header line as one trimmed text and writes that text back, with a trace
 * scope around both steps.
 */
#include "KvSipOrganizationHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipText.h"

QUORVEL_FILE_LOGGER(organizationHeaderLogger, "quorvel.kv.KvSipOrganizationHeader")

const char KvSipOrganizationHeader::sToken[] = "Organization";

// The text may be null: sCreate() passes null for a header still to be parsed.
KvSipOrganizationHeader::KvSipOrganizationHeader(const char* text)
    : KvSipHeader(sTokenString<sToken>()), m_Organization(text) {
  setHeaderID(ORGANIZATION_HEADER);
}

void KvSipOrganizationHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(organizationHeaderLogger(), "KvSipOrganizationHeader::doParse");
  // Goes through c_str(), so a zero byte within the line ends the stored name there.
  m_Organization = kvSipTrimmed(kvSipLine(stream)).c_str();
}

void KvSipOrganizationHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(organizationHeaderLogger(), "KvSipOrganizationHeader::doSerialize");
  stream << m_Organization.c_str();
}
