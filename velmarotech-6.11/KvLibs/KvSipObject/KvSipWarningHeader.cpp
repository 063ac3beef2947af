#include "KvSipWarningHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(warningHeaderLogger, "quorvel.kv.KvSipWarningHeader")

const char KvSipWarningHeader::sToken[] = "Warning";

KvSipWarningHeader::KvSipWarningHeader(const char* code, const char* agent, const char* text)
    : KvSipHeader(sTokenString<sToken>()), m_Code(code), m_Agent(agent), m_Text(text) {
  setHeaderID(WARNING_HEADER);
}

void KvSipWarningHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(warningHeaderLogger(), "KvSipWarningHeader::doParse");
  m_Code = KvStreamTokenizer::sGetToken(stream, " \r\n");
  m_Agent = KvStreamTokenizer::sGetToken(stream, " \r\n");
  // Without either, the line would be written back as another one.
  if (m_Code.empty() || m_Agent.empty()) KvSipParseError::sThrow("Invalid Warning header");
  const KvString text = KvStreamTokenizer::sGetToken(stream, "\r\n");
  // The whole rest of the line, commas too, is the text; a quoted one loses
  // its first and last characters.
  if (text.empty() || text.c_str()[0] != '"') {
    m_Text = text;
    return;
  }
  const unsigned inner = text.length() >= 2 ? text.length() - 2 : 0;
  m_Text = inner == 0 ? KvString() : KvString(text.c_str() + 1, inner);
}

void KvSipWarningHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(warningHeaderLogger(), "KvSipWarningHeader::doSerialize");
  stream << m_Code.c_str() << " " << m_Agent.c_str() << " \"" << m_Text.c_str() << "\"";
}
