/*
 * Keeps a list of parts, reads it from a stream between delimiter lines and writes it back.
 * Reading skips to the first delimiter, then parses a header for each part and picks a nested
 * multipart or a basic part by its content type, recursing with the inner boundary and a depth.
 * Searches return a handle to a part, and removal finds that same object again by its address,
 * through nested multiparts. m_PartCount mirrors the size of m_Parts, so both must change
 * together.
 */
#include "KvMimeMultiPart.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "KvMimeBasicPart.h"
#include "KvMimeParseError.h"
#include "KvStreamTokenizer.h"

namespace {

constexpr unsigned kMaxLineRead = 1023;
const char* const kNoBoundary = "KvMimeMultiPart::parse() None Boundary\n";

// A quoted boundary without its quotes.
KvString unquoted(const char* boundary) {
  const size_t length = strlen(boundary);
  // A quoted outer is 7 long, giving 5 characters from index 1; the length test keeps a lone quote
  // from wrapping length - 2.
  if (length >= 2 && boundary[0] == '"') return KvString(boundary + 1, static_cast<unsigned>(length - 2));
  return KvString(boundary);
}

bool sameText(const KvString& stored, const char* wanted) {
  return !stored.empty() && strcasecmp(stored.c_str(), wanted) == 0;
}

// getPartByID casts on the strength of this, so a part whose header says multipart must be a
// KvMimeMultiPart.
bool isMultipart(const KvHandle<KvMimePart>& part) {
  return !part->getHeader().isNil() && part->getHeader()->getContentType() == KV_MIME_MULTIPART;
}

}  // namespace

KvMimeMultiPart::KvMimeMultiPart(KvInputStream& stream, char* boundary) : KvMimePart(stream), m_Boundary(boundary) {
  parse(stream, boundary);
}

int KvMimeMultiPart::addPart(KvHandle<KvMimePart> part) {
  m_Parts.push_back(part);
  return ++m_PartCount;
}

KvHandle<KvMimePart> KvMimeMultiPart::getPartNext() {
  if (m_Position >= m_PartCount) return KvHandle<KvMimePart>();
  return m_Parts[static_cast<size_t>(m_Position++)];
}

KvHandle<KvMimePart> KvMimeMultiPart::getPartByType(KvMimeContentType type, const char* subtype) const {
  for (const KvHandle<KvMimePart>& part : m_Parts) {
    KvHandle<KvMimeHeader> header = part->getHeader();
    if (header.isNil() || header->getContentType() != type) continue;
    if (subtype == nullptr || sameText(header->getContentSubtype(), subtype)) return part;
  }
  return KvHandle<KvMimePart>();
}

bool KvMimeMultiPart::removePartByType(KvMimeContentType type, const char* subtype) {
  KvHandle<KvMimePart> part = getPartByType(type, subtype);
  return !part.isNil() && removePart(part);
}

KvHandle<KvMimePart> KvMimeMultiPart::getPartByID(const char* id) const {
  for (const KvHandle<KvMimePart>& part : m_Parts) {
    KvHandle<KvMimeHeader> header = part->getHeader();
    if (!header.isNil() && sameText(header->getContentID(), id)) return part;
    if (!isMultipart(part)) continue;
    KvHandle<KvMimePart> inner = static_cast<KvMimeMultiPart*>(part.get())->getPartByID(id);
    if (!inner.isNil()) return inner;
  }
  return KvHandle<KvMimePart>();
}

bool KvMimeMultiPart::removePartByID(const char* id) {
  KvHandle<KvMimePart> part = getPartByID(id);
  return !part.isNil() && removePart(part);
}

bool KvMimeMultiPart::removeAt(size_t index) {
  m_Parts.erase(m_Parts.begin() + static_cast<std::ptrdiff_t>(index));
  --m_PartCount;
  return true;
}

// Compares addresses, so an equal copy does not count. It goes into any KvMimeMultiPart, whatever
// its header says, unlike getPartByID.
bool KvMimeMultiPart::removePart(KvHandle<KvMimePart> part) {
  for (size_t i = 0; i < m_Parts.size(); ++i) {
    if (m_Parts[i].get() == part.get()) return removeAt(i);
    auto* inner = dynamic_cast<KvMimeMultiPart*>(m_Parts[i].get());
    if (inner != nullptr && inner->removePart(part)) return true;
  }
  return false;
}

// The whole line must equal the delimiter here, unlike in KvMimeBasicPart::parse, where its start
// is enough. Text ahead of the first delimiter or after a nested multipart is dropped.
bool KvMimeMultiPart::skipToDelimiter(KvInputStream& stream) const {
  const std::string delimiter = std::string("--") + m_Boundary.c_str();
  const std::string closeDelimiter = delimiter + "--";
  while (KvStreamTokenizer::sDiscardWhite(stream) != -1) {
    char line[kMaxLineRead + 1];
    KvStreamTokenizer::sGetLine(stream, line, kMaxLineRead);
    if (delimiter == line) return true;
    if (closeDelimiter == line) return false;
  }
  return false;
}

bool KvMimeMultiPart::parse(KvInputStream& stream, const char* boundary) { return parseAt(stream, boundary, 0); }

bool KvMimeMultiPart::parseAt(KvInputStream& stream, const char* boundary, unsigned depth) {
  if (boundary == nullptr || *boundary == '\0') KvMimeParseError::sThrow(kNoBoundary);
  // The outermost call has depth 0, so depth 10 is still read and 11 throws.
  if (depth > kMaxNesting) KvMimeParseError::sThrow("KvMimeMultiPart::parse() Nesting Too Deep\n");
  m_Boundary = unquoted(boundary);
  if (!skipToDelimiter(stream)) return true;
  for (;;) {
    KvHandle<KvMimeHeader> header(new KvMimeHeader);
    // A header without Content-Type ends the reading quietly and keeps the parts before it.
    if (!header->parse(stream)) return true;
    // The header parser leaves its closing empty line unread; it would otherwise begin the body.
    KvStreamTokenizer::sDiscardLine(stream);
    if (header->getContentType() == KV_MIME_UNKNOWN) {
      KvMimeParseError::sThrow("KvMimeMultiPart::parse() Unknown Content Type\n");
    }
    if (header->getContentType() == KV_MIME_MULTIPART) {
      KvString inner = header->getContentTypeParam()->getValue("boundary");
      if (inner.empty()) KvMimeParseError::sThrow(kNoBoundary);
      KvHandle<KvMimeMultiPart> part(new KvMimeMultiPart);
      part->parseAt(stream, unquoted(inner.c_str()), depth + 1);
      part->setHeader(header);
      addPart(part);
      // The nested part looked only for its own boundary, so this level must find its next
      // delimiter; a basic part has already consumed it.
      if (!skipToDelimiter(stream)) return true;
    } else {
      KvHandle<KvMimeBasicPart> part(new KvMimeBasicPart);
      const bool last = part->parse(stream, m_Boundary);
      part->setHeader(header);
      addPart(part);
      if (last) return true;
    }
  }
}

void KvMimeMultiPart::serialize(KvOutputStream& stream) {
  if (!getHeader().isNil()) getHeader()->serialize(stream);
  for (const KvHandle<KvMimePart>& part : m_Parts) {
    if (!m_Boundary.empty()) stream << "--" << m_Boundary << "\r\n";
    // Nothing is written between a body and the next delimiter, as a body that was read keeps its
    // last line end.
    part->serialize(stream);
  }
  if (!m_Boundary.empty()) stream << "--" << m_Boundary << "--\r\n";
}
