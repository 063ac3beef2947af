/*
 * Splits a media type at its slash and joins it again for writing. doParse tries the bytes where
 * they lie first and turns to the token reader for whatever parseTypesInPlace refuses; the
 * parameters follow in both cases.
 */
#include "KvSipMediaTypeHeader.h"

#include <cstring>

#include "KvSipParseError.h"
#include "KvSipToken.h"

// Keeps the pointer to the error text, not the characters, so the text must outlive the header and
// its copies.
KvSipMediaTypeHeader::KvSipMediaTypeHeader(const KvString& token, HeaderID id, const char* invalidText)
    : KvSipParameterHeader(token, id), m_pInvalidText(invalidText) {}

KvString KvSipMediaTypeHeader::getMediaText() const {
  KvString text(m_Type.c_str());
  return text.append("/").append(m_SubType);
}

void KvSipMediaTypeHeader::setMediaText(const char* text) {
  const char* slash = text != nullptr ? std::strchr(text, '/') : nullptr;
  if (text == nullptr) {
    setTypes("*", "*");
  } else if (slash == nullptr) {
    setTypes(text, "*");
  } else {
    m_Type = KvString(text, static_cast<unsigned>(slash - text));
    m_SubType = slash + 1;
  }
}

void KvSipMediaTypeHeader::setTypes(const char* type, const char* subType) {
  m_Type = type;
  m_SubType = subType;
}

void KvSipMediaTypeHeader::doParse(KvInputStream& stream) {
  if (!parseTypesInPlace(stream)) {
    m_Type = kvSipToken(stream, "/");
    // Steps over the slash that ended the type.
    stream.read();
    m_SubType = kvSipToken(stream, sDelimeters);
    if (m_Type.empty() || m_SubType.empty()) KvSipParseError::sThrow(m_pInvalidText);
  }
  if (kvSipSkipToSemicolon(stream)) kvSipParametersUpToComma(*getParameters(), stream);
}

void KvSipMediaTypeHeader::doSerialize(KvOutputStream& stream) const {
  stream << m_Type << "/" << m_SubType;
  writeParameters(stream);
}

bool KvSipMediaTypeHeader::parseTypesInPlace(KvInputStream& stream) {
  using namespace kvSipBytes;
  const unsigned char* data = nullptr;
  unsigned length = 0;
  if (!stream.peekBuffer(data, length)) return false;
  const unsigned type = whiteLength(data, 0, length);
  const unsigned typeLength = plainLength(data, type, length);
  unsigned subType = type + typeLength;
  if (typeLength == 0 || subType >= length || data[subType] != '/') return false;
  ++subType;
  subType += whiteLength(data, subType, length);
  const unsigned subTypeLength = plainLength(data, subType, length);
  const unsigned end = subType + subTypeLength;
  // A subtype that reaches the last byte shown may go on beyond it, so it is left to the token
  // reader.
  if (subTypeLength == 0 || end >= length || !isDelimiter(data[end])) return false;
  m_Type = KvString(reinterpret_cast<const char*>(data + type), typeLength);
  m_SubType = KvString(reinterpret_cast<const char*>(data + subType), subTypeLength);
  // For "text/plain;q=1" the type is 4 long, the subtype starts at 5 and end is 10: the semicolon
  // stays in the stream for the parameters.
  stream.skip(end);
  return true;
}
