/*
 * Splits a Replaces value at its first semicolon into a Call-ID and a parameter list, and demands
 * both dialog tags when parsing. From "a1@h;to-tag=7;from-tag=9" the Call-ID is "a1@h" and the
 * tags stay in the list.
 */
#include "KvSipReplacesHeader.h"

#include <string>

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvSipText.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(replacesHeaderLogger, "quorvel.kv.KvSipReplacesHeader")

const char KvSipReplacesHeader::sToken[] = "Replaces";
const char KvSipReplacesHeader::sFromTag[] = "from-tag";
const char KvSipReplacesHeader::sToTag[] = "to-tag";

// The list exists from the start, so the tag getters and setters need no null check.
KvSipReplacesHeader::KvSipReplacesHeader() : KvSipHeader(sTokenString<sToken>()), m_Parameters(new KvParameters) {
  setHeaderID(REPLACES_HEADER);
}

KvSipReplacesHeader::KvSipReplacesHeader(const char* callId, const char* fromTag, const char* toTag)
    : KvSipReplacesHeader() {
  m_CallID = callId;
  if (fromTag != nullptr) setFromTag(fromTag);
  if (toTag != nullptr) setToTag(toTag);
}

// Cloning the list lets a tag be set on the copy without changing the original.
KvSipReplacesHeader::KvSipReplacesHeader(const KvSipReplacesHeader& other)
    : KvSipHeader(other),
      m_CallID(other.m_CallID.c_str()),
      m_Parameters(static_cast<KvParameters*>(other.m_Parameters->clone())) {}

void KvSipReplacesHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(replacesHeaderLogger(), "KvSipReplacesHeader::doParse");
  KvString callId = KvStreamTokenizer::sGetToken(stream, ";");
  m_CallID = callId.trim();
  if (m_CallID.empty()) KvSipParseError::sThrow("SIP Replaces header must contain a callid");
  stream.read();
  m_Parameters->parse(kvSipTrimmed(kvSipLine(stream)).c_str());
  // Checked after the whole list is read, so the tags may come in either order; an empty tag
  // counts as missing.
  if (getToTag().empty()) KvSipParseError::sThrow("SIP Replaces header must contain a to-tag");
  if (getFromTag().empty()) KvSipParseError::sThrow("SIP Replaces header must contain a from-tag");
}

void KvSipReplacesHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(replacesHeaderLogger(), "KvSipReplacesHeader::doSerialize");
  stream << m_CallID.c_str();
  // The semicolon is written only when parameters follow it.
  if (!m_Parameters->empty()) m_Parameters->serialize(stream << ";");
}
