/*
 * Reads one header block from a stream into fields and writes it back in a fixed order. The parser
 * takes a name up to the colon, then picks a reader by that name; the helpers look one byte ahead
 * so that a separator stays in the stream for the next step. A repeated ID, description or unknown
 * value is appended to the earlier one, while the type, the encoding and the unknown name are
 * replaced. Failures leave through KvMimeParseError::sThrow.
 */
#include "KvMimeHeader.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <string>

#include "KvMimeParseError.h"
#include "KvStreamTokenizer.h"

namespace {

constexpr unsigned kMaxNameLength = 256;
// A value reader stores at most this many characters.
constexpr size_t kMaxValueLength = 254;
// Both tables are indexed by the enum value, so their order must follow KvMimeTypes.h; entry 0
// stands for no match.
const char* const kTypeNames[] = {"Unknown Type", "text", "image", "audio", "video", "application", "multipart"};
const char* const kEncodingNames[] = {"", "7bit", "8bit", "binary", "quoted-printable", "base64"};

// Needs a stream that supports mark and reset.
int peekByte(KvInputStream& stream) {
  stream.mark(1);
  const int c = stream.read();
  stream.reset();
  return c;
}

// The c > 0 test also stops at a zero byte, which strchr would otherwise match against the
// terminator of bytes.
void skipBytes(KvInputStream& stream, const char* bytes) {
  for (int c = peekByte(stream); c > 0 && strchr(bytes, c) != nullptr; c = peekByte(stream)) stream.read();
}

// Consumes a line end: CR and the byte after it, or LF.
void consumeLineEnd(KvInputStream& stream) {
  const int c = stream.read();
  if (c == '\r') stream.read();
}

// The bytes up to one of stops or the end, which stays unread.
std::string readUntil(KvInputStream& stream, const char* stops) {
  std::string value;
  // A zero byte ends the value as well, since strchr finds the terminator of stops.
  for (int c = peekByte(stream); c != -1 && strchr(stops, c) == nullptr; c = peekByte(stream)) {
    // 254 characters pass; one more before a stop throws.
    if (value.size() == kMaxValueLength) KvMimeParseError::sThrow("KvMimeHeader::parse() Buffer Overflow\n");
    value += static_cast<char>(stream.read());
  }
  return value;
}

// A value that runs to the line end, which is consumed.
std::string readLineValue(KvInputStream& stream) {
  std::string value = readUntil(stream, "\r\n");
  if (peekByte(stream) != -1) consumeLineEnd(stream);
  return value;
}

// After a value with parameters: the parameters, a line end, or one
// stray byte dropped.
void readParameterTail(KvInputStream& stream, KvParameters& parameters) {
  skipBytes(stream, " ");
  const int c = peekByte(stream);
  if (c == ';') {
    stream.read();
    parameters.parse(stream);  // through the line end
  } else if (c == '\r' || c == '\n') {
    consumeLineEnd(stream);
  } else if (c != -1) {
    stream.read();
  }
}

template <class Enum, size_t N>
Enum lookUp(const char* const (&names)[N], const std::string& text) {
  // Starts at 1 so that entry 0 is never matched by its text; BASE64 gives 5 whatever its case.
  for (size_t i = 1; i < N; ++i) {
    if (strcasecmp(names[i], text.c_str()) == 0) return static_cast<Enum>(i);
  }
  return static_cast<Enum>(0);
}

KvString appended(const KvString& stored, const std::string& value) {
  KvString result = stored;
  if (!value.empty()) result.append(value.c_str());
  return result;
}

}  // namespace

// Both parameter lists are created here, so the readers and serialize use them without a nil
// check.
KvMimeHeader::KvMimeHeader(KvMimeContentType type, char* subtype, char* contentID, KvMimeEncoding encoding,
                           char* description)
    : m_Type(type),
      m_Subtype(subtype),
      m_Encoding(encoding),
      m_ContentID(contentID),
      m_Description(description),
      m_TypeParameters(new KvParameters),
      m_UnknownParameters(new KvParameters) {}

