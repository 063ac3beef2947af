/*
 * Reads and writes a SIP date. A parse collects the text in one or two pieces around the comma,
 * hands the joined text to KvDate and replaces KvDate's exception with one that names the header.
 */
#include "KvSipDateHeader.h"

#include <quorvel/AceCleanupLogger>
#include <quorvel/TraceScope>

#include "KvException.h"
#include "KvSipParseError.h"
#include "KvStreamTokenizer.h"

QUORVEL_FILE_LOGGER(dateHeaderLogger, "quorvel.kv.KvSipDateHeader")

const char KvSipDateHeader::sToken[] = "Date";

namespace {
// With the comma as a delimiter the day name comes out as a token of its own.
const char kDateDelimiters[] = "\r\n,";
}  // namespace

KvSipDateHeader::KvSipDateHeader() : KvSipHeader(sTokenString<sToken>()) { setHeaderID(DATE_HEADER); }

KvSipDateHeader::KvSipDateHeader(const char* text) : KvSipDateHeader() { setDate(text); }

void KvSipDateHeader::doParse(KvInputStream& stream) {
  Quorvel::TraceScope scope(dateHeaderLogger(), "KvSipDateHeader::doParse");
  // "Mon, 05 Jan" is read as "Mon" and "05 Jan" and joined to "Mon,05 Jan".
  KvString text = KvStreamTokenizer::sGetToken(stream, kDateDelimiters);
  // The one comma of a date, after its day name; the space after it goes.
  if (stream.read() == ',') text.append(",").append(KvStreamTokenizer::sGetToken(stream, kDateDelimiters));
  // A value of white space alone is refused here, before KvDate sees it.
  if (text.trim().empty()) KvSipParseError::sThrow("Invalid Date header");
  try {
    setDate(text.c_str());
  } catch (KvHandle<KvException>&) {
    KvException::sThrow("Invalid Date in KvSipDateHeader");
  }
}

void KvSipDateHeader::doSerialize(KvOutputStream& stream) const {
  Quorvel::TraceScope scope(dateHeaderLogger(), "KvSipDateHeader::doSerialize");
  // Passed to getKvDate for the text, so it has to live until the write is done.
  char date[40];
  stream << m_Date.getKvDate(date);
}