// Delegates first, because parse needs the parameter lists in place.
KvMimeHeader::KvMimeHeader(KvInputStream& stream) : KvMimeHeader() { parse(stream); }

// Multipart/Mixed; boundary=in gives the type by table, the subtype Mixed in its own case, and the
// rest as parameters. Without a slash the subtype is left as it was.
void KvMimeHeader::readContentType(KvInputStream& stream) {
  skipBytes(stream, " ");
  m_Type = lookUp<KvMimeContentType>(kTypeNames, readUntil(stream, "/ ;\r\n"));
  if (peekByte(stream) == '/') {
    stream.read();
    m_Subtype = readUntil(stream, " ;\r\n").c_str();
  }
  readParameterTail(stream, *m_TypeParameters);
}

void KvMimeHeader::readUnknownValue(KvInputStream& stream) {
  m_UnknownValue = appended(m_UnknownValue, readUntil(stream, " ;\r\n"));
  readParameterTail(stream, *m_UnknownParameters);
}

bool KvMimeHeader::parse(KvInputStream& stream) {
  while (KvStreamTokenizer::sIsEmptyLine(stream)) KvStreamTokenizer::sDiscardLine(stream);
  bool hasContentType = false;
  while (!KvStreamTokenizer::sIsEmptyLine(stream)) {
    char name[kMaxNameLength + 1];
    if (!KvStreamTokenizer::sGetToken(stream, ":", name, kMaxNameLength)) {
      KvMimeParseError::sThrow("KvMimeHeader::parse() No Seperate line between Header and Body\n");
    }
    KvString field(name);
    field.trim();
    // A name that is blank after trimming ends the block without an error.
    if (field.empty()) break;
    skipBytes(stream, " :");
    if (field.compareNoCase("Content-Transfer-Encoding") == 0) {
      skipBytes(stream, " ");
      m_Encoding = lookUp<KvMimeEncoding>(kEncodingNames, readLineValue(stream));
    } else if (field.compareNoCase("Content-Type") == 0) {
      hasContentType = true;
      readContentType(stream);
    } else if (field.compareNoCase("Content-ID") == 0) {
      m_ContentID = appended(m_ContentID, readLineValue(stream));
    } else if (field.compareNoCase("Content-Description") == 0) {
      m_Description = appended(m_Description, readLineValue(stream));
    } else {
      // X-A: a1 followed by X-B: b1 leaves the name X-B with the value a1b1.
      m_UnknownName = field;
      readUnknownValue(stream);
    }
  }
  return hasContentType;
}

void KvMimeHeader::serialize(KvOutputStream& stream) const {
  // Guards the index into kTypeNames before anything is written. Type 0 passes and is written as
  // Unknown Type.
  if (m_Type < KV_MIME_UNKNOWN || m_Type > KV_MIME_MULTIPART) {
    KvMimeParseError::sThrow("KvMimeHeader::serialize() Unknown Content Type\n");
  }
  stream << "Content-Type: " << kTypeNames[m_Type];
  if (!m_Subtype.empty()) stream << "/" << m_Subtype;
  if (!m_TypeParameters->empty()) stream << "; " << m_TypeParameters->getString();
  stream << "\r\n";
  if (m_Encoding > KV_MIME_ENCODING_NONE && m_Encoding <= KV_MIME_BASE64) {
    stream << "Content-Transfer-Encoding: " << kEncodingNames[m_Encoding] << "\r\n";
  }
  if (!m_ContentID.empty()) stream << "Content-ID: " << m_ContentID << "\r\n";
  if (!m_Description.empty()) stream << "Content-Description: " << m_Description << "\r\n";
  // Without a name, an unknown value and its parameters are not written.
  if (!m_UnknownName.empty()) {
    stream << m_UnknownName << ": ";
    if (!m_UnknownValue.empty()) stream << m_UnknownValue;
    if (!m_UnknownParameters->empty()) stream << "; " << m_UnknownParameters->getString();
    stream << "\r\n";
  }
  stream << "\r\n";
}
